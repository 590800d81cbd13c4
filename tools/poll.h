// `cnet poll`: the same read again and again, at a fixed rate, until Ctrl-C
// or a number of rounds; then the counts a poll tool prints.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>

#include "tools/output.h"

namespace cnettool {

struct PollPlan {
    std::chrono::milliseconds interval{1000};  // from the start of one round to the next
    int rounds = 0;                            // 0: until Ctrl-C
};

// Runs `round` (which reads and prints one result) on the plan; a failed
// round is reported on `err` and counted, and the poll goes on.
Output::PollCounts Poll(const PollPlan &plan, const std::function<void(const PollStamp &)> &round, std::ostream &err);

}  // namespace cnettool
