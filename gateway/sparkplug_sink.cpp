#include "gateway/sparkplug_sink.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "gateway/json_text.h"

namespace cnetgw {
namespace {

constexpr const char *kRebirth = "Node Control/Rebirth";
constexpr size_t kReplayInFlight = 256;  // stored entries handed to the client, not yet gone out

uint64_t Now() { return SparkplugTime(std::chrono::system_clock::now()); }

std::string Death(uint8_t bdSeq)
{
    spb::Payload death;
    death.set_timestamp(Now());
    auto &m = *death.add_metrics();
    m.set_name("bdSeq");
    m.set_datatype(spb::Int64);
    m.set_long_value(bdSeq);
    m.set_timestamp(death.timestamp());
    return death.SerializeAsString();
}

// Each metric's ValueDefinition, by name.
std::map<std::string, std::string> MetricDefinitions(const GatewayConfig &config)
{
    std::map<std::string, std::string> definitions;
    for (const TagConfig &tag : config.tags) definitions.emplace(tag.name, ValueDefinition(config, tag));
    return definitions;
}

}  // namespace

SparkplugSink::SparkplugSink(const GatewayConfig &config, WritePath &writes)
    : mqtt_(*config.mqtt),
      config_(&config),
      writes_(&writes),
      node_(config, config.mqtt->storeMaxBytes > 0),
      session_(mqtt_, mqtt_.servers, *this)
{
    if (!mqtt_.primaryHostId.empty()) stateTopic_ = "spBv1.0/STATE/" + mqtt_.primaryHostId;
    ncmdTopic_ = node_.Topic("NCMD");
    dcmdPrefix_ = node_.Topic("DCMD") + "/";
    ndeathTopic_ = node_.Topic("NDEATH");
    if (mqtt_.storeMaxBytes > 0) {
        store_ = std::make_unique<SparkplugStore>(mqtt_.storePath, mqtt_.storeMaxBytes, mqtt_.storeMaxAge);
        // Readings stored by a gateway on another map (or by one that kept
        // no definitions) are sent only for the metrics still made the same way.
        const std::map<std::string, std::string> definitions = MetricDefinitions(config);
        if (store_->Count() > 0) {
            const std::map<std::string, std::string> stored = store_->Definitions();
            ForgetStored([&](const std::string &metric) {
                const auto was = stored.find(metric), is = definitions.find(metric);
                return was != stored.end() && is != definitions.end() && was->second == is->second;
            });
        }
        store_->KeepDefinitions(definitions);
        node_.TakeStoreCounters(store_->Count(), store_->Dropped());
        if (store_->Count() > 0) {
            std::cerr << "cnet-gateway: sparkplug: " << store_->Count() << " stored DDATA in " << store_->Path()
                      << " wait for a host\n";
        }
    }
}

SparkplugSink::~SparkplugSink() { Offline(); }

void SparkplugSink::Online() { session_.Start(); }

// The session, its bdSeq and seq go on; only what changed is said.
bool SparkplugSink::TakeMap(const GatewayConfig &next, WritePath &writes, const MapChange &change)
{
    if (!next.mqtt || !(*next.mqtt == mqtt_)) return false;
    std::lock_guard commands(commandMutex_);
    std::lock_guard lock(mutex_);
    const SparkplugNode::Reload reload = node_.TakeMap(next, change, Now());
    config_ = &next;
    writes_ = &writes;
    lateCandidates_.clear();  // indices into the map before
    if (store_) {
        ForgetStored([&change](const std::string &metric) { return change.KeepsTag(metric); });
        store_->KeepDefinitions(MetricDefinitions(next));
    }
    for (const auto &m : reload.messages) Send(m);
    if (reload.rebirth) Births();
    const std::string devices =
        "devices with other metrics: " + std::to_string(reload.renewed) + ", gone: " + std::to_string(reload.gone);
    std::cerr << "cnet-gateway: sparkplug: the map taken in the same session; "
              << (reload.rebirth ? "the node born again" : devices) << "\n";
    return true;
}

// A stored DDATA names its metrics: a name the new map gives to a tag read
// otherwise, or to none, is no place for what was read before.
void SparkplugSink::ForgetStored(const std::function<bool(const std::string &metric)> &keeps)
{
    size_t forgotten = 0;
    store_->Rewrite([&](const SparkplugStore::Entry &e) -> std::optional<std::string> {
        spb::Payload stored, kept;
        if (!stored.ParseFromString(e.payload)) return std::nullopt;
        kept.set_timestamp(stored.timestamp());
        for (const auto &m : stored.metrics()) {
            if (m.has_name() && keeps(m.name())) *kept.add_metrics() = m;
        }
        forgotten += static_cast<size_t>(stored.metrics_size() - kept.metrics_size());
        if (kept.metrics_size() == stored.metrics_size()) return e.payload;
        if (kept.metrics_size() == 0) return std::nullopt;
        return kept.SerializeAsString();
    });
    if (forgotten > 0) {
        std::cerr << "cnet-gateway: sparkplug: " << forgotten
                  << " stored readings of tags the map changed or dropped: not sent\n";
    }
    node_.TakeStoreCounters(store_->Count(), store_->Dropped());
}

void SparkplugSink::Offline() { session_.Stop(); }

// ---- the session's calls (on its thread) ------------------------------------

// The NDEATH the broker sends when this session ends without one of ours.
void SparkplugSink::Connecting()
{
    uint8_t bdSeq;
    {
        std::lock_guard lock(mutex_);
        bdSeq = bdSeq_;
    }
    session_.SetWill(ndeathTopic_, Death(bdSeq), 1, false);
}

void SparkplugSink::SessionStarted()
{
    std::vector<std::string> topics{ncmdTopic_, dcmdPrefix_ + "+"};
    if (!stateTopic_.empty()) topics.push_back(stateTopic_);
    // QoS 1: a command the broker has taken reaches us.
    const int mid = session_.Subscribe(topics, 1);
    subscribeMid_ = mid;
    if (mid < 0) {
        subscribed_ = true;
        birthDue_ = true;
    }
}

void SparkplugSink::Subscribed(int mid)
{
    if (mid == subscribeMid_) {
        subscribed_ = true;
        birthDue_ = true;
    }
}

void SparkplugSink::Published(int mid)
{
    std::lock_guard lock(mutex_);
    const auto it = inFlight_.find(mid);
    if (it == inFlight_.end()) return;
    store_->Remove(it->second);
    inFlight_.erase(it);
}

void SparkplugSink::Serve()
{
    std::lock_guard lock(mutex_);
    if (subscribed_ && birthDue_ && (stateTopic_.empty() || host_.Online())) {
        birthDue_ = false;
        Births();
    }
    if (replaying_ && session_.Connected()) Replay();
}

// The NDEATH before the session's DISCONNECT.
void SparkplugSink::Leaving()
{
    std::string death;
    {
        std::lock_guard lock(mutex_);
        death = Death(bdSeq_);
        node_.Died();
    }
    session_.Publish(ndeathTopic_, death, 1, false);
}

// After a session, or an attempt at one: the next connection is a new one,
// with the next bdSeq.
void SparkplugSink::SessionEnded()
{
    subscribed_ = false;
    std::lock_guard lock(mutex_);
    node_.Died();
    host_.SessionEnded();
    replaying_ = false;
    replayedUpTo_ = 0;
    inFlight_.clear();
    ++bdSeq_;
}

void SparkplugSink::Message(const std::string &topic, std::string_view bytes, bool retained)
{
    if (!stateTopic_.empty() && topic == stateTopic_) return HostState(bytes);
    if (retained && bytes.empty()) return;  // a retained command cleared
    spb::Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        std::cerr << "cnet-gateway: sparkplug: " << Quoted(topic, 200) << ": not a Sparkplug B payload; ignored\n";
        if (retained) session_.ClearRetained(topic);
        return;
    }
    if (retained) return RetainedCommand(topic, payload);
    if (topic == ncmdTopic_) {
        for (const auto &m : payload.metrics()) {
            if (m.name() == kRebirth && m.boolean_value()) birthDue_ = true;
        }
        return;
    }
    if (topic.compare(0, dcmdPrefix_.size(), dcmdPrefix_) == 0) DeviceCommand(topic.substr(dcmdPrefix_.size()), payload);
}

