/*
 * Repeats one read at a fixed rate and tallies how each round ended. Poll times the read callback,
 * counts it as success, time-out or other error, then waits for the next due time. The frame,
 * retry and link counters of the summary are left at zero here.
 */
#include "tools/poll.h"

#include <algorithm>
#include <thread>

namespace cnettool {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Sleeps in short steps, so that a stop ends the wait promptly.
void SleepUnlessStopped(SteadyClock::time_point until, const std::function<bool()> &stopped)
{
    constexpr auto kStep = std::chrono::milliseconds(20);
    while (!stopped() && SteadyClock::now() < until) {
        std::this_thread::sleep_until(std::min(until, SteadyClock::now() + kStep));
    }
}

void AddResponse(PollSummary &summary, std::chrono::microseconds took)
{
    // The first success sets fastest outright, since the initial 0 would win every later min. This
    // tests ok, so ok is raised last.
    summary.fastest = summary.ok == 0 ? took : std::min(summary.fastest, took);
    summary.slowest = std::max(summary.slowest, took);
    summary.total += took;
    ++summary.ok;
}

}  // namespace

PollSummary Poll(const PollPlan &plan, const PollRound &round)
{
    PollSummary summary;
    const auto interval = std::max(plan.interval, kShortestInterval);
    auto next = SteadyClock::now();
    for (int n = 1; !round.stopped() && (plan.rounds == 0 || n <= plan.rounds); ++n) {
        const PollStamp stamp{n, std::chrono::system_clock::now()};
        const auto start = SteadyClock::now();
        try {
            round.read(stamp);
            ++summary.polls;
            AddResponse(summary, std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start));
        } catch (const cnethost::Error &e) {
            // Leaves before any count is raised, so an interrupted read does not alter
            // LossPercent.
            if (round.stopped()) break;
            ++summary.polls;
            ++(dynamic_cast<const cnethost::TimeoutError *>(&e) ? summary.timedOut : summary.errors);
            round.failed(stamp, e);
        }
        if (plan.rounds != 0 && n == plan.rounds) break;
        // Counting from the previous due time keeps read time out of the period. After an overrun
        // the next round starts at once and missed rounds are dropped: due at 0 with a 1000 ms
        // interval, a read ending at 2300 gives 2300, not 1000.
        next = std::max(next + interval, SteadyClock::now());
        SleepUnlessStopped(next, round.stopped);
    }
    return summary;
}

}  // namespace cnettool
