// Home Assistant discovery on the MQTT sink's client: after every
// (re)connection, the retained config of every tag in the map. The broker
// keeps the record of what was announced: the announcer subscribes to this
// gateway's own configs, and every retained one that the map no longer
// has (a tag removed, or now of another component) is cleared with an
// empty retained message, as Home Assistant takes a removal. When Home
// Assistant says it is online (PREFIX/status), every config goes again.
//
// A reloaded map taken on a kept session sends only the configs that are
// new or read otherwise, and clears the ones the map no longer has: Home
// Assistant sees no entity go and come back for a tag that stayed.
#pragma once

#include <map>
#include <mutex>

#include "gateway/discovery_configs.h"
#include "gateway/mqtt_extension.h"

namespace cnetgw {

class DiscoveryAnnouncer : public MqttExtension {
public:
    explicit DiscoveryAnnouncer(const GatewayConfig &config);

    std::vector<std::string> Subscriptions() const override;
    void Connected(const Publish &publish) override;
    bool Message(const std::string &topic, std::string_view payload, bool retained, const Publish &publish) override;
    bool Takes(const GatewayConfig &next) const override;
    void TakeMap(const GatewayConfig &next, const Publish &publish) override;

private:
    // Its subscriptions are made once a session: a map with another
    // discovery prefix or gateway name is not taken.
    const std::string prefix_, wildcard_, statusTopic_;
    std::mutex mutex_;  // the network thread reads the configs as the supervisor or a reload sends them
    std::map<std::string, std::string> configs_;  // topic: payload text
};

}  // namespace cnetgw
