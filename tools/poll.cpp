#include "tools/poll.h"

#include <atomic>
#include <csignal>
#include <thread>

#include "host/errors.h"

namespace cnettool {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted = true; }

// Ctrl-C ends the poll after the round in progress, so the counts are
// still printed (and the simulator's memory still saved).
class InterruptCatcher {
public:
    InterruptCatcher()
    {
        interrupted = false;
        previousInt_ = std::signal(SIGINT, OnInterrupt);
        previousTerm_ = std::signal(SIGTERM, OnInterrupt);
    }
    ~InterruptCatcher()
    {
        std::signal(SIGINT, previousInt_);
        std::signal(SIGTERM, previousTerm_);
    }
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;

private:
    void (*previousInt_)(int);
    void (*previousTerm_)(int);
};

void SleepUnlessInterrupted(std::chrono::steady_clock::time_point until)
{
    constexpr auto kStep = std::chrono::milliseconds(20);
    while (!interrupted && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + kStep));
    }
}

}  // namespace

Output::PollCounts Poll(const PollPlan &plan, const std::function<void(const PollStamp &)> &round, std::ostream &err)
{
    InterruptCatcher catcher;
    Output::PollCounts counts;
    auto next = std::chrono::steady_clock::now();
    for (int n = 1; !interrupted && (plan.rounds == 0 || n <= plan.rounds); ++n) {
        ++counts.sent;
        try {
            round({n, std::chrono::system_clock::now()});
            ++counts.ok;
        } catch (const cnethost::TimeoutError &e) {
            ++counts.timeouts;
            err << "cnet: poll " << n << ": " << e.what() << "\n";
        } catch (const cnethost::Error &e) {
            ++counts.errors;
            err << "cnet: poll " << n << ": " << e.what() << "\n";
        }
        if (plan.rounds != 0 && n == plan.rounds) break;
        next = std::max(next + plan.interval, std::chrono::steady_clock::now());
        SleepUnlessInterrupted(next);
    }
    return counts;
}

}  // namespace cnettool
