// The trace hook: every frame sent and every reply received (and any stale
// bytes thrown away before a send), with the time it happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace cnethost {

enum class TraceDirection {
    Sent,       // a request frame, as put on the line
    Received,   // a reply, or the part of one that came before a time-out
    Discarded,  // bytes that were waiting before a send, or came after a time-out
};

struct TraceEvent {
    TraceDirection direction;
    std::chrono::system_clock::time_point time;
    std::span<const uint8_t> bytes;  // valid during the call only
};

using TraceHook = std::function<void(const TraceEvent &)>;

}  // namespace cnethost
