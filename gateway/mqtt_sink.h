// Publication over MQTT 5, or 3.1.1 with a broker that speaks no 5 (libmosquitto):
//   BASE/TAG              {"value":..,"ts":"..+00:00","quality":"good"}, retained
//   BASE/$status          online, retained; the last will says offline
//   BASE/$links/LINK      the link's counters, retained, every links_every
//   BASE/TAG/set          writes asked for (plain or JSON value, optional id)
//   BASE/TAG/set/result   their outcomes; a retained write is refused and
//                         cleared, a write to a tag the map lacks answered
// The broker may be down at the start or go away at any time: polling goes
// on, the client reconnects with a back-off, and on every (re)connection the
// gateway republishes every tag's latest state, so that a subscriber never
// keeps an old picture. While the broker is away nothing is queued: the
// store holds the latest state, which is what is replayed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gateway/mqtt_client.h"
#include "gateway/mqtt_extension.h"
#include "gateway/publication_sink.h"
#include "gateway/tag_store.h"
#include "gateway/write_path.h"
#include "host/back_off.h"

struct mosquitto;
struct mosquitto_message;

namespace cnetgw {

class MqttSink : public PublicationSink {
public:
    std::string_view Name() const override { return "mqtt"; }
    // std::runtime_error for a client that cannot be set up (TLS files,
    // credentials file).
    MqttSink(const GatewayConfig &config, TagStore &store, WritePath &writes);
    ~MqttSink() override;

    void Online() override;
    void Offline() override;
    void Tick() override;
    void PublishTag(const TagConfig &tag, const TagState &state) override;
    void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) override;

    bool Connected() const { return connected_; }
    // Before Online.
    void Extend(std::shared_ptr<MqttExtension> extension) { extensions_.push_back(std::move(extension)); }
    // Retained topics of tags (and their discovery configs) that a reloaded
    // map no longer has: cleared (an empty retained message) on connecting.
    // Before Online.
    void Forget(std::vector<std::string> topics) { forget_ = std::move(topics); }

private:
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void OnPublish(mosquitto *, void *self, int mid);
    static void OnSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    void Subscribe();
    void Cleared(const std::string &topic);
    bool TakeCleared(const std::string &topic);

    void Configure();
    void TryConnect();
    void AfterConnect();
    void Message(const std::string &topic, std::string_view payload, bool retained);
    int Publish(const std::string &topic, const std::string &payload, bool retain);
    void Report(const std::string &message);

    const GatewayConfig &config_;
    const MqttConfig &mqtt_;
    TagStore &store_;
    WritePath &writes_;
    mosquitto *client_ = nullptr;
    MqttProtocol protocol_;
    std::vector<std::shared_ptr<MqttExtension>> extensions_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> replayDue_{false};
    std::atomic<bool> ready_{false};  // subscribed and replayed: tag publications go out
    std::atomic<int> subscribeMid_{-1};
    // Touched by the supervisor's thread (Online, Tick) and, after it has
    // stopped, by Offline.
    bool loopRunning_ = false;
    bool stopped_ = false;
    bool reportedDown_ = false;
    std::chrono::steady_clock::time_point nextAttempt_{};
    cnethost::BackOff attemptBackOff_;

    std::mutex clearedMutex_;
    std::set<std::string> cleared_;  // retained writes cleared, under 3.1.1
    std::vector<std::string> forget_;  // cleared at every connect: cheap, and a lost first connect misses none

    std::mutex reportMutex_;
    std::string lastReport_;

    std::mutex publishMutex_;  // last offline mid
    std::condition_variable published_;
    int offlineMid_ = -1;
    bool offlineDone_ = false;
};

}  // namespace cnetgw
