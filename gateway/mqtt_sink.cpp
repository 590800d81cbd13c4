#include "gateway/mqtt_sink.h"

#include <algorithm>
#include <iostream>
#include <mosquitto.h>
#include <stdexcept>

#include "gateway/json_text.h"
#include "gateway/mqtt_client.h"
#include "gateway/payload.h"

namespace cnetgw {

MqttSink::MqttSink(const GatewayConfig &config, TagStore &store, WritePath &writes)
    : config_(config),
      mqtt_(*config.mqtt),
      store_(store),
      writes_(writes),
      attemptBackOff_(mqtt_.reconnectMin, mqtt_.reconnectMax)
{
    client_ = NewMqttClient(mqtt_, this);
    try {
        Configure();
    } catch (...) {
        mosquitto_destroy(client_);
        throw;
    }
}

MqttSink::~MqttSink()
{
    DestroyMqttClient(client_, loopRunning_);
}

void MqttSink::Configure()
{
    const std::string status = config_.baseTopic + "/$status";
    CheckMosquitto(mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true), "last will");
    mosquitto_connect_callback_set(client_, &MqttSink::OnConnect);
    mosquitto_disconnect_callback_set(client_, &MqttSink::OnDisconnect);
    mosquitto_message_callback_set(client_, &MqttSink::OnMessage);
    mosquitto_publish_callback_set(client_, &MqttSink::OnPublish);
    mosquitto_subscribe_callback_set(client_, &MqttSink::OnSubscribe);
}

void MqttSink::Report(const std::string &message)
{
    // A broker that keeps refusing is said once, not at every attempt.
    {
        std::lock_guard lock(reportMutex_);
        if (message == lastReport_) return;
        lastReport_ = message;
    }
    std::cerr << "cnet-gateway: mqtt " + mqtt_.host + ":" + std::to_string(mqtt_.port) + ": " + message + "\n"
              << std::flush;
}

void MqttSink::Online() { TryConnect(); }

// Until the first connection is made the network thread is not running;
// the supervisor's ticks try again with back-off. After that, the network
// thread reconnects by itself.
void MqttSink::TryConnect()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < nextAttempt_) return;
    const int rc = mosquitto_connect_async(client_, mqtt_.host.c_str(), mqtt_.port,
                                           static_cast<int>(MosquittoSeconds(mqtt_.keepAlive)));
    if (rc != MOSQ_ERR_SUCCESS) {
        nextAttempt_ = now + attemptBackOff_.Step();
        if (!reportedDown_) Report(std::string("cannot connect (") + mosquitto_strerror(rc) + "); retrying");
        reportedDown_ = true;
        return;
    }
    attemptBackOff_.Reset();
    CheckMosquitto(mosquitto_loop_start(client_), "network thread");
    loopRunning_ = true;
}

void MqttSink::Offline()
{
    stopped_ = true;
    if (!loopRunning_) return;
    if (connected_) {
        const std::string status = config_.baseTopic + "/$status";
        int mid = 0;
        {
            std::lock_guard lock(publishMutex_);
            offlineDone_ = false;
            if (mosquitto_publish(client_, &mid, status.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
                offlineMid_ = mid;
            } else {
                offlineDone_ = true;
            }
        }
        std::unique_lock lock(publishMutex_);
        published_.wait_for(lock, std::chrono::milliseconds(500), [&] { return offlineDone_; });
    }
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    loopRunning_ = false;
    connected_ = false;
}

void MqttSink::OnConnect(mosquitto *, void *self, int rc)
{
    auto *sink = static_cast<MqttSink *>(self);
    if (rc != 0) {
        if (sink->protocol_.FallBack(sink->client_, rc)) {
            sink->Report("the broker does not speak MQTT 5: connecting with MQTT 3.1.1");
        } else {
            sink->Report(std::string("refused: ") + mosquitto_connack_string(rc));
        }
        return;
    }
    sink->Report("connected");
    sink->connected_ = true;
    sink->Subscribe();
}

// The set topics of every tag, and of names the map does not have down to
// one level deeper than its deepest tag, so that a write to no tag is
// answered too. The broker answers SUBSCRIBEs in order, so the last one's
// SUBACK means all are in place: only then is the gateway online (ready for
// writes) and every tag republished, on the supervisor's thread rather than
// in the network thread's callback.
void MqttSink::Subscribe()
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
    const int mid = SubscribeAll(client_, topics, 1, protocol_);
    subscribeMid_ = mid;
    if (mid < 0) replayDue_ = true;
}

void MqttSink::OnSubscribe(mosquitto *, void *self, int mid, int, const int *)
{
    auto *sink = static_cast<MqttSink *>(self);
    if (mid == sink->subscribeMid_) sink->replayDue_ = true;
}

void MqttSink::OnDisconnect(mosquitto *, void *self, int rc)
{
    auto *sink = static_cast<MqttSink *>(self);
    sink->ready_ = false;
    const bool was = sink->connected_.exchange(false);
    if (rc != 0 && was) sink->Report("connection lost; reconnecting");
}

void MqttSink::OnPublish(mosquitto *, void *self, int mid)
{
    auto *sink = static_cast<MqttSink *>(self);
    {
        std::lock_guard lock(sink->publishMutex_);
        if (mid != sink->offlineMid_) return;
        sink->offlineDone_ = true;
    }
    sink->published_.notify_all();
}

void MqttSink::OnMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *sink = static_cast<MqttSink *>(self);
    // The network thread's callback: nothing a message does ends it.
    try {
        sink->Message(message->topic,
                      std::string_view(static_cast<const char *>(message->payload), static_cast<size_t>(message->payloadlen)),
                      message->retain);
    } catch (const std::exception &e) {
        sink->Report("a message on " + Quoted(message->topic, 200) + " failed: " + Quoted(e.what(), 200) + "; ignored");
    } catch (...) {
        sink->Report("a message on " + Quoted(message->topic, 200) + " failed; ignored");
    }
}

void MqttSink::Tick()
{
    if (loopRunning_ && protocol_.RestartDue()) {
        mosquitto_loop_stop(client_, true);
        loopRunning_ = false;
    }
    if (!loopRunning_ && !stopped_) TryConnect();
    if (!connected_ || !replayDue_.exchange(false)) return;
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
        ClearRetained(client_, topic);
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
    if (protocol_.V5()) return;
    std::lock_guard lock(clearedMutex_);
    if (cleared_.size() >= 1024) cleared_.clear();
    cleared_.insert(topic);
}

bool MqttSink::TakeCleared(const std::string &topic)
{
    std::lock_guard lock(clearedMutex_);
    return cleared_.erase(topic) > 0;
}

int MqttSink::Publish(const std::string &topic, const std::string &payload, bool retain)
{
    if (!connected_) return MOSQ_ERR_NO_CONN;  // replayed on reconnection instead
    return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                             mqtt_.qos, retain);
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
