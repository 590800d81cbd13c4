#include "gateway/discovery_configs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cnetgw {
namespace {

using cnethost::ValueType;

std::string Component(const TagConfig &tag)
{
    if (tag.isBit) return tag.writable ? "switch" : "binary_sensor";
    if (tag.format.type == ValueType::Str) return tag.writable ? "text" : "sensor";
    return tag.writable ? "number" : "sensor";
}

bool IntegerType(ValueType type) { return type != ValueType::F32 && type != ValueType::F64; }

// Rounded to the step, so that the bounds show no float noise (3276.7000000000003).
double OnStep(double v, double step)
{
    return step >= 1 ? v : std::round(v / step) * step;
}

void AddNumberRange(Json &p, const TagConfig &tag)
{
    auto [lo, hi] = TagRange(tag);
    const double step = IntegerType(tag.format.type) ? std::max(std::fabs(tag.scale), 0.001) : 0.001;
    p["min"] = OnStep(lo, step);
    p["max"] = OnStep(hi, step);
    p["step"] = step;
    p["mode"] = "box";
}

}  // namespace

std::string DiscoveryId(const std::string &name)
{
    std::string id = name;
    for (char &c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) c = '_';
    }
    return id;
}

std::string DiscoveryWildcard(const GatewayConfig &config)
{
    return config.mqtt->discoveryPrefix + "/+/" + DiscoveryId(config.name) + "/+/config";
}

DiscoveryConfig TagDiscovery(const GatewayConfig &config, const TagConfig &tag)
{
    const std::string node = DiscoveryId(config.name), object = DiscoveryId(tag.name);
    const std::string state = config.baseTopic + "/" + tag.name;
    DiscoveryConfig d;
    d.component = Component(tag);
    d.topic = config.mqtt->discoveryPrefix + "/" + d.component + "/" + node + "/" + object + "/config";
    Json &p = d.payload;
    p["name"] = tag.name;
    p["unique_id"] = "cnet_" + node + "_" + object;
    p["state_topic"] = state;
    if (tag.isBit) {
        // The value is a JSON boolean; the component compares text.
        p["value_template"] = "{{ 'ON' if value_json.value else 'OFF' }}";
        if (tag.writable) {
            p["payload_on"] = "true";
            p["payload_off"] = "false";
            p["state_on"] = "ON";
            p["state_off"] = "OFF";
        }
    } else {
        p["value_template"] = "{{ value_json.value }}";
    }
    if (tag.writable) p["command_topic"] = state + "/set";
    if (!tag.unit.empty() && !tag.isBit && tag.format.type != ValueType::Str) p["unit_of_measurement"] = tag.unit;
    if (d.component == "sensor" && tag.format.type != ValueType::Str) p["state_class"] = "measurement";
    if (d.component == "number") AddNumberRange(p, tag);
    if (d.component == "text") {
        p["min"] = 0;
        p["max"] = tag.length;
    }
    p["availability"] = Json::array(
        {{{"topic", config.baseTopic + "/$status"}, {"payload_available", "online"}, {"payload_not_available", "offline"}},
         {{"topic", state}, {"value_template", "{{ 'offline' if value_json.quality == 'bad' else 'online' }}"}}});
    p["availability_mode"] = "all";
    p["qos"] = config.mqtt->qos;
    const LinkConfig &link = config.links.at(tag.linkIndex);
    p["device"] = {{"identifiers", Json::array({"cnet_" + node + "_" + DiscoveryId(link.name) + "_" +
                                                std::to_string(tag.station)})},
                   {"name", config.name + " " + link.name + " station " + std::to_string(tag.station)},
                   {"model", "Cnet station"}};
    p["origin"] = {{"name", "cnet-gateway"}};
    return d;
}

std::vector<DiscoveryConfig> MapDiscovery(const GatewayConfig &config)
{
    std::vector<DiscoveryConfig> all;
    for (const TagConfig &tag : config.tags) all.push_back(TagDiscovery(config, tag));
    return all;
}

}  // namespace cnetgw
