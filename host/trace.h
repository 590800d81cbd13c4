// The trace hook: every frame sent and every reply received, bytes thrown
// away, and what the transaction decided (time-outs, retries, giving up on
// late replies, reconnects, resynchronising), each with the time it happened.
//
// Every send has a number (#1, #2, ... for the life of the client). The
// line answers in order, so each reply is matched to the oldest send not yet
// answered; the event of a reply names the send it was matched to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace cnethost {

enum class TraceDirection {
    Sent,       // a request frame, as put on the line; `send` is its number
    Received,   // a reply taken as the answer to send `send` (or the part of one that came)
    Discarded,  // bytes thrown away: a reply to send `send` no longer wanted, or (send 0) noise
                // and replies nothing was owed for; `note` says which
    Timeout,    // send `send` had no complete reply within the time-outs
    Retry,      // send `send` is a further try of the same frame
    GaveUp,     // the late limit passed: the sends in `note` are no longer owed a reply
    Reconnect,  // the link failed and is opened again; `note` says how it went
    Resync,     // out of step after giving up: send `send` is a resynchronising frame, or
                // (when its reply came) the line is in step again; `note` says which
};

struct TraceEvent {
    TraceDirection direction;
    std::chrono::system_clock::time_point time;
    std::span<const uint8_t> bytes;  // valid during the call only; empty for the events without bytes
    uint64_t send = 0;
    std::string_view note;  // valid during the call only
};

using TraceHook = std::function<void(const TraceEvent &)>;

}  // namespace cnethost
