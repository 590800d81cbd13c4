// The simulator answers each request with emissions, each one `delay` after
// the previous. The line carries one answer at a time, as a PLC sends them:
// an answer's first emission is due its delay after the request arrived or
// after the previous answer went out, whichever is later. Emissions wait in
// line order with their due times and are handed out as they fall due, so a
// slow or late answer behaves as it would on a line: it is not there before
// its time, and it is still there after a time-out.

#include "host/sim_link.h"

#include <algorithm>
#include <deque>
#include <thread>

namespace cnethost {
namespace {

class SimLink : public Link {
public:
    SimLink(std::shared_ptr<cnetsim::Simulator> simulator, SimClock clock)
        : simulator_(std::move(simulator)), virtual_(clock == SimClock::Virtual)
    {
    }

    void Send(std::span<const uint8_t> bytes) override
    {
        const Clock::time_point now = Now();
        Clock::time_point due = std::max(now, lastDue_);
        for (cnetsim::Emission &emission : simulator_->Receive(bytes, now)) {
            due += std::chrono::duration_cast<Clock::duration>(emission.delay);
            pending_.push_back({due, std::move(emission.bytes)});
        }
        lastDue_ = due;
    }

    size_t ReceiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) override
    {
        DropEmpty();
        if (pending_.empty() || pending_.front().due > deadline) {
            WaitUntil(deadline);
            return 0;
        }
        WaitUntil(pending_.front().due);
        cnetsim::Bytes &bytes = pending_.front().bytes;
        const size_t n = std::min(buffer.size(), bytes.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        DropEmpty();
        return n;
    }

    Clock::time_point Now() const override { return virtual_ ? now_ : Clock::now(); }

private:
    struct Pending {
        Clock::time_point due;
        cnetsim::Bytes bytes;
    };

    void WaitUntil(Clock::time_point t)
    {
        if (virtual_) now_ = std::max(now_, t);
        else std::this_thread::sleep_until(t);
    }

    void DropEmpty()
    {
        while (!pending_.empty() && pending_.front().bytes.empty()) pending_.pop_front();
    }

    std::shared_ptr<cnetsim::Simulator> simulator_;
    bool virtual_;
    Clock::time_point now_ = Clock::now();
    Clock::time_point lastDue_{};
    std::deque<Pending> pending_;
};

}  // namespace

std::unique_ptr<Link> OpenSimLink(std::shared_ptr<cnetsim::Simulator> simulator, SimClock clock)
{
    return std::make_unique<SimLink>(std::move(simulator), clock);
}

}  // namespace cnethost
