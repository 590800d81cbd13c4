// What a client has seen on its line since it was made: counts of frames,
// time-outs, retries, discarded replies, reconnects, read confirmations
// that disagreed, resynchronising frames, and the response times of the frames answered.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace cnethost {

// Upper bounds of the response-time buckets, in milliseconds: a line at
// 9600 baud answers a short frame in a few ms and a long one in hundreds.
inline constexpr std::array<int, 12> kResponseBucketsMs{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};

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
    // Responses at or under each of kResponseBucketsMs (a histogram's
    // cumulative counts; `responses` is the whole).
    std::array<uint64_t, kResponseBucketsMs.size()> responsesWithin{};

    void AddResponse(std::chrono::microseconds time)
    {
        if (responses == 0 || time < responseMin) responseMin = time;
        if (time > responseMax) responseMax = time;
        responseTotal += time;
        ++responses;
        for (size_t i = 0; i < kResponseBucketsMs.size(); ++i) {
            if (time <= std::chrono::milliseconds(kResponseBucketsMs[i])) ++responsesWithin[i];
        }
    }
};

}  // namespace cnethost
