#include "gateway/discovery_announcer.h"

#include "gateway/json_text.h"

namespace cnetgw {

DiscoveryAnnouncer::DiscoveryAnnouncer(const GatewayConfig &config)
    : config_(config), configs_(MapDiscovery(config)), prefix_(config.mqtt->discoveryPrefix + "/")
{
    for (const DiscoveryConfig &d : configs_) topics_.insert(d.topic);
}

std::vector<std::string> DiscoveryAnnouncer::Subscriptions() const
{
    return {DiscoveryWildcard(config_), DiscoveryStatusTopic(config_)};
}

void DiscoveryAnnouncer::Connected(const Publish &publish)
{
    for (const DiscoveryConfig &d : configs_) publish(d.topic, JsonText(d.payload), true);
}

bool DiscoveryAnnouncer::Message(const std::string &topic, std::string_view payload, bool retained,
                                 const Publish &publish)
{
    if (topic.compare(0, prefix_.size(), prefix_) != 0) return false;
    if (topic == DiscoveryStatusTopic(config_)) {
        // Home Assistant (re)started: it forgets what it was not told since.
        if (payload == "online") Connected(publish);
        return true;
    }
    // Only what the broker kept from before counts; an empty one is a removal.
    if (retained && !payload.empty() && !topics_.count(topic)) publish(topic, "", true);
    return true;
}

}  // namespace cnetgw
