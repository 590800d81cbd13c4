/*
 * Turns tag states and link counters into Sparkplug B birth, data and death messages, which it
 * returns for the caller to send or store. Take and the counter setters record new state; Births,
 * Changes and NodeChanges compare it with what was last put in a message, so unchanged values are
 * not repeated. Tag state sits in parallel vectors indexed by the tag's place in the map, and
 * TakeMap rebuilds them for a new map and carries over what still applies. Until Births has run,
 * Changes yields by-name payloads meant for storage. There is no lock here, so callers must
 * serialize their calls.
 */
#include "gateway/sparkplug_node.h"

#include <algorithm>

#ifndef CNET_VERSION
// Used when the build passes no version; the text goes out as Properties/Version in the NBIRTH.
#define CNET_VERSION "unknown"
#endif

namespace cnetgw {
namespace {

constexpr const char *kRebirth = "Node Control/Rebirth";
constexpr const char *kWriteResult = "Write Result";

// The link counters a host sees as node metrics Link/<name>/<counter>.
std::vector<std::pair<const char *, uint64_t>> CounterValues(const LinkCounters &c)
{
    // The constructor calls this with zeroed counters to register the metric names, and
    // TakeCounters with real ones to update them, so a counter added here is picked up by both.
    return {{"polls", c.polls},           {"failures", c.failures},
            {"writes", c.writes},         {"write_failures", c.writeFailures},
            {"reconnects", c.reconnects}, {"frames", c.frames},
            {"timeouts", c.timeouts},     {"retries", c.retries},
            {"late_replies", c.lateReplies}, {"confirm_mismatches", c.confirmMismatches},
            {"responses", c.responses}};
}

void AddNodeMetric(spb::Payload &payload, const std::string &name, spb::DataType type, const Json &value,
                   uint64_t alias, bool birth)
{
    // The metric copies the payload's timestamp, so that must be set first. Alias 0 means "no
    // alias"; name and datatype go out in births alone, and later messages rely on the alias
    // declared there.
    auto &m = *payload.add_metrics();
    if (birth) {
        m.set_name(name);
        m.set_datatype(type);
    }
    if (alias) m.set_alias(alias);
    m.set_timestamp(payload.timestamp());
    SetMetricValue(m, type, value);
}

}  // namespace

std::string SparkplugNode::DeviceId(const LinkConfig &link, uint8_t station)
{
    // to_string prints the station as a number although uint8_t is a character type: link "L1",
    // station 5 gives "L1-5". TakeMap matches devices across maps by this text.
    return link.name + "-" + std::to_string(station);
}

// The config must have its mqtt section, which is dereferenced unchecked, and must outlive the
// node, which keeps pointers into it.
SparkplugNode::SparkplugNode(const GatewayConfig &config, bool store)
    : config_(&config),
      mqtt_(&*config.mqtt),
      store_(store),
      deviceOfTag_(config.tags.size()),
      latest_(config.tags.size()),
      said_(config.tags.size()),
      dirty_(config.tags.size()),
      tagAlias_(config.tags.size())
{
    for (const LinkConfig &link : config.links) {
        for (uint8_t station : link.stations) {
            Device d;
            d.id = DeviceId(link, station);
            for (size_t t = 0; t < config.tags.size(); ++t) {
                if (config.tags[t].link == link.name && config.tags[t].station == station) {
                    d.tags.push_back(t);
                    // The index this device is about to get: a matching tag makes d.tags
                    // non-empty, so the push below is certain to happen. A station without tags
                    // becomes no device.
                    deviceOfTag_[t] = devices_.size();
                }
            }
            if (!d.tags.empty()) devices_.push_back(std::move(d));
        }
    }
    // Three tags on two devices get 1 to 3, their Write Results 4 and 5, and Properties/Version 6.
    // Numbering starts at 1, which leaves 0 free to mean "none".
    for (uint64_t &alias : tagAlias_) alias = nextAlias_++;
    for (Device &d : devices_) d.resultAlias = nextAlias_++;
    auto add = [&](const std::string &name, spb::DataType type, Json value) {
        nodeIndex_[name] = node_.size();
        node_.push_back({name, type, nextAlias_++, value, Json()});
    };
    add("Properties/Version", spb::String, CNET_VERSION);
    for (const LinkConfig &link : config.links) {
        add("Link/" + link.name + "/up", spb::Boolean, false);
        for (const auto &[counter, value] : CounterValues({})) add("Link/" + link.name + "/" + counter, spb::UInt64, value);
    }
    // Without a store these names are not registered, and SetNode then ignores what
    // TakeStoreCounters passes.
    if (store) {
        add("Store/Queued", spb::UInt64, 0);
        add("Store/Dropped", spb::UInt64, 0);
    }
}

std::string SparkplugNode::Topic(const char *type) const
{
    return "spBv1.0/" + mqtt_->groupId + "/" + type + "/" + mqtt_->nodeId;
}

std::string SparkplugNode::Topic(const char *type, const std::string &device) const
{
    return Topic(type) + "/" + device;
}

// The same tags on the device, none of them changed.
bool SparkplugNode::KeepsMetrics(const Device &before, const SparkplugNode &after, const Device &now,
                                 const MapChange &change) const
{
    // Each index list belongs to its own config, so tags are compared by name. Sorting makes a
    // mere reordering of the map count as no change, which spares the device a death and rebirth.
    auto names = [](const GatewayConfig &config, const std::vector<size_t> &tags) {
        std::vector<std::string> list;
        for (size_t t : tags) list.push_back(config.tags[t].name);
        std::sort(list.begin(), list.end());
        return list;
    };
    const std::vector<std::string> kept = names(*config_, before.tags);
    return kept == names(*after.config_, now.tags) &&
           std::all_of(kept.begin(), kept.end(), [&](const std::string &name) { return change.KeepsTag(name); });
}

SparkplugNode::Reload SparkplugNode::TakeMap(const GatewayConfig &next, const MapChange &change, uint64_t now)
{
    // The constructor numbers everything from 1 again; the three loops below replace each of those
    // aliases, either with the old one or with a fresh one. If the old map used 1 to 12,
    // nextAlias_ is 13 and the first new metric gets 13.
    SparkplugNode after(next, store_);
    after.nextAlias_ = nextAlias_;
    after.born_ = born_;
    std::map<std::string, size_t> oldTags;
    for (size_t t = 0; t < config_->tags.size(); ++t) oldTags.emplace(config_->tags[t].name, t);
    for (size_t t = 0; t < next.tags.size(); ++t) {
        const auto old = oldTags.find(next.tags[t].name);
        if (old == oldTags.end() || !change.KeepsTag(old->first)) {
            after.tagAlias_[t] = after.nextAlias_++;
            continue;
        }
        // said_ and dirty_ move along with the state, so a change not yet sent survives the reload
        // and one already sent is not repeated.
        after.tagAlias_[t] = tagAlias_[old->second];
        after.latest_[t] = latest_[old->second];
        after.said_[t] = said_[old->second];
        after.dirty_[t] = dirty_[old->second];
    }
    for (Device &d : after.devices_) {
        const auto old = DeviceIndex(d.id);
        if (!old) {
            d.resultAlias = after.nextAlias_++;
            continue;
        }
        const Device &before = devices_[*old];
        d.resultAlias = before.resultAlias;  // the same metric of the same device
        d.unbornResult = before.unbornResult;
        // A device that was born but gained, lost or changed a tag starts unborn here, which is
        // what makes the loop over the old devices send its DDEATH.
        d.born = before.born && KeepsMetrics(before, after, d, change);
    }
    for (NodeMetric &m : after.node_) {
        const auto old = nodeIndex_.find(m.name);
        if (old == nodeIndex_.end()) {
            m.alias = after.nextAlias_++;
            continue;
        }
        m.alias = node_[old->second].alias;
        m.value = node_[old->second].value;
        m.said = node_[old->second].said;
    }

    Reload reload;
    auto sameNames = [](const auto &a, const auto &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) { return x.first == y.first; });
    };
    // Only the metric names are compared, not their values; both maps are sorted by name, so a
    // pairwise walk is enough.
    reload.rebirth = born_ && !sameNames(nodeIndex_, after.nodeIndex_);
    // This must run before the assignment below, while devices_ still holds the old devices: one
    // that left the map exists nowhere else.
    for (const Device &d : devices_) {
        if (!born_ || !d.born) continue;
        const auto kept = after.DeviceIndex(d.id);
        if (kept && after.devices_[*kept].born) continue;
        Message death{Topic("DDEATH", d.id), d.id, {}};
        death.payload.set_timestamp(now);
        reload.messages.push_back(std::move(death));
        if (kept) ++reload.reborn;
        else ++reload.gone;
    }
    *this = std::move(after);
    // On a rebirth the caller's Births makes the DBIRTHs, so adding them here would send them
    // twice. The DDEATHs are returned either way.
    if (!born_ || reload.rebirth) return reload;
    for (size_t d = 0; d < devices_.size(); ++d) {
        // A device with a newly added tag that has not been read yet stays unborn here; a later
        // live Changes gives it its birth.
        if (!devices_[d].born && Alive(devices_[d]) && AllKnown(devices_[d])) reload.messages.push_back(DeviceBirth(d, now));
    }
    return reload;
}

