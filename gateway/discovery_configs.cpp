/*
 * Turns the gateway's configuration into Home Assistant entities, one topic and JSON payload for
 * each tag and for each link diagnostic. A tag's component is chosen first, because its topic and
 * many of its payload keys depend on it; links go through a shared builder with fixed components.
 * Nothing is kept between calls, so the announcer can compare the payload texts of two maps to see
 * what changed. Topics, unique ids and the cleanup wildcard pass names through the same id
 * function and so agree. Building topics reads config.mqtt, which must be set.
 */
#include "gateway/discovery_configs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gateway/tag_types.h"

namespace cnetgw {
namespace {

using cnethost::ValueType;

// Text tags (str, hex, enumerations) Home Assistant shows as they are.
bool Textual(const TagConfig &tag) { return TextTag(tag); }

std::string Component(const TagConfig &tag)
{
    // The order matters: bits and enumerations are settled before the numeric or text format is
    // asked for its writable component.
    if (tag.Boolean()) return tag.writable ? "switch" : "binary_sensor";
    if (tag.Enumerated()) return tag.writable ? "select" : "sensor";
    return tag.writable ? std::string(GatewayTraits(tag.format.type).writableComponent) : "sensor";
}

// Decimal places of a step: 0.1 has 1, 0.25 has 2, 5 has none.
int Decimals(double step)
{
    // Takes the first power of ten that makes the step whole: 0.25 gives 0.25, 2.5, then 25, so 2.
    // The tolerance absorbs binary rounding in the product.
    for (int d = 0; d < 6; ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled)) return d;
    }
    // Finer steps are cut off at six places.
    return 6;
}

void AddNumberRange(Json &p, const TagConfig &tag)
{
    auto [lo, hi] = TagRange(tag);
    // An integer tag moves by one raw count, so its step is the scale without its sign: -0.5 gives
    // 0.5. The floor of 0.001 keeps a tiny or zero scale from giving a step of 0; other types use
    // 0.001 itself.
    const double step = cnethost::IsInteger(tag.format.type) ? std::max(std::fabs(tag.scale), 0.001) : 0.001;
    const int decimals = Decimals(step);
    p["min"] = DecimalNumber(lo, decimals);
    p["max"] = DecimalNumber(hi, decimals);
    p["step"] = DecimalNumber(step, decimals);
    p["mode"] = "box";
}

Json Availability(const GatewayConfig &config)
{
    return {{"topic", config.baseTopic + "/$status"}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}

std::string GatewayDeviceId(const GatewayConfig &config) { return "cnet_" + DiscoveryId(config.name); }

Json GatewayDevice(const GatewayConfig &config)
{
    return {{"identifiers", Json::array({GatewayDeviceId(config)})}, {"name", config.name}, {"model", "cnet-gateway"}};
}

// The keys the map may set on the entity, where its component takes them.
void AddMapKeys(Json &p, const TagConfig &tag, const std::string &component)
{
    if (!tag.deviceClass.empty() && component != "text") p["device_class"] = tag.deviceClass;
    // Text has no state class, as Home Assistant keeps statistics of numbers only.
    if (component == "sensor" && !Textual(tag)) p["state_class"] = tag.stateClass.empty() ? "measurement" : tag.stateClass;
    if (!tag.entityCategory.empty()) p["entity_category"] = tag.entityCategory;
}

}  // namespace

Json DecimalNumber(double v, int decimals)
{
    if (!std::isfinite(v)) return v;
    const double power = std::pow(10.0, decimals);
    // With one decimal, -3276.8000000000002 becomes -32768 units, and dividing by 10 gives
    // -3276.8.
    const double units = std::round(v * power);
    // One division of a whole number: the double nearest the decimal.
    if (std::fabs(units) < 9e15) return units / power;
    // Near 2^53 a double no longer holds every whole number, so larger values go unrounded.
    return v;
}

std::string DiscoveryId(const std::string &name)
{
    std::string id = name;
    // Works on bytes, so a UTF-8 letter of two bytes becomes two underscores.
    for (char &c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) c = '_';
    }
    return id;
}

std::string DiscoveryWildcard(const GatewayConfig &config)
{
    // The two pluses stand for component and object. The levels must match the topics built below,
    // or the announcer would not receive its old configs to clear them.
    return config.mqtt->discoveryPrefix + "/+/" + DiscoveryId(config.name) + "/+/config";
}

std::string DiscoveryStatusTopic(const GatewayConfig &config) { return config.mqtt->discoveryPrefix + "/status"; }

