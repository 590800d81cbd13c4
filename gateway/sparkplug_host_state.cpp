/*
 * Parses a host's state message and decides by its timestamp whether it counts.
 */
#include "gateway/sparkplug_host_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace cnetgw {

std::optional<HostState> ParseHostState(std::string_view payload)
{
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is no object.
    const auto json = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto online = json.find("online");
    const auto timestamp = json.find("timestamp");
    if (online == json.end() || !online->is_boolean()) return std::nullopt;
    if (timestamp == json.end() || !timestamp->is_number_unsigned()) return std::nullopt;
    return HostState{online->get<bool>(), timestamp->get<uint64_t>()};
}

PrimaryHostWatch::Verdict PrimaryHostWatch::Take(const HostState &state)
{
    if (state.online) {
        if (lastSeen_ && state.timestamp < *lastSeen_) return Verdict::Ignored;
        lastSeen_ = lastOnline_ = state.timestamp;
        online_ = true;
        return Verdict::Online;
    }
    // Measured against the last online, not the last seen. After online 100 and offline 200, an
    // offline 150 still counts, while an online 150 is ignored. Equal timestamps count.
    if (lastOnline_ && state.timestamp < *lastOnline_) return Verdict::Ignored;
    lastSeen_ = std::max(lastSeen_.value_or(0), state.timestamp);
    online_ = false;
    return Verdict::Offline;
}

}  // namespace cnetgw