void SparkplugNode::Take(size_t tag, const TagState &state)
{
    // at() throws on an index outside the map, before the flag is touched. The flag means "look at
    // this tag", not "it differs"; AddChange does the comparison.
    latest_.at(tag) = state;
    dirty_[tag] = true;
}

void SparkplugNode::SetNode(const std::string &name, const Json &value)
{
    // An unregistered name is silently ignored.
    const auto it = nodeIndex_.find(name);
    if (it != nodeIndex_.end()) node_[it->second].value = value;
}

void SparkplugNode::TakeCounters(size_t link, const LinkCounters &counters)
{
    const std::string base = "Link/" + config_->links.at(link).name + "/";
    SetNode(base + "up", counters.linkUp);
    for (const auto &[counter, value] : CounterValues(counters)) SetNode(base + counter, value);
}

void SparkplugNode::TakeStoreCounters(uint64_t queued, uint64_t dropped)
{
    SetNode("Store/Queued", queued);
    SetNode("Store/Dropped", dropped);
}

bool SparkplugNode::Alive(const Device &device) const
{
    // One known tag that is not bad is enough, and a stale one counts. With tags good, bad and not
    // yet read, the device is alive but AllKnown still holds back its birth.
    return std::any_of(device.tags.begin(), device.tags.end(),
                       [&](size_t t) { return latest_[t].known && latest_[t].quality != Quality::Bad; });
}

