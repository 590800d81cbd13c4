// More that rides on the MQTT sink's client (Home Assistant discovery): its
// topics are subscribed with the set topics, it publishes after every
// (re)connection, once the tags have been replayed, and it sees every
// message before the sink does.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
};

}  // namespace cnetgw
