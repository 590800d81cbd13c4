// Home Assistant discovery on the MQTT sink's client: after every
// (re)connection, the retained config of every tag in the map. The broker
// keeps the record of what was announced: the announcer subscribes to this
// gateway's own configs, and every retained one that the map no longer
// has (a tag removed, or now of another component) is cleared with an
// empty retained message, as Home Assistant takes a removal. When Home
// Assistant says it is online (PREFIX/status), every config goes again.
#pragma once

#include <set>

#include "gateway/discovery_configs.h"
#include "gateway/mqtt_extension.h"

namespace cnetgw {

class DiscoveryAnnouncer : public MqttExtension {
public:
    explicit DiscoveryAnnouncer(const GatewayConfig &config);

    std::vector<std::string> Subscriptions() const override;
    void Connected(const Publish &publish) override;
    bool Message(const std::string &topic, std::string_view payload, bool retained, const Publish &publish) override;

private:
    const GatewayConfig &config_;
    std::vector<DiscoveryConfig> configs_;
    std::set<std::string> topics_;
    std::string prefix_;
};

}  // namespace cnetgw