bool SparkplugNode::AllKnown(const Device &device) const
{
    return std::all_of(device.tags.begin(), device.tags.end(), [&](size_t t) { return latest_[t].known; });
}

std::vector<SparkplugNode::Message> SparkplugNode::Births(uint8_t bdSeq, uint64_t now)
{
    std::vector<Message> births;
    Message nbirth{Topic("NBIRTH"), "", {}};
    spb::Payload &p = nbirth.payload;
    p.set_timestamp(now);
    // Sent by name without an alias. The value must equal the bdSeq in the session's NDEATH, since
    // hosts pair the two by it.
    AddNodeMetric(p, "bdSeq", spb::Int64, bdSeq, 0, true);
    AddNodeMetric(p, kRebirth, spb::Boolean, false, 0, true);  // by name only: hosts send it so
    for (NodeMetric &m : node_) {
        AddNodeMetric(p, m.name, m.type, m.value, m.alias, true);
        m.said = m.value;
    }
    births.push_back(std::move(nbirth));
    born_ = true;
    for (size_t d = 0; d < devices_.size(); ++d) {
        // Clearing the flag first means a device that cannot be born now is left unborn, rather
        // than getting DDATA on the strength of an earlier birth.
        devices_[d].born = false;
        if (Alive(devices_[d]) && AllKnown(devices_[d])) births.push_back(DeviceBirth(d, now));
    }
    return births;
}

void SparkplugNode::Died()
{
    // said_ is left as it is: changes collected while offline are still judged against it, and the
    // next births overwrite it.
    born_ = false;
    for (Device &d : devices_) d.born = false;
}

