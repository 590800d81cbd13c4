// Publication over MQTT 5, or 3.1.1 with a broker that speaks no 5 (libmosquitto):
//   BASE/TAG              {"value":..,"ts":"..+00:00","quality":"good"}, retained
//   BASE/$status          online, retained; the last will says offline
//   BASE/$links/LINK      the link's counters, retained, every links_every
//   BASE/TAG/set          writes asked for (plain or JSON value, optional id)
//   BASE/TAG/set/result   their outcomes; a retained write is refused and
//                         cleared, a write to a tag the map lacks answered
// The broker may be down at the start or go away at any time: polling goes
// on, the session (MqttSession) reconnects with a back-off, and on every
// (re)connection the
// gateway republishes every tag's latest state, so that a subscriber never
// keeps an old picture. While the broker is away nothing is queued: the
// store holds the latest state, which is what is replayed. A reloaded map
// goes on over the same session (TakeMap).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gateway/map_change.h"
#include "gateway/mqtt_credentials.h"
#include "gateway/mqtt_extension.h"
#include "gateway/mqtt_session.h"
#include "gateway/publication_sink.h"
#include "gateway/tag_store.h"
#include "gateway/write_path.h"

namespace cnetgw {

class MqttSink : public PublicationSink, private MqttSession::Listener {
public:
    std::string_view Name() const override { return "mqtt"; }
    // std::runtime_error for a client that cannot be set up (TLS files,
    // credentials file).
    MqttSink(const GatewayConfig &config, TagStore &store, WritePath &writes);
    ~MqttSink() override;

    void Online() override;
    void Offline() override;
    void HandOver() override;
    void Tick() override;
    void PublishTag(const TagConfig &tag, const TagState &state) override;
    void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) override;

    bool Connected() const { return session_.Connected(); }
    // Before Online.
    void Extend(std::shared_ptr<MqttExtension> extension) { extensions_.push_back(std::move(extension)); }
    // Retained topics of tags (and their discovery configs) that a reloaded
    // map no longer has: cleared (an empty retained message) on connecting.
    // Before Online.
    void Forget(std::vector<std::string> topics);
    // A reloaded map taken in place, on the same broker session: no
    // reconnection, and nothing the broker holds is sent again for a tag
    // or link that stayed. The retained topics of the tags and links the
    // map dropped are cleared, deeper tag names subscribed, and writes go
    // to `writes` from here on (one that came before went to the old path,
    // which answers it). Called while no worker publishes (between one
    // gateway's Handover and the next one's Start); `next`, `store` and
    // `writes` outlive the sink or the next TakeMap. False, and nothing
    // changed, when the session cannot go on with it (another broker,
    // client id, credentials, TLS, QoS, base topic or discovery): the
    // caller hands the sink over and makes a new one.
    bool TakeMap(const GatewayConfig &next, TagStore &store, WritePath &writes, const MapChange &change);

private:
    // What the session's thread, the supervisor and a reload share.
    struct Map {
        const GatewayConfig *config;
        TagStore *store;
        WritePath *writes;
    };

    // The session's calls.
    void SessionStarted() override;
    void Subscribed(int mid) override;
    void Message(const std::string &topic, std::string_view payload, bool retained) override;
    void Leaving() override;
    void SessionEnded() override;

    bool SameSession(const GatewayConfig &next) const;
    void SubscribeDeeper(size_t deepest);
    void Cleared(const std::string &topic);
    bool TakeCleared(const std::string &topic);
    void AfterConnect();
    void Publish(const std::string &topic, const std::string &payload, bool retain);

    // A reload keeps them (or the sink is replaced): the session holds
    // the settings, the will names the base topic.
    const MqttConfig mqtt_;
    const std::string base_;
    const MqttCredentials credentials_;
    std::vector<std::shared_ptr<MqttExtension>> extensions_;
    std::atomic<bool> replayDue_{false};
    std::atomic<bool> ready_{false};  // subscribed and replayed: tag publications go out
    std::atomic<int> subscribeMid_{-1};

    std::mutex mapMutex_;  // held while the map's parts are used, so that a reload waits for the use to end
    Map map_;
    size_t subscribedDepth_ = 0;       // set topics this session has, down to this many levels
    std::vector<std::string> forget_;  // cleared at every connect: cheap, and a lost first connect misses none

    std::mutex clearedMutex_;
    std::set<std::string> cleared_;  // retained writes cleared, under 3.1.1

    std::atomic<bool> handingOver_{false};  // the next map's sink says online: no offline before it
    MqttSession session_;  // last: its thread ends before the rest goes
};

}  // namespace cnetgw
