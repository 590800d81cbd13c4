#include "gateway/discovery_announcer.h"

#include "gateway/json_text.h"

namespace cnetgw {
namespace {

std::map<std::string, std::string> ConfigTexts(const GatewayConfig &config)
{
    std::map<std::string, std::string> texts;
    for (const DiscoveryConfig &d : MapDiscovery(config)) texts.emplace(d.topic, JsonText(d.payload));
    return texts;
}

}  // namespace

DiscoveryAnnouncer::DiscoveryAnnouncer(const GatewayConfig &config)
    : prefix_(config.mqtt->discoveryPrefix + "/"),
      wildcard_(DiscoveryWildcard(config)),
      statusTopic_(DiscoveryStatusTopic(config)),
      configs_(ConfigTexts(config))
{
}

std::vector<std::string> DiscoveryAnnouncer::Subscriptions() const { return {wildcard_, statusTopic_}; }

void DiscoveryAnnouncer::Connected(const Publish &publish)
{
    std::lock_guard lock(mutex_);
    for (const auto &[topic, payload] : configs_) publish(topic, payload, true);
}

bool DiscoveryAnnouncer::Message(const std::string &topic, std::string_view payload, bool retained,
                                 const Publish &publish)
{
    if (topic.compare(0, prefix_.size(), prefix_) != 0) return false;
    if (topic == statusTopic_) {
        // Home Assistant (re)started: it forgets what it was not told since.
        if (payload == "online") Connected(publish);
        return true;
    }
    // Only what the broker kept from before counts; an empty one is a removal.
    std::lock_guard lock(mutex_);
    if (retained && !payload.empty() && !configs_.count(topic)) publish(topic, "", true);
    return true;
}

bool DiscoveryAnnouncer::Takes(const GatewayConfig &next) const
{
    return next.mqtt && next.mqtt->homeAssistant && next.mqtt->discoveryPrefix + "/" == prefix_ &&
           DiscoveryWildcard(next) == wildcard_;
}

// The new set is in place before anything is sent, so that the broker's
// echo of a new config is not taken for one left over.
void DiscoveryAnnouncer::TakeMap(const GatewayConfig &next, const Publish &publish)
{
    std::map<std::string, std::string> texts = ConfigTexts(next);
    std::lock_guard lock(mutex_);
    const std::map<std::string, std::string> before = std::exchange(configs_, std::move(texts));
    for (const auto &[topic, payload] : before) {
        if (!configs_.count(topic)) publish(topic, "", true);
    }
    for (const auto &[topic, payload] : configs_) {
        auto was = before.find(topic);
        if (was == before.end() || was->second != payload) publish(topic, payload, true);
    }
}

}  // namespace cnetgw
