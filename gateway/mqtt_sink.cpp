#include "gateway/mqtt_sink.h"

#include <algorithm>

#include "gateway/json_text.h"
#include "gateway/payload.h"

namespace cnetgw {
namespace {

// The most levels of a tag's name: "hall/pump" has two.
size_t DeepestName(const GatewayConfig &config)
{
    size_t deepest = 1;
    for (const TagConfig &tag : config.tags) {
        deepest = std::max(deepest, static_cast<size_t>(std::count(tag.name.begin(), tag.name.end(), '/')) + 1);
    }
    return deepest;
}

// BASE/+/set, BASE/+/+/set and so on, for names of `from` to `to` levels.
std::vector<std::string> SetTopics(const std::string &base, size_t from, size_t to)
{
    std::vector<std::string> topics;
    std::string levels = base;
    for (size_t depth = 1; depth <= to; ++depth) {
        levels += "/+";
        if (depth >= from) topics.push_back(levels + "/set");
    }
    return topics;
}

// What the map keeps retained on the broker besides $status: every tag's
// value and every link's counters.
std::set<std::string> RetainedTopics(const GatewayConfig &config)
{
    std::set<std::string> topics;
    for (const TagConfig &tag : config.tags) topics.insert(config.baseTopic + "/" + tag.name);
    for (const LinkConfig &link : config.links) topics.insert(config.baseTopic + "/$links/" + link.name);
    return topics;
}

// The settings a session is made with, and the sink's topics and
// discovery: none can change under a kept session.
bool SameSettings(const MqttConfig &a, const MqttConfig &b)
{
    return a.host == b.host && a.port == b.port && a.clientId == b.clientId && a.qos == b.qos &&
           a.keepAlive == b.keepAlive && a.username == b.username && a.credentialsFile == b.credentialsFile &&
           a.caFile == b.caFile && a.certFile == b.certFile && a.keyFile == b.keyFile &&
           a.reconnectMin == b.reconnectMin && a.reconnectMax == b.reconnectMax && a.sparkplug == b.sparkplug &&
           a.homeAssistant == b.homeAssistant && a.discoveryPrefix == b.discoveryPrefix;
}

}  // namespace

MqttSink::MqttSink(const GatewayConfig &config, TagStore &store, WritePath &writes)
    : mqtt_(*config.mqtt),
      base_(config.baseTopic),
      credentials_(LoadMqttCredentials(mqtt_)),
      map_{&config, &store, &writes},
      session_(mqtt_, {{mqtt_.host, mqtt_.port}}, *this)
{
    session_.SetWill(base_ + "/$status", "offline", 1, true);
}

MqttSink::~MqttSink() { Offline(); }

void MqttSink::Online() { session_.Start(); }

void MqttSink::Offline() { session_.Stop(); }

void MqttSink::HandOver()
{
    handingOver_ = true;
    session_.Stop();
}

void MqttSink::Forget(std::vector<std::string> topics)
{
    std::lock_guard lock(mapMutex_);
    forget_ = std::move(topics);
}

// A credentials file that now says otherwise (a password changed) needs
// a new session as much as another user name does.
bool MqttSink::SameSession(const GatewayConfig &next) const
{
    if (!next.mqtt || next.baseTopic != base_ || !SameSettings(*next.mqtt, mqtt_)) return false;
    try {
        const MqttCredentials credentials = LoadMqttCredentials(*next.mqtt);
        return credentials.username == credentials_.username && credentials.password == credentials_.password;
    } catch (const std::exception &) {
        return false;  // a new sink says why
    }
}

// The topics, not the change's names, say what to clear: a tag renamed
// clears its old topic. A changed tag's retained value is cleared too: it
// was read as the tag was before (another address, another scale), and is
// no value of the tag the name now means; its first reading fills it again.
bool MqttSink::TakeMap(const GatewayConfig &next, TagStore &store, WritePath &writes, const MapChange &change)
{
    if (!SameSession(next)) return false;
    for (const auto &e : extensions_) {
        if (!e->Takes(next)) return false;
    }
    std::lock_guard lock(mapMutex_);
    const std::set<std::string> kept = RetainedTopics(next);
    std::vector<std::string> gone;
    for (const std::string &topic : RetainedTopics(*map_.config)) {
        if (!kept.count(topic)) gone.push_back(topic);
    }
    map_ = {&next, &store, &writes};
    std::erase_if(forget_, [&](const std::string &topic) { return kept.count(topic) > 0; });
    for (const std::string &topic : gone) {
        if (std::find(forget_.begin(), forget_.end(), topic) == forget_.end()) forget_.push_back(topic);
        Publish(topic, "", true);
    }
    for (const auto &[name, what] : change.tags) {
        if (what != MapChange::Tag::Changed) continue;
        const std::string topic = base_ + "/" + name;
        if (session_.Connected()) Publish(topic, "", true);
        else if (std::find(forget_.begin(), forget_.end(), topic) == forget_.end()) forget_.push_back(topic);
    }
    for (const auto &e : extensions_) {
        e->TakeMap(next, [this](auto &topic, auto &payload, bool retain) { Publish(topic, payload, retain); });
    }
    // Before the session's subscriptions are made, they are made for the new map.
    if (subscribedDepth_ > 0) SubscribeDeeper(DeepestName(next) + 1);
    return true;
}

// Under mapMutex_. Shallower names need nothing: a write to one the map
// lacks is answered as such.
void MqttSink::SubscribeDeeper(size_t deepest)
{
    if (deepest <= subscribedDepth_) return;
    session_.Subscribe(SetTopics(base_, subscribedDepth_ + 1, deepest), 1);
    subscribedDepth_ = deepest;
}

void MqttSink::Leaving()
{
    if (!handingOver_) session_.Publish(base_ + "/$status", "offline", 1, true);
}

void MqttSink::SessionEnded()
{
    ready_ = false;
    std::lock_guard lock(mapMutex_);
    subscribedDepth_ = 0;
}

// The set topics of every tag, and of names the map does not have down to
// one level deeper than its deepest tag, so that a write to no tag is
// answered too. The broker answers SUBSCRIBEs in order, so the last one's
// SUBACK means all are in place: only then is the gateway online (ready for
// writes) and every tag republished, on the supervisor's thread rather than
// in the network thread's callback.
void MqttSink::SessionStarted()
{
    std::lock_guard lock(mapMutex_);
    const size_t deepest = DeepestName(*map_.config) + 1;
    std::vector<std::string> topics = SetTopics(base_, 1, deepest);
    for (const auto &e : extensions_) {
        for (const std::string &t : e->Subscriptions()) topics.push_back(t);
    }
    const int mid = session_.Subscribe(topics, 1);
    subscribedDepth_ = deepest;
    subscribeMid_ = mid;
    if (mid < 0) replayDue_ = true;
}

void MqttSink::Subscribed(int mid)
{
    if (mid == subscribeMid_) replayDue_ = true;
}

void MqttSink::Tick()
{
    if (!session_.Connected() || !replayDue_.exchange(false)) return;
    AfterConnect();
}

void MqttSink::AfterConnect()
{
    std::lock_guard lock(mapMutex_);
    for (const std::string &topic : forget_) Publish(topic, "", true);
    Publish(base_ + "/$status", "online", true);
    // From here on the store's own publications go out too; the ones made
    // before were skipped, and the replay carries their latest state.
    const GatewayConfig &config = *map_.config;
    map_.store->Replay([this, &config](size_t tag, const TagState &state) { PublishTag(config.tags[tag], state); },
                       [this] { ready_ = true; });
    for (const auto &e : extensions_) e->Connected([this](auto &topic, auto &payload, bool retain) { Publish(topic, payload, retain); });
}

void MqttSink::Message(const std::string &topic, std::string_view payload, bool retained)
{
    for (const auto &e : extensions_) {
        if (e->Message(topic, payload, retained,
                       [this](auto &t, auto &p, bool retain) { Publish(t, p, retain); })) {
            return;
        }
    }
    const std::string prefix = base_ + "/", suffix = "/set";
    if (topic.size() <= prefix.size() + suffix.size() || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return;
    }
    // An empty message is how a retained one is cleared: no write at all.
    if (payload.empty() && (retained || TakeCleared(topic))) return;
    const std::string name = topic.substr(prefix.size(), topic.size() - prefix.size() - suffix.size());
    const std::string resultTopic = topic + "/result";
    auto reply = [this, resultTopic](const Json &result) { Publish(resultTopic, JsonText(result), false); };
    if (retained) {
        // A retained write would be written again at every subscription:
        // refused, and cleared from the broker so that it comes no more.
        Cleared(topic);
        session_.ClearRetained(topic);
        return reply({{"result", "error"},
                      {"error", "a retained write is refused (and cleared): publish writes without retain"}});
    }
    if (payload.empty()) return reply({{"result", "error"}, {"error", "an empty payload holds no value: not written"}});
    // To the running map's path; during a reload, the old one answers
    // (its links stopped) until the new one takes over.
    std::lock_guard lock(mapMutex_);
    map_.writes->Submit(name, payload, reply, {.surface = "mqtt"});
}

// Under MQTT 3.1.1 the empty message that clears a retained write comes
// back as a plain one: it is no write and gets no answer.
void MqttSink::Cleared(const std::string &topic)
{
    if (session_.V5()) return;
    std::lock_guard lock(clearedMutex_);
    if (cleared_.size() >= 1024) cleared_.clear();
    cleared_.insert(topic);
}

bool MqttSink::TakeCleared(const std::string &topic)
{
    std::lock_guard lock(clearedMutex_);
    return cleared_.erase(topic) > 0;
}

void MqttSink::Publish(const std::string &topic, const std::string &payload, bool retain)
{
    if (!session_.Connected()) return;  // replayed on reconnection instead
    session_.Publish(topic, payload, mqtt_.qos, retain);
}

void MqttSink::PublishTag(const TagConfig &tag, const TagState &state)
{
    if (!ready_) return;
    Publish(base_ + "/" + tag.name, JsonText(TagPayload(state)), true);
}

void MqttSink::PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters)
{
    Publish(base_ + "/$links/" + link.name, JsonText(CountersPayload(counters)), true);
}

}  // namespace cnetgw