void SparkplugNode::AddTagMetric(spb::Payload &payload, size_t tag, bool birth)
{
    const TagConfig &config = config_->tags[tag];
    const TagState &state = latest_[tag];
    auto &m = *payload.add_metrics();
    const spb::DataType type = SparkplugType(config);
    m.set_alias(tagAlias_[tag]);
    // The time of the reading, not of the message, so a delayed message still dates its values
    // correctly.
    m.set_timestamp(SparkplugTime(state.time));
    if (birth) {
        m.set_name(config.name);
        m.set_datatype(type);
        if (!config.unit.empty()) {
            auto &props = *m.mutable_properties();
            props.add_keys("engUnit");
            auto &unit = *props.add_values();
            unit.set_type(spb::String);
            unit.set_string_value(config.unit);
        }
    }
    // This has to be decided before said_ is overwritten below, or a quality change would go
    // unnoticed.
    if (birth || !said_[tag].any || said_[tag].quality != state.quality) SetQuality(m, state.quality);
    // A bad tag is sent as null, yet said_ keeps the state's own value for later comparisons.
    SetMetricValue(m, type, state.quality == Quality::Bad ? Json() : state.value);
    said_[tag] = {state.value, state.quality, true};
    dirty_[tag] = false;
}

// A change of the tag's value or quality since the host was last told.
bool SparkplugNode::AddChange(spb::Payload &payload, size_t tag, bool byName)
{
    const TagState &state = latest_[tag];
    const Said &said = said_[tag];
    // Cleared even when nothing is added. If the host was told 10 and the tag went to 12 and back
    // to 10 before this call, there is nothing to send.
    dirty_[tag] = false;
    if (!state.known) return false;
    if (said.any && said.quality == state.quality && said.value == state.value) return false;
    const int before = payload.metrics_size();
    AddTagMetric(payload, tag, false);
    // Stored payloads name their tags because an alias may no longer belong to the same metric
    // when they are sent; Historical puts the current alias back. The metric just appended sits at
    // index `before`.
    if (byName) {
        auto &m = *payload.mutable_metrics(before);
        m.clear_alias();
        m.set_name(config_->tags[tag].name);
    }
    return true;
}

SparkplugNode::Message SparkplugNode::DeviceBirth(size_t device, uint64_t now)
{
    Device &d = devices_[device];
    Message birth{Topic("DBIRTH", d.id), d.id, {}};
    birth.payload.set_timestamp(now);
    // Callers check Alive and AllKnown first. Adding the tags also clears their dirty flags, so
    // the birth is not followed by a DDATA repeating it.
    for (size_t t : d.tags) AddTagMetric(birth.payload, t, true);
    auto &result = *birth.payload.add_metrics();
    result.set_name(kWriteResult);
    result.set_alias(d.resultAlias);
    result.set_datatype(spb::String);
    result.set_timestamp(now);
    // Empty when no write finished while the device was unborn. It is cleared next so that a later
    // birth does not report the same outcome again.
    result.set_string_value(d.unbornResult);
    d.unbornResult.clear();
    d.born = true;
    return birth;
}

std::vector<SparkplugNode::Message> SparkplugNode::Changes(const std::vector<size_t> &tags, bool live, uint64_t now)
{
    // Each device is listed once, in order of first appearance: tags 4 and 5 on device 0 and tag 9
    // on device 1 give 0, 1. All dirty tags of a listed device are then handled, not just those
    // passed in.
    std::vector<size_t> devices;
    for (size_t t : tags) {
        if (t < deviceOfTag_.size() && std::find(devices.begin(), devices.end(), deviceOfTag_[t]) == devices.end()) {
            devices.push_back(deviceOfTag_[t]);
        }
    }
    std::vector<Message> out;
    for (size_t device : devices) {
        Device &d = devices_[device];
        if (live && born_) {
            const bool alive = Alive(d);
            if (d.born && !alive) {
                Message death{Topic("DDEATH", d.id), d.id, {}};
                death.payload.set_timestamp(now);
                // The next birth carries every tag in full, so pending changes can be dropped;
                // left set, they would keep showing up in Pending.
                for (size_t t : d.tags) dirty_[t] = false;
                d.born = false;
                out.push_back(std::move(death));
                continue;
            }
            if (!d.born) {
                if (alive && AllKnown(d)) out.push_back(DeviceBirth(device, now));
                else for (size_t t : d.tags) dirty_[t] = false;  // its birth will say them
                continue;
            }
        }
        Message data{Topic("DDATA", d.id), d.id, {}};
        data.payload.set_timestamp(now);
        bool any = false;
        for (size_t t : d.tags) {
            // AddChange stands first because || short-circuits: with `any` in front, the tags
            // after the first change would be skipped.
            if (dirty_[t]) any = AddChange(data.payload, t, !live || !born_) || any;
        }
        if (any) out.push_back(std::move(data));
    }
    return out;
}

