// What a link worker counts, published under $links/LINK every few seconds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "host/client_stats.h"

namespace cnetgw {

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