DiscoveryConfig TagDiscovery(const GatewayConfig &config, const TagConfig &tag)
{
    const std::string node = DiscoveryId(config.name), object = DiscoveryId(tag.name);
    // The state topic keeps the tag's name as written; only the discovery ids use the cleaned
    // form.
    const std::string state = config.baseTopic + "/" + tag.name;
    DiscoveryConfig d;
    d.component = Component(tag);
    d.topic = config.mqtt->discoveryPrefix + "/" + d.component + "/" + node + "/" + object + "/config";
    Json &p = d.payload;
    p["name"] = tag.name;
    p["unique_id"] = "cnet_" + node + "_" + object;
    p["state_topic"] = state;
    // A bit's value is a JSON boolean; the components compare text, and a
    // switch sends Home Assistant's own ON and OFF, which the gateway takes.
    p["value_template"] = tag.Boolean() ? "{{ 'ON' if value_json.value else 'OFF' }}" : "{{ value_json.value }}";
    if (tag.writable) p["command_topic"] = state + "/set";
    if (!tag.unit.empty() && !tag.Boolean() && !Textual(tag)) p["unit_of_measurement"] = tag.unit;
    // Must come before the enumeration branch, which replaces a device class from the map with
    // "enum" on a sensor.
    AddMapKeys(p, tag, d.component);
    if (tag.Enumerated()) {
        // The names in the order of their numbers; a select sends the one
        // chosen as a plain payload, which the gateway takes as a name.
        if (d.component == "sensor") p["device_class"] = "enum";
        Json options = Json::array();
        for (const auto &[number, name] : tag.values) options.push_back(name);
        p["options"] = std::move(options);
    }
    if (d.component == "number") AddNumberRange(p, tag);
    if (d.component == "text") {
        // The gateway takes the text as it is sent: "0042" and "true" too.
        p["min"] = 0;
        p["max"] = tag.format.type == ValueType::Hex ? 6 : tag.length;  // "0x1A2B"
    }
    // Both entries must say online, since the mode is "all": the gateway's status and the tag's
    // own quality, where anything but "bad" counts as online.
    p["availability"] = Json::array(
        {Availability(config),
         {{"topic", state}, {"value_template", "{{ 'offline' if value_json.quality == 'bad' else 'online' }}"}}});
    p["availability_mode"] = "all";
    p["qos"] = config.mqtt->qos;
    const LinkConfig &link = config.links.at(tag.linkIndex);
    // The link is part of the identifier, so station 3 on two links makes two devices, while tags
    // of one station on one link share a device.
    p["device"] = {{"identifiers", Json::array({"cnet_" + node + "_" + DiscoveryId(link.name) + "_" +
                                                std::to_string(tag.station)})},
                   {"name", config.name + " " + link.name + " station " + std::to_string(tag.station)},
                   {"model", "Cnet station"},
                   {"via_device", GatewayDeviceId(config)}};
    p["origin"] = {{"name", "cnet-gateway"}};
    return d;
}

std::vector<DiscoveryConfig> LinkDiscovery(const GatewayConfig &config, const LinkConfig &link)
{
    const std::string node = DiscoveryId(config.name), linkId = DiscoveryId(link.name);
    const std::string state = config.baseTopic + "/$links/" + link.name;
    std::vector<DiscoveryConfig> configs;
    auto add = [&](const std::string &component, const std::string &counter, Json extra) {
        DiscoveryConfig d;
        d.component = component;
        // A link "COM 1" and counter "polls" give "link-COM_1-polls".
        const std::string object = "link-" + linkId + "-" + counter;
        d.topic = config.mqtt->discoveryPrefix + "/" + component + "/" + node + "/" + object + "/config";
        Json &p = d.payload;
        p["name"] = "link " + link.name + " " + counter;
        p["unique_id"] = "cnet_" + node + "_" + object;
        p["state_topic"] = state;
        p["entity_category"] = "diagnostic";
        // Merged here, the extra keys can replace those set above, but not those set below.
        p.update(extra);
        p["availability"] = Json::array({Availability(config)});
        p["qos"] = config.mqtt->qos;
        p["device"] = GatewayDevice(config);
        p["origin"] = {{"name", "cnet-gateway"}};
        configs.push_back(std::move(d));
    };
    add("binary_sensor", "up",
        {{"device_class", "connectivity"}, {"value_template", "{{ 'ON' if value_json.up else 'OFF' }}"}});
    for (const char *counter : {"polls", "failures", "timeouts", "retries", "reconnects", "writes", "write_failures"}) {
        // The counter's name is also the field read from the link's JSON, so renaming one changes
        // the entity's unique id too.
        add("sensor", counter,
            {{"state_class", "total_increasing"}, {"value_template", std::string("{{ value_json.") + counter + " }}"}});
    }
    // The average may be absent from the link's JSON; the template then yields none instead of
    // failing on a missing field.
    add("sensor", "response",
        {{"state_class", "measurement"},
         {"device_class", "duration"},
         {"unit_of_measurement", "ms"},
         {"value_template", "{{ value_json.response_ms.avg if value_json.response_ms is defined else none }}"}});
    return configs;
}

std::vector<DiscoveryConfig> MapDiscovery(const GatewayConfig &config)
{
    std::vector<DiscoveryConfig> all;
    // Tags come first, and the announcer keeps the first payload for a topic.
    for (const TagConfig &tag : config.tags) all.push_back(TagDiscovery(config, tag));
    for (const LinkConfig &link : config.links) {
        for (DiscoveryConfig &d : LinkDiscovery(config, link)) all.push_back(std::move(d));
    }
    return all;
}

}  // namespace cnetgw
