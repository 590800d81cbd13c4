// Who asked for a write, as the write log records it: the surface it came
// in on and what that surface knows of the asker. Every surface that hands
// a write to the write path fills one in.
#pragma once

#include <string>

namespace cnetgw {

struct WriteOrigin {
    std::string surface{};  // "mqtt", "sparkplug", "page", "modbus", ...
    std::string user{};     // a signed-in page user, an MQTT client id, a Sparkplug host; empty when unknown
    std::string address{};  // the asker's network address, when the surface sees it
};

}  // namespace cnetgw
