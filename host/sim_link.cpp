// The simulator answers each request with emissions, each one `delay` after
// the previous. They are queued with absolute due times and handed out as
// they fall due, so a slow or late answer behaves as it would on a line: it
// is not there before its time, and it is still there after a time-out.

#include "host/sim_link.h"

#include <algorithm>
#include <map>
#include <thread>

namespace cnethost {
namespace {

class SimLink : public Link {
public:
    explicit SimLink(std::shared_ptr<cnetsim::Simulator> simulator) : simulator_(std::move(simulator)) {}

    void Send(std::span<const uint8_t> bytes) override
    {
        const Clock::time_point now = Clock::now();
        Clock::time_point due = now;
        for (cnetsim::Emission &emission : simulator_->Receive(bytes, now)) {
            due += emission.delay;
            // Equal keys keep insertion order, so one answer's parts stay in order.
            pending_.emplace(due, std::move(emission.bytes));
        }
    }

    size_t ReceiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) override
    {
        DropEmpty();
        if (pending_.empty() || pending_.begin()->first > deadline) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        std::this_thread::sleep_until(pending_.begin()->first);
        cnetsim::Bytes &bytes = pending_.begin()->second;
        const size_t n = std::min(buffer.size(), bytes.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        DropEmpty();
        return n;
    }

private:
    void DropEmpty()
    {
        while (!pending_.empty() && pending_.begin()->second.empty()) pending_.erase(pending_.begin());
    }

    std::shared_ptr<cnetsim::Simulator> simulator_;
    std::multimap<Clock::time_point, cnetsim::Bytes> pending_;
};

}  // namespace

std::unique_ptr<Link> OpenSimLink(std::shared_ptr<cnetsim::Simulator> simulator)
{
    return std::make_unique<SimLink>(std::move(simulator));
}

}  // namespace cnethost
