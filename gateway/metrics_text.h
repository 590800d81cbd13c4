// The gateway's state in the Prometheus text format (version 0.0.4), as the
// page's server serves it at /metrics: per link its counters and a
// response-time histogram, the tags by quality, the writes by surface and
// result, the MQTT connection and the write queues. Every name starts with
// cnet_; counters end in _total.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cnetgw {

class Gateway;

struct MetricsSource {
    const Gateway *gateway = nullptr;
    // Whether the MQTT session is up; empty when there is no MQTT.
    std::function<std::optional<bool>()> mqttConnected{};
};

std::string MetricsText(const MetricsSource &source);

// A label's value as the text format quotes it.
std::string MetricsLabel(const std::string &value);

}  // namespace cnetgw
