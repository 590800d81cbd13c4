// One frame's transaction: throw away stale input, send the frame, receive
// its reply within the time-outs, have the driver check and decode it, and
// turn what went wrong into a typed error. Reads may be retried; whether a
// frame is retried is the caller's choice (writes are not, by default).
#pragma once

#include <chrono>

#include "host/driver.h"
#include "host/link.h"
#include "host/trace.h"

namespace cnethost {

struct Timing {
    // From the end of the send to the reply's first byte.
    std::chrono::milliseconds responseTimeout{1000};
    // Between two bytes of one reply.
    std::chrono::milliseconds interByteTimeout{100};
};

class Transaction {
public:
    Transaction(const Driver &driver, DriverRecords &records, Link &link, const Timing &timing,
                const TraceHook &trace);

    // Sends frame `frame` (1-based) of the frames the driver has just built
    // and decodes its reply into the start of the receive buffer. A time-out
    // or a malformed reply is tried again up to `retries` more times; a
    // negative reply, a link failure or a refusal is not.
    void Run(int frame, int retries);

private:
    void Attempt(int frame);
    void DiscardWaitingInput();
    void SendFrame(int frame);
    size_t ReceiveReply();
    void Decode(int frame, size_t replyLength);
    void WaitForQuietLine();
    void Trace(TraceDirection direction, std::span<const uint8_t> bytes) const;

    const Driver &driver_;
    DriverRecords &records_;
    Link &link_;
    const Timing &timing_;
    const TraceHook &trace_;
};

}  // namespace cnethost
