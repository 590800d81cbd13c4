// What the gateway says as a Sparkplug B Edge Node, without the broker: the
// births, data and deaths of the node and its devices (one per station,
// LINK-STATION), made from the tags' latest states.
//
// Aliases: the tags 1..N in map order, then each device's Write Result,
// then the node's own metrics; unique over the node. Node Control/Rebirth
// goes by name only. A reloaded map keeps the aliases of what it keeps and
// gives every other metric one that no metric of this node has had, so
// that a host's command by an alias from before names nothing rather than
// another metric. Data go by exception: a metric is in a DDATA only
// when its value or quality differs from what the host was last told, by
// alias and without a datatype; its Quality property (192 good, 500 stale,
// 0 bad) comes in the births and whenever it changes.
//
// A device is born once its station has answered and every one of its tags
// has been read or has failed; it dies when all its tags are bad (the
// station failed), and is born again when it answers again.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gateway/link_counters.h"
#include "gateway/map_change.h"
#include "gateway/sparkplug_metrics.h"

namespace cnetgw {

class SparkplugNode {
public:
    struct Message {
        std::string topic;
        std::string device;  // empty for the node's messages
        spb::Payload payload;
    };

    // What a reloaded map makes the node say (TakeMap).
    struct Reload {
        std::vector<Message> messages;  // DDEATHs, then DBIRTHs
        bool rebirth = false;           // the node's own metrics changed: Births again
        size_t reborn = 0, gone = 0;    // devices born again, devices gone
    };

    // `store`: the node reports its store-and-forward counters.
    SparkplugNode(const GatewayConfig &config, bool store);

    // Goes on with the map `next` (`change` from this one's), which must
    // outlive the node or its next TakeMap: the tags it keeps keep their
    // value and what the host was told of them; a born device whose
    // metrics changed, or that is gone, dies, and one that can be born
    // again at once is. When the node's own metrics changed (a link came
    // or went) and it is born, `rebirth`: the caller says Births again.
    Reload TakeMap(const GatewayConfig &next, const MapChange &change, uint64_t now);

    static std::string DeviceId(const LinkConfig &link, uint8_t station);
    std::string Topic(const char *type) const;
    std::string Topic(const char *type, const std::string &device) const;

    // A tag's latest state; what changed is said by the next Changes.
    void Take(size_t tag, const TagState &state);
    void TakeCounters(size_t link, const LinkCounters &counters);
    void TakeStoreCounters(uint64_t queued, uint64_t dropped);

    // NBIRTH, then the DBIRTH of every device ready to be born. The node is
    // then born; what the host is told starts from here.
    std::vector<Message> Births(uint8_t bdSeq, uint64_t now);
    // The node and its devices are dead (the session ended).
    void Died();
    bool Born() const { return born_; }

    // For the devices of `tags`: their DDEATH, DBIRTH or DDATA of what
    // changed, when the node is born and a host takes them live;
    // otherwise (`live` false) one DDATA payload per device with what
    // changed, its metrics by name, to be stored and sent later.
    std::vector<Message> Changes(const std::vector<size_t> &tags, bool live, uint64_t now);
    // Every device with a change not yet said.
    std::vector<size_t> Pending() const;
    // NDATA of the node metrics that changed (born node only).
    std::optional<Message> NodeChanges(uint64_t now);

    // A stored DDATA as it is sent again: by alias, is_historical. Nothing
    // when the device or all of its metrics left the map.
    std::optional<Message> Historical(const std::string &device, const std::string &payload, size_t &droppedMetrics) const;

    // A DCMD's metric: the tag it names (by name or alias) on the device.
    std::optional<size_t> DeviceIndex(const std::string &device) const;
    std::optional<size_t> TagOf(size_t device, const spb::Payload::Metric &metric) const;
    uint64_t TagAlias(size_t tag) const { return tagAlias_.at(tag); }
    const std::string &DeviceName(size_t device) const { return devices_[device].id; }
    // The device's Write Result in a DDATA; when it is not born (or the
    // host not `live`), nothing: the text goes in its next DBIRTH.
    std::optional<Message> WriteResult(size_t device, const std::string &text, uint64_t now, bool live);
    size_t DeviceOfTag(size_t tag) const { return deviceOfTag_[tag]; }

private:
    struct Device {
        std::string id;
        std::vector<size_t> tags;
        uint64_t resultAlias = 0;
        bool born = false;
        std::string unbornResult;  // a write's outcome while unborn: in the next DBIRTH
    };
    struct Said {              // what the host was last told of a tag
        Json value;
        Quality quality = Quality::Bad;
        bool any = false;
    };
    struct NodeMetric {
        std::string name;
        spb::DataType type;
        uint64_t alias;
        Json value;
        Json said;
    };

    bool KeepsMetrics(const Device &before, const SparkplugNode &after, const Device &now,
                      const MapChange &change) const;
    bool Alive(const Device &device) const;
    bool AllKnown(const Device &device) const;
    void AddTagMetric(spb::Payload &payload, size_t tag, bool birth);
    bool AddChange(spb::Payload &payload, size_t tag, bool byName);
    Message DeviceBirth(size_t device, uint64_t now);
    void SetNode(const std::string &name, const Json &value);

    const GatewayConfig *config_;
    const MqttConfig *mqtt_;
    bool store_;
    std::vector<Device> devices_;
    std::vector<size_t> deviceOfTag_;
    std::vector<TagState> latest_;
    std::vector<Said> said_;
    std::vector<bool> dirty_;
    std::vector<uint64_t> tagAlias_;
    uint64_t nextAlias_ = 1;  // no metric of the node has had it
    std::vector<NodeMetric> node_;
    std::map<std::string, size_t> nodeIndex_;
    bool born_ = false;
};

}  // namespace cnetgw