// Kept by the broker, a command would be obeyed by every new session: it is
// refused, and cleared.
void SparkplugSink::RetainedCommand(const std::string &topic, const spb::Payload &payload)
{
    session_.ClearRetained(topic);
    if (topic == ncmdTopic_) {
        std::cerr << "cnet-gateway: sparkplug: a retained NCMD is refused and cleared\n";
        return;
    }
    if (topic.compare(0, dcmdPrefix_.size(), dcmdPrefix_) != 0) return;
    const std::string device = topic.substr(dcmdPrefix_.size());
    for (const auto &m : payload.metrics()) {
        WriteOutcome(device, MetricLabel(m),
                     {{"result", "error"},
                      {"error", "a retained command is refused (and cleared): publish commands without retain"}});
    }
}

std::string SparkplugSink::MetricLabel(const spb::Payload::Metric &metric) const
{
    return metric.has_name() ? Quoted(metric.name(), 200) : "alias " + std::to_string(metric.alias());
}

void SparkplugSink::HostState(std::string_view bytes)
{
    const auto state = ParseHostState(bytes);
    if (!state) {
        std::cerr << "cnet-gateway: sparkplug: " << stateTopic_ << ": not a host state; ignored\n";
        return;
    }
    std::lock_guard lock(mutex_);
    const auto verdict = host_.Take(*state);
    if (verdict != PrimaryHostWatch::Verdict::Offline) return;
    // Born, the node leaves the session; not yet born, it looks for the
    // host on the next server, if there is one.
    if (node_.Born() || mqtt_.servers.size() > 1) {
        std::cerr << "cnet-gateway: sparkplug: primary host " << mqtt_.primaryHostId << " is offline: leaving the session\n";
        session_.Leave();
    }
}

