// What a client has seen on its line since it was made: counts of frames,
// time-outs, retries, discarded replies, reconnects, read confirmations
// that disagreed, resynchronising frames, and the response times of the frames answered.
#pragma once

#include <chrono>
#include <cstdint>

namespace cnethost {

struct ClientStats {
    uint64_t frames = 0;                // frames sent, every copy counted
    uint64_t timeouts = 0;              // response windows that ended without a complete reply
    uint64_t retries = 0;               // frames sent again after a time-out or a bad reply
    uint64_t lateRepliesDiscarded = 0;  // replies to sends no longer wanted, and replies nothing was owed for
    uint64_t reconnects = 0;            // links opened again after they failed
    uint64_t confirmMismatches = 0;     // confirm-reads: two readings of one frame that differed
    uint64_t resyncs = 0;               // resynchronising frames sent, every copy counted (also in frames)
    // From the end of a send to the end of the reply it was matched to.
    std::chrono::microseconds responseMin{0};
    std::chrono::microseconds responseMax{0};
    std::chrono::microseconds responseTotal{0};
    uint64_t responses = 0;

    void AddResponse(std::chrono::microseconds time)
    {
        if (responses == 0 || time < responseMin) responseMin = time;
        if (time > responseMax) responseMax = time;
        responseTotal += time;
        ++responses;
    }
};

}  // namespace cnethost
