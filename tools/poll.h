// `cnet poll`: the same read again and again, at a fixed rate, until it is
// stopped (Ctrl-C) or has run its rounds; then the figures a poll tool
// prints.
#pragma once

#include <chrono>
#include <functional>

#include "host/errors.h"
#include "tools/output.h"

namespace cnettool {

// Polls closer together than this are floored to it: a typo such as
// --interval 0 must not flood a line, a terminal or a disk.
inline constexpr std::chrono::milliseconds kShortestInterval{100};

struct PollPlan {
    std::chrono::milliseconds interval{1000};  // from the start of one round to the next
    int rounds = 0;                            // 0: until stopped
};

struct PollRound {
    // Reads and prints one result; throws cnethost::Error when it fails.
    std::function<void(const PollStamp &)> read;
    // Reports a failed round; the poll goes on.
    std::function<void(const PollStamp &, const cnethost::Error &)> failed;
    // True once the poll is to stop; a round cut short by the stop is
    // neither a success nor a failure.
    std::function<bool()> stopped;
};

PollSummary Poll(const PollPlan &plan, const PollRound &round);

}  // namespace cnettool