// Under commandMutex_ (the map stays) but not mutex_: a refusal comes back
// at once, through WriteOutcome.
void SparkplugSink::DeviceCommand(const std::string &id, const spb::Payload &payload)
{
    std::lock_guard commands(commandMutex_);
    for (const auto &m : payload.metrics()) {
        std::optional<size_t> device, tag;
        std::string label;
        spb::DataType type = spb::Unknown;
        {
            std::lock_guard lock(mutex_);
            device = node_.DeviceIndex(id);
            if (device) tag = node_.TagOf(*device, m);
            label = tag ? config_->tags[*tag].name : MetricLabel(m);
            if (tag) type = SparkplugType(config_->tags[*tag]);
        }
        if (!device) {
            std::cerr << "cnet-gateway: sparkplug: a DCMD for " << Quoted(id) << ", which is no device of this node; ignored\n";
            return;
        }
        if (!tag) {
            WriteOutcome(id, label, {{"result", "error"}, {"error", "device " + id + " has no metric " + label}});
            continue;
        }
        const auto value = MetricValue(m, type);
        if (!value) {
            WriteOutcome(id, label, {{"result", "error"}, {"error", "the command carries no value for " + label}});
            continue;
        }
        if (value->is_string() && !IsUtf8Text(value->get_ref<const std::string &>())) {
            WriteOutcome(id, label,
                         {{"result", "error"},
                          {"error", "the value for " + label + " is not UTF-8 text without NUL: '" +
                                        Quoted(value->get_ref<const std::string &>()) + "'; not written"}});
            continue;
        }
        Json request{{"value", *value}};
        if (payload.has_timestamp()) {
            // The same command again (a host re-sending it) is no second
            // write; a different value in the same millisecond is.
            request["id"] = "DCMD/" + id + "/" + std::to_string(payload.timestamp()) + "/" + label + "=" +
                            std::to_string(std::hash<std::string>{}(JsonText(*value)));
        }
        writes_->Submit(label, JsonText(request),
                        [this, id, label](const Json &result) { WriteOutcome(id, label, result); },
                        {.surface = "sparkplug"});
    }
}

