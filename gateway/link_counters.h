// What a link worker counts, published under $links/LINK every few seconds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/client_stats.h"

namespace cnetgw {

// A station as its link's worker last found it: not polled yet, answering,
// or failing (no reply, or one that is not an answer, or its link down)
// since `since`, for the reason `lastError` (kept once it answers again).
struct StationCounters {
    enum class State { Unpolled, Answering, Failing };
    uint8_t station = 0;
    State state = State::Unpolled;
    std::chrono::system_clock::time_point since{};  // when it started failing
    std::string lastError{};
};

inline const char *StationStateName(StationCounters::State state)
{
    switch (state) {
    case StationCounters::State::Answering: return "answering";
    case StationCounters::State::Failing: return "failing";
    case StationCounters::State::Unpolled: break;
    }
    return "unpolled";
}

struct LinkCounters {
    uint64_t polls = 0;       // read operations done
    uint64_t rounds = 0;      // rounds of a scan group done, whole or not
    std::chrono::microseconds turnaround{0};  // what the frame plan assumes now
    uint64_t failures = 0;    // read operations failed
    uint64_t writes = 0;
    uint64_t writeFailures = 0;
    uint64_t reconnects = 0;  // the link opened again after it was lost
    uint64_t frames = 0;      // frames sent, every copy counted
    uint64_t timeouts = 0;
    uint64_t retries = 0;
    uint64_t lateReplies = 0;        // replies discarded as late or unasked for
    uint64_t confirmMismatches = 0;  // confirm_reads: two readings that differed
    uint64_t resyncs = 0;            // resynchronising frames sent after owed replies were given up
    uint64_t responses = 0;   // replies received
    uint64_t publishFailures = 0;  // publications of its tags a sink failed (and skipped)
    std::chrono::microseconds responseMin{0}, responseMax{0}, responseTotal{0};
    std::array<uint64_t, cnethost::kResponseBucketsMs.size()> responsesWithin{};  // cumulative, per bucket
    uint64_t writesQueued = 0;  // waiting for the worker now
    bool linkUp = false;
    std::string linkError{};  // why it went down, or could not be opened; kept once up again
    std::chrono::system_clock::time_point downSince{};  // when it went down (or first failed to open)
    std::vector<StationCounters> stations{};  // in the map's order

    void AddResponse(std::chrono::microseconds t)
    {
        if (responses == 0 || t < responseMin) responseMin = t;
        if (t > responseMax) responseMax = t;
        responseTotal += t;
        ++responses;
        for (size_t i = 0; i < cnethost::kResponseBucketsMs.size(); ++i) {
            if (t <= std::chrono::milliseconds(cnethost::kResponseBucketsMs[i])) ++responsesWithin[i];
        }
    }
};

}  // namespace cnetgw
