// More that rides on the MQTT sink's client (Home Assistant discovery): its
// topics are subscribed with the set topics, it publishes after every
// (re)connection, once the tags have been replayed, it sees every message
// before the sink does, and it goes on with a reloaded map the sink takes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/config.h"

namespace cnetgw {

class MqttExtension {
public:
    using Publish = std::function<void(const std::string &topic, const std::string &payload, bool retain)>;

    virtual ~MqttExtension() = default;
    virtual std::vector<std::string> Subscriptions() const = 0;
    // From the supervisor's thread.
    virtual void Connected(const Publish &publish) = 0;
    // From the network thread. True: the message was the extension's.
    virtual bool Message(const std::string &topic, std::string_view payload, bool retained,
                         const Publish &publish) = 0;
    // Whether a reloaded map can go on this session as it is subscribed.
    virtual bool Takes(const GatewayConfig &next) const = 0;
    // A reloaded map, from the reload's thread while the network thread
    // runs: what the session already carries is not sent again.
    virtual void TakeMap(const GatewayConfig &next, const Publish &publish) = 0;
};

}  // namespace cnetgw
