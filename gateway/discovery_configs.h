// Home Assistant MQTT discovery: for each tag, the retained config message
// that makes it an entity of its station's device, over the gateway's JSON
// topics:
//   PREFIX/COMPONENT/NODE/OBJECT/config
// COMPONENT by type and writability: bits are binary_sensor (switch when
// writable), str and hex tags text sensors (text when writable), numbers
// sensor (number); NODE is the gateway's name and OBJECT the tag's, each
// made of [A-Za-z0-9_-]. The entity is available while $status says online
// and the tag is not bad. Each station's device is via the gateway's own
// device, whose entities are the links' diagnostics (from $links/LINK).
#pragma once

#include <string>
#include <vector>

#include "gateway/config.h"
#include "gateway/tag_value.h"

namespace cnetgw {

struct DiscoveryConfig {
    std::string component;  // sensor, binary_sensor, number, switch, text
    std::string topic;      // PREFIX/COMPONENT/NODE/OBJECT/config
    Json payload;
};

DiscoveryConfig TagDiscovery(const GatewayConfig &config, const TagConfig &tag);
// The gateway device's entities for one link: up, and its counters.
std::vector<DiscoveryConfig> LinkDiscovery(const GatewayConfig &config, const LinkConfig &link);
// Every tag's, then every link's.
std::vector<DiscoveryConfig> MapDiscovery(const GatewayConfig &config);

// The subscription that brings back every config this gateway announced.
std::string DiscoveryWildcard(const GatewayConfig &config);
// Where Home Assistant says it has started ("online"): configs go again.
std::string DiscoveryStatusTopic(const GatewayConfig &config);

// A name as a discovery topic level: every character outside
// [A-Za-z0-9_-] becomes '_'.
std::string DiscoveryId(const std::string &name);

// The shortest decimal text of `v` rounded to `decimals` places, as a JSON
// number: -3276.8, not -3276.8000000000002.
Json DecimalNumber(double v, int decimals);

}  // namespace cnetgw
