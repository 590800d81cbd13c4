// Publication as a Sparkplug B Edge Node (payload = "sparkplug" in [mqtt]):
// the gateway is node NODE of group GROUP, each station a device named
// LINK-STATION, each tag a metric of its station, under
//   spBv1.0/GROUP/NBIRTH/NODE           bdSeq, Node Control/Rebirth
//   spBv1.0/GROUP/NDEATH/NODE           the MQTT will, with the same bdSeq
//   spBv1.0/GROUP/DBIRTH/NODE/DEVICE    every metric: name, alias, datatype,
//                                       engUnit, value, timestamp
//   spBv1.0/GROUP/DDATA/NODE/DEVICE     changes, by alias, with timestamps
//   spBv1.0/GROUP/DDEATH/NODE/DEVICE    the station stopped answering
//   spBv1.0/GROUP/NCMD/NODE             Node Control/Rebirth: births again
//   spBv1.0/GROUP/DCMD/NODE/DEVICE      writes, through the write path
// Every message but NDEATH carries seq, 0 in NBIRTH and one more (mod 256)
// in each one after it. bdSeq counts MQTT sessions: one more (mod 256) for
// every connection, and the will set before it names it.
//
// A device is born once its station has answered and every one of its tags
// has been read or has failed; it dies when all its tags are bad (the
// station failed), and is born again when it answers again.
//
// A DCMD metric is written once: through the write path, with an id made of
// the device, the command's timestamp, the metric and its value, so a
// command sent again is not written again. Its outcome is the device's "Write Result"
// metric (a JSON text naming the metric) in the next DDATA (or DBIRTH, while
// the device is not born); the value read back follows as the tag's own
// DDATA. A retained NCMD or DCMD is refused and cleared from the broker.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/mqtt_client.h"
#include "gateway/publication_sink.h"
#include "gateway/sparkplug_metrics.h"
#include "gateway/write_path.h"

struct mosquitto;
struct mosquitto_message;

namespace cnetgw {

class SparkplugSink : public PublicationSink {
public:
    // std::runtime_error for a client that cannot be set up.
    SparkplugSink(const GatewayConfig &config, WritePath &writes);
    ~SparkplugSink() override;

    void Online() override;
    void Offline() override;
    void Tick() override;
    void PublishTag(const TagConfig &tag, const TagState &state) override;
    void PublishLinkCounters(const LinkConfig &, const LinkCounters &) override {}
    void PublishWriteResult(const TagConfig &, const Json &) override {}

    // The device names, in the order of the map's links and stations.
    static std::string DeviceId(const LinkConfig &link, uint8_t station);

private:
    struct Device {
        std::string id;
        std::vector<size_t> tags;
        uint64_t resultAlias = 0;
        bool born = false;
        std::string unbornResult;  // a write's outcome while unborn: in the next DBIRTH
    };

    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void OnSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);

    void Configure();
    void SetWill();
    void TryConnect();
    void Command(const std::string &topic, std::string_view payload, bool retained);
    std::string MetricLabel(const spb::Payload::Metric &metric) const;
    void DeviceCommand(size_t device, const spb::Payload &payload);
    void WriteOutcome(size_t device, const std::string &metric, const Json &result);

    // Under mutex_.
    void Births();
    void DeviceBirth(size_t device);
    void DeviceDeath(size_t device);
    bool Alive(const Device &device) const;
    bool AllKnown(const Device &device) const;
    void AddTagMetric(spb::Payload &payload, size_t tag, bool birth) const;
    void Send(const std::string &topic, spb::Payload &payload);
    std::string Topic(const char *type) const;
    std::string Topic(const char *type, const Device &device) const;

    const GatewayConfig &config_;
    const MqttConfig &mqtt_;
    WritePath &writes_;
    mosquitto *client_ = nullptr;
    MqttProtocol protocol_;
    std::vector<Device> devices_;
    std::vector<size_t> deviceOfTag_;
    uint64_t rebirthAlias_ = 0;

    std::atomic<bool> connected_{false};
    std::atomic<bool> birthDue_{false};
    std::atomic<int> subscribeMid_{-1};
    bool loopRunning_ = false;  // supervisor's thread
    bool stopped_ = false;
    bool reportedDown_ = false;
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::chrono::milliseconds attemptBackOff_{0};

    std::mutex mutex_;           // everything below; a leaf lock
    std::vector<TagState> latest_;
    bool nodeBorn_ = false;
    uint8_t seq_ = 0;
    uint8_t bdSeq_ = 0;
};

}  // namespace cnetgw
