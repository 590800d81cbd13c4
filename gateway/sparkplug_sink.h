// Publication as a Sparkplug B Edge Node (payload = "sparkplug" in [mqtt]):
// the gateway is node NODE of group GROUP, each station a device named
// LINK-STATION, each tag a metric of its station, under
//   spBv1.0/GROUP/NBIRTH/NODE           bdSeq, Node Control/Rebirth, the
//                                       version and the link counters
//   spBv1.0/GROUP/NDEATH/NODE           the MQTT will, with the same bdSeq
//   spBv1.0/GROUP/NDATA/NODE            link counters that changed
//   spBv1.0/GROUP/DBIRTH/NODE/DEVICE    every metric: name, alias, datatype,
//                                       engUnit, Quality, value, timestamp
//   spBv1.0/GROUP/DDATA/NODE/DEVICE     what one read changed, by alias
//   spBv1.0/GROUP/DDEATH/NODE/DEVICE    the station stopped answering
//   spBv1.0/GROUP/NCMD/NODE             Node Control/Rebirth: births again
//   spBv1.0/GROUP/DCMD/NODE/DEVICE      writes, through the write path
// (gateway/sparkplug_node.h says what each carries.) Births, data and
// deaths go at QoS 0, not retained; commands are subscribed at QoS 1.
// Every message but NDEATH carries seq, 0 in NBIRTH and one more (mod 256)
// in each one after it. bdSeq counts connections: one more (mod 256) for
// each, and the will set before it names it.
//
// One connection at a time, to the [mqtt] servers in turn: the next one
// after a server that cannot be reached, or after leaving a session
// because the primary host went offline. With primary_host_id, births wait
// for spBv1.0/STATE/ID to say online; when it says offline the node says
// NDEATH, disconnects and connects again (new bdSeq).
//
// Store and forward: while no host takes live data (not connected, or the
// primary host offline), each DDATA goes to the store (SparkplugStore);
// after the births of the next session the stored ones are sent in order,
// is_historical, with their original timestamps, before live data resume.
//
// A DCMD metric is written once: through the write path, with an id made of
// the device, the command's timestamp, the metric and its value, so a
// command sent again is not written again. Its outcome is the device's
// "Write Result" metric (a JSON text naming the metric) in the next DDATA
// (or DBIRTH, while the device is not born); the value read back follows as
// the tag's own DDATA. A retained NCMD or DCMD is refused and cleared from
// the broker.
//
// A reloaded map is taken in the same session (same bdSeq; nothing sent
// when no metric changed): a device whose metrics changed says DDEATH and
// a DBIRTH of its new set (once its new tags have been read), a new device
// is born when it is ready, a gone one says DDEATH; when the node's own
// metrics change (a link came or went) the node is born again, as a
// Rebirth command does. Stored DDATA keep only the metrics of tags the new
// map kept: a changed tag's old readings are no value of the new one.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/map_change.h"
#include "gateway/mqtt_session.h"
#include "gateway/publication_sink.h"
#include "gateway/sparkplug_host_state.h"
#include "gateway/sparkplug_node.h"
#include "gateway/sparkplug_store.h"
#include "gateway/write_path.h"

namespace cnetgw {

class SparkplugSink : public PublicationSink, private MqttSession::Listener {
public:
    std::string_view Name() const override { return "sparkplug"; }
    // std::runtime_error for a client or a store that cannot be set up.
    SparkplugSink(const GatewayConfig &config, WritePath &writes);
    ~SparkplugSink() override;

    void Online() override;
    bool Connected() const { return session_.Connected(); }
    void Offline() override;
    void Tick() override;
    void PublishTag(const TagConfig &tag, const TagState &state) override;
    void PublishedTogether(const std::vector<size_t> &tags) override;
    void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) override;
    // A reloaded map taken in place, its session kept. Called while no
    // worker publishes (between one gateway's Handover and the next one's
    // Start); `next` and `writes` outlive the sink or the next TakeMap.
    // False, and nothing changed, when the sink cannot go on with it: the
    // caller hands it over and makes a new one.
    bool TakeMap(const GatewayConfig &next, WritePath &writes, const MapChange &change);

    static std::string DeviceId(const LinkConfig &link, uint8_t station) { return SparkplugNode::DeviceId(link, station); }

    // A message as the network thread hands it on (NCMD, DCMD, a host's
    // STATE); the fuzz target's way in.
    void Receive(const std::string &topic, std::string_view payload, bool retained) { Message(topic, payload, retained); }

private:
    // The session's calls, on its thread.
    void Connecting() override;
    void SessionStarted() override;
    void Subscribed(int mid) override;
    void Published(int mid) override;
    void Serve() override;
    void Leaving() override;
    void SessionEnded() override;

    void Message(const std::string &topic, std::string_view payload, bool retained) override;
    void RetainedCommand(const std::string &topic, const spb::Payload &payload);
    std::string MetricLabel(const spb::Payload::Metric &metric) const;
    void HostState(std::string_view payload);
    void DeviceCommand(const std::string &device, const spb::Payload &payload);
    void WriteOutcome(const std::string &device, const std::string &metric, const Json &result);

    // Under mutex_.
    void Births();
    void Flush(const std::vector<size_t> &tags);
    void Replay();
    void ForgetStored(const std::function<bool(const std::string &metric)> &keeps);
    int Send(const SparkplugNode::Message &message);
    bool Live() const { return node_.Born() && !replaying_; }

    const MqttConfig mqtt_;  // the same for every map the sink takes
    std::string stateTopic_, ncmdTopic_, dcmdPrefix_, ndeathTopic_;

    // Held while a command goes to the write path, and while a map is
    // taken: a command is resolved and written against one map.
    std::mutex commandMutex_;

    // The session thread's own.
    int subscribeMid_ = -1;

    // Set on the session thread, and by NCMD.
    std::atomic<bool> subscribed_{false};
    std::atomic<bool> birthDue_{false};

    std::mutex mutex_;  // config_ through bdSeq_; a leaf lock but for the store's file
    const GatewayConfig *config_;
    WritePath *writes_;
    SparkplugNode node_;
    std::unique_ptr<SparkplugStore> store_;
    PrimaryHostWatch host_;
    bool replaying_ = false;
    int64_t replayedUpTo_ = 0;
    std::map<int, int64_t> inFlight_;  // mid -> stored entry, until it has left
    std::vector<size_t> lateCandidates_;
    uint8_t seq_ = 0;
    uint8_t bdSeq_ = 0;

    MqttSession session_;  // last: its thread ends before the rest goes
};

}  // namespace cnetgw
