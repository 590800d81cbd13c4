// A Sparkplug primary host's state, as it publishes it retained on
// spBv1.0/STATE/HOST_ID: {"online": true|false, "timestamp": MS}. An edge
// node births only while its primary host is online, and leaves the
// session when the host goes offline. Messages may arrive out of order
// (a retained one replayed after a newer one): a state older than the
// last one that counted is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cnetgw {

struct HostState {
    bool online = false;
    uint64_t timestamp = 0;  // ms since the epoch, the host's clock
};

// Nothing for a payload that is not such a JSON object.
std::optional<HostState> ParseHostState(std::string_view payload);

class PrimaryHostWatch {
public:
    enum class Verdict { Online, Offline, Ignored };

    // Online: a state online not older than the last one seen. Offline: a
    // state offline not older than the last online one.
    Verdict Take(const HostState &state);
    // Online in this session: a new session waits for a state of its own.
    bool Online() const { return online_; }
    void SessionEnded() { online_ = false; }

private:
    std::optional<uint64_t> lastSeen_, lastOnline_;
    bool online_ = false;
};

}  // namespace cnetgw
