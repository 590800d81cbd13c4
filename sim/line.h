// The line as the PLC sees it: requests from one or more clients, answered
// one transaction at a time in the order they arrived, as a PLC on a serial
// line (or a multi-connection serial server in front of one) answers them.
// A request waits while earlier ones are answered; a client with
// kMaxWaitingPerClient requests already waiting has further ones dropped
// unanswered and counted, so a client that sends without reading holds the
// simulator to a fixed amount of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/basic_types.h"
#include "sim/frame_reader.h"
#include "sim/simulator.h"

namespace cnetsim {

// One client's end of the line (a TCP connection, a pseudo-terminal, a port).
class LineClient {
public:
    virtual ~LineClient() = default;
    // Time passes: a partial frame may time out.
    virtual void Tick(Clock::time_point now) = 0;
    // Writes the emissions, each after its delay, then calls `done`, also
    // when the client goes away first. `done` may be called before Play
    // returns.
    virtual void Play(std::vector<Emission> emissions, std::function<void()> done) = 0;
    virtual bool Closed() const = 0;
};

struct LineCounters {
    std::uint64_t answered = 0;     // requests carried out
    std::uint64_t droppedBusy = 0;  // requests dropped: too many waited already
};

class Line {
public:
    static constexpr std::size_t kMaxWaitingPerClient = 8;

    explicit Line(Simulator &simulator);

    // The framing every client's reader uses.
    FramingLimits Limits() const;

    // What a client's FrameReader made of the bytes that arrived at `now`.
    void Take(const std::shared_ptr<LineClient> &client, std::vector<LineEvent> events, Clock::time_point now);
    void Tick(Clock::time_point now);
    // An emission was written to the line at `written` (for the log).
    void Sent(const Emission &emission, Clock::time_point written);
    void Attach(const std::shared_ptr<LineClient> &client);

    const LineCounters &Counters() const { return counters_; }

private:
    struct Waiting {
        std::weak_ptr<LineClient> client;
        const LineClient *from;
        Bytes frame;
        Clock::time_point arrived;
    };

    void Queue(const std::shared_ptr<LineClient> &client, Bytes frame, Clock::time_point arrived);
    std::size_t WaitingFrom(const LineClient *client) const;
    void Next();

    Simulator &simulator_;
    std::deque<Waiting> waiting_;
    std::vector<std::weak_ptr<LineClient>> clients_;
    LineCounters counters_;
    bool busy_ = false;     // a transaction is on the line
    bool stepping_ = false;  // inside Next
};

}  // namespace cnetsim