// `device` by name: a reload may have moved it, or taken it away.
void SparkplugSink::WriteOutcome(const std::string &device, const std::string &metric, const Json &result)
{
    Json text = result;
    text["metric"] = metric;
    std::lock_guard lock(mutex_);
    const auto index = node_.DeviceIndex(device);
    const auto data = index ? node_.WriteResult(*index, JsonText(text), Now(), session_.Connected()) : std::nullopt;
    if (!data) {
        // Said in the device's next birth (while it has one), and here.
        std::cerr << "cnet-gateway: sparkplug: " << Quoted(device) << " write of " << metric << ": " << JsonText(result)
                  << "\n";
        return;
    }
    Send(*data);
}

// ---- what the node says (under mutex_) -----------------------------------------

int SparkplugSink::Send(const SparkplugNode::Message &message)
{
    spb::Payload payload = message.payload;
    payload.set_seq(seq_);
    seq_ = static_cast<uint8_t>(seq_ + 1);
    const std::string bytes = payload.SerializeAsString();
    return session_.Publish(message.topic, bytes, 0, false);
}

void SparkplugSink::Births()
{
    seq_ = 0;
    for (const auto &m : node_.Births(bdSeq_, Now())) Send(m);
    replaying_ = store_ && store_->Count() > 0;
    Flush(node_.Pending());
}

// The stored DDATA, oldest first, a few hundred at a time; once every one
// has been handed to the client, live data follow them.
void SparkplugSink::Replay()
{
    if (inFlight_.size() >= kReplayInFlight) return;
    const auto entries = store_->Next(replayedUpTo_, kReplayInFlight - inFlight_.size(), Now());
    if (entries.empty()) {
        replaying_ = false;
        Flush(node_.Pending());
        return;
    }
    for (const auto &e : entries) {
        replayedUpTo_ = e.id;
        size_t droppedMetrics = 0;
        const auto data = node_.Historical(e.device, e.payload, droppedMetrics);
        if (!data) {
            store_->Remove(e.id);
            store_->CountDropped(1);
            continue;
        }
        const int mid = Send(*data);
        if (mid >= 0) inFlight_[mid] = e.id;
    }
}

void SparkplugSink::Flush(const std::vector<size_t> &tags)
{
    if (tags.empty()) return;
    const bool live = Live() && session_.Connected();
    const uint64_t now = Now();
    for (const auto &m : node_.Changes(tags, live, now)) {
        if (live) Send(m);
        else if (store_) store_->Append(m.device, now, m.payload.SerializeAsString());
    }
    if (store_) node_.TakeStoreCounters(store_->Count(), store_->Dropped());
}

// ---- the gateway's side -------------------------------------------------------

void SparkplugSink::PublishTag(const TagConfig &tag, const TagState &state)
{
    std::lock_guard lock(mutex_);
    const auto &tags = config_->tags;
    if (&tag < tags.data() || &tag >= tags.data() + tags.size()) return;  // not of this map
    node_.Take(static_cast<size_t>(&tag - tags.data()), state);
}

void SparkplugSink::PublishedTogether(const std::vector<size_t> &tags)
{
    std::lock_guard lock(mutex_);
    Flush(tags);
}

// Changes left without their read's end (none are expected) go out after
// two ticks.
void SparkplugSink::Tick()
{
    std::lock_guard lock(mutex_);
    const std::vector<size_t> pending = node_.Pending();
    std::vector<size_t> late;
    for (size_t t : pending) {
        if (std::find(lateCandidates_.begin(), lateCandidates_.end(), t) != lateCandidates_.end()) late.push_back(t);
    }
    Flush(late);
    lateCandidates_ = node_.Pending();
}

void SparkplugSink::PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters)
{
    std::lock_guard lock(mutex_);
    const auto &links = config_->links;
    if (&link < links.data() || &link >= links.data() + links.size()) return;
    node_.TakeCounters(static_cast<size_t>(&link - links.data()), counters);
    if (!Live() || !session_.Connected()) return;
    if (const auto data = node_.NodeChanges(Now())) Send(*data);
}

}  // namespace cnetgw
