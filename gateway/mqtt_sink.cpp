#include "gateway/mqtt_sink.h"

#include <algorithm>

#include "gateway/json_text.h"
#include "gateway/payload.h"

namespace cnetgw {

MqttSink::MqttSink(const GatewayConfig &config, TagStore &store, WritePath &writes)
    : config_(config),
      mqtt_(*config.mqtt),
      store_(store),
      writes_(writes),
      session_(mqtt_, {{mqtt_.host, mqtt_.port}}, *this)
{
    session_.SetWill(config_.baseTopic + "/$status", "offline", 1, true);
}

MqttSink::~MqttSink() { Offline(); }

void MqttSink::Online() { session_.Start(); }

bool MqttSink::TakeMap(const GatewayConfig &, TagStore &, WritePath &, const MapChange &) { return false; }

void MqttSink::Offline() { session_.Stop(); }

void MqttSink::HandOver()
{
    handingOver_ = true;
    session_.Stop();
}

void MqttSink::Leaving()
{
    if (!handingOver_) session_.Publish(config_.baseTopic + "/$status", "offline", 1, true);
}

void MqttSink::SessionEnded() { ready_ = false; }

// The set topics of every tag, and of names the map does not have down to
// one level deeper than its deepest tag, so that a write to no tag is
// answered too. The broker answers SUBSCRIBEs in order, so the last one's
// SUBACK means all are in place: only then is the gateway online (ready for
// writes) and every tag republished, on the supervisor's thread rather than
// in the network thread's callback.
void MqttSink::SessionStarted()
{
    size_t deepest = 1;
    for (const TagConfig &tag : config_.tags) {
        deepest = std::max(deepest, static_cast<size_t>(std::count(tag.name.begin(), tag.name.end(), '/')) + 1);
    }
    std::vector<std::string> topics;
    std::string levels = config_.baseTopic;
    for (size_t depth = 1; depth <= deepest + 1; ++depth) {
        levels += "/+";
        topics.push_back(levels + "/set");
    }
    for (const auto &e : extensions_) {
        for (const std::string &t : e->Subscriptions()) topics.push_back(t);
    }
    const int mid = session_.Subscribe(topics, 1);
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
    for (const std::string &topic : forget_) Publish(topic, "", true);
    Publish(config_.baseTopic + "/$status", "online", true);
    // From here on the store's own publications go out too; the ones made
    // before were skipped, and the replay carries their latest state.
    store_.Replay([this](size_t tag, const TagState &state) { PublishTag(config_.tags[tag], state); },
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
    const std::string prefix = config_.baseTopic + "/", suffix = "/set";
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
    writes_.Submit(name, payload, reply, {.surface = "mqtt"});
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
    Publish(config_.baseTopic + "/" + tag.name, JsonText(TagPayload(state)), true);
}

void MqttSink::PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters)
{
    Publish(config_.baseTopic + "/$links/" + link.name, JsonText(CountersPayload(counters)), true);
}

}  // namespace cnetgw
