/*
 * Puts the frames of all clients into one queue and answers them one at a time. Take logs the
 * dropped events, queues the frames and calls Next, which has the simulator answer the front
 * request and the client play the result. The line stays busy until the client calls `done`, which
 * starts the next request. Clients are held weakly, so the queue does not keep one alive.
 */
#include "sim/line.h"

#include <algorithm>

namespace cnetsim {

Line::Line(Simulator &simulator) : simulator_(simulator) {}

FramingLimits Line::Limits() const
{
    const Options &options = simulator_.GetOptions();
    return FramingLimits{options.maxFrameBytes, options.interCharacterTimeout};
}

// Clears out clients that are gone, so the list does not grow with each connection.
void Line::Attach(const std::shared_ptr<LineClient> &client)
{
    std::erase_if(clients_, [](const std::weak_ptr<LineClient> &known) { return known.expired(); });
    clients_.push_back(client);
}

void Line::Take(const std::shared_ptr<LineClient> &client, std::vector<LineEvent> events, Clock::time_point now)
{
    // The whole batch is queued before Next runs: nine frames arriving together on an idle line
    // leave eight waiting and the ninth dropped.
    for (LineEvent &event : events) {
        if (event.kind == LineEvent::Kind::Dropped) {
            simulator_.LogDropped(std::move(event.bytes), event.reason, now);
        } else {
            Queue(client, std::move(event.bytes), now);
        }
    }
    Next();
}

void Line::Tick(Clock::time_point now)
{
    for (const std::weak_ptr<LineClient> &known : clients_)
        if (const std::shared_ptr<LineClient> client = known.lock(); client && !client->Closed()) client->Tick(now);
    simulator_.Tick(now);
}

void Line::Sent(const Emission &emission, Clock::time_point written) { simulator_.LogSent(emission, written); }

void Line::Queue(const std::shared_ptr<LineClient> &client, Bytes frame, Clock::time_point arrived)
{
    const std::size_t waiting = WaitingFrom(client.get());
    if (waiting >= kMaxWaitingPerClient) {
        ++counters_.droppedBusy;
        simulator_.LogDropped(std::move(frame), std::to_string(waiting) + " requests wait for their answers already",
                              arrived);
        return;
    }
    waiting_.push_back({client, client.get(), std::move(frame), arrived});
}

std::size_t Line::WaitingFrom(const LineClient *client) const
{
    // The raw pointer is only compared, never followed, as the client may be gone.
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [client](const Waiting &w) { return w.from == client; }));
}

// A loop rather than recursion: a client that finishes at once (it left,
// or nothing was to be sent) calls `done` inside Play.
void Line::Next()
{
    // When `done` runs inside Play, its call to Next returns here and the outer loop takes the
    // following request.
    if (stepping_) return;
    stepping_ = true;
    while (!busy_ && !waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        const std::shared_ptr<LineClient> client = next.client.lock();
        if (!client || client->Closed()) continue;  // nobody waits for this answer any more
        // Set before Play, since `done` may clear it before Play returns; set afterwards, the line
        // would stay busy for good.
        busy_ = true;
        ++counters_.answered;
        std::vector<Emission> emissions = simulator_.Answer(next.frame, next.arrived, Clock::now());
        client->Play(std::move(emissions), [this] {
            busy_ = false;
            Next();
        });
    }
    stepping_ = false;
}

}  // namespace cnetsim