std::vector<size_t> SparkplugNode::Pending() const
{
    std::vector<size_t> tags;
    for (size_t t = 0; t < dirty_.size(); ++t) {
        if (dirty_[t]) tags.push_back(t);
    }
    return tags;
}

std::optional<SparkplugNode::Message> SparkplugNode::NodeChanges(uint64_t now)
{
    // Before the NBIRTH the host knows none of these aliases; Births then sends the current values
    // itself.
    if (!born_) return std::nullopt;
    Message data{Topic("NDATA"), "", {}};
    data.payload.set_timestamp(now);
    for (NodeMetric &m : node_) {
        if (m.value == m.said) continue;
        AddNodeMetric(data.payload, m.name, m.type, m.value, m.alias, false);
        m.said = m.value;
    }
    if (data.payload.metrics_size() == 0) return std::nullopt;
    return data;
}

std::optional<SparkplugNode::Message> SparkplugNode::Historical(const std::string &device, const std::string &bytes,
                                                               size_t &droppedMetrics) const
{
    droppedMetrics = 0;
    spb::Payload stored;
    const auto d = DeviceIndex(device);
    if (!stored.ParseFromString(bytes) || !d) {
        // Bytes that do not parse may yield no metrics at all, yet still count as at least one
        // lost.
        droppedMetrics = static_cast<size_t>(std::max(1, stored.metrics_size()));
        return std::nullopt;
    }
    Message data{Topic("DDATA", device), device, {}};
    data.payload.set_timestamp(stored.timestamp());
    for (const auto &m : stored.metrics()) {
        // Metrics whose tag is gone are counted and the rest still go out: five stored with two
        // gone gives droppedMetrics 2 and a message of three.
        const auto tag = TagOf(*d, m);
        if (!tag) {
            ++droppedMetrics;
            continue;
        }
        auto &out = *data.payload.add_metrics();
        // Value, quality and reading time are kept as stored. said_ is not touched, so replaying
        // old readings does not affect which live changes are sent.
        out = m;
        out.clear_name();
        out.set_alias(tagAlias_[*tag]);
        out.set_is_historical(true);
    }
    if (data.payload.metrics_size() == 0) return std::nullopt;
    return data;
}

std::optional<size_t> SparkplugNode::DeviceIndex(const std::string &device) const
{
    // The index holds until the next TakeMap, which may reorder the devices.
    for (size_t d = 0; d < devices_.size(); ++d) {
        if (devices_[d].id == device) return d;
    }
    return std::nullopt;
}

std::optional<size_t> SparkplugNode::TagOf(size_t device, const spb::Payload::Metric &metric) const
{
    for (size_t t : devices_.at(device).tags) {
        // A name, when present, decides alone, with no fallback to the alias. A metric with
        // neither reads as alias 0, which no tag has.
        if (metric.has_name() ? metric.name() == config_->tags[t].name : metric.alias() == tagAlias_[t]) return t;
    }
    return std::nullopt;
}

std::optional<SparkplugNode::Message> SparkplugNode::WriteResult(size_t device, const std::string &text,
                                                                uint64_t now, bool live)
{
    Device &d = devices_.at(device);
    if (!live || !born_ || !d.born) {
        // Only the latest outcome is kept; a second write finishing before the birth replaces the
        // first.
        d.unbornResult = text;
        return std::nullopt;
    }
    Message data{Topic("DDATA", d.id), d.id, {}};
    data.payload.set_timestamp(now);
    auto &m = *data.payload.add_metrics();
    // The DBIRTH has already given this alias its name and String datatype, so neither is
    // repeated.
    m.set_alias(d.resultAlias);
    m.set_timestamp(now);
    m.set_string_value(text);
    return data;
}

}  // namespace cnetgw
