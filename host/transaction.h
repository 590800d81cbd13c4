// One frame's transaction: throw away stale input, send the frame, receive
// its reply within the time-outs, have the driver check and decode it, and
// turn what went wrong into a typed error. Reads may be retried; whether a
// frame is retried is the caller's choice (writes are not, by default).
#pragma once

#include <chrono>

#include "host/client_options.h"
#include "host/client_stats.h"
#include "host/driver.h"
#include "host/link.h"
#include "host/trace.h"

namespace cnethost {

class Transaction {
public:
    Transaction(const Driver &driver, DriverRecords &records, Link &link, const ClientOptions &options,
                ClientStats &stats);

    // Sends frame `frame` (1-based) of the frames the driver has just built
    // and decodes its reply into the start of the receive buffer. A time-out
    // or a malformed reply is tried again up to `retries` more times; a
    // negative reply, a link failure or a refusal is not.
    void Run(int frame, int retries);
    // Whether the last Run put its frame on the line (at least once).
    bool Sent() const { return sent_; }

private:
    void Attempt(int frame);
    void DiscardWaitingInput();
    void SendFrame(int frame);
    size_t ReceiveReply();
    void Decode(int frame, size_t replyLength);
    void WaitForQuietLine();
    // ReceiveSome in slices short enough to see a cancellation.
    size_t ReceiveUntil(std::span<uint8_t> buffer, Clock::time_point deadline);
    void ThrowIfCancelled() const;
    void Trace(TraceDirection direction, std::span<const uint8_t> bytes) const;

    const Driver &driver_;
    DriverRecords &records_;
    Link &link_;
    const ClientOptions &options_;
    const Timing &timing_;
    const TraceHook &trace_;
    ClientStats &stats_;
    bool sent_ = false;
};

}  // namespace cnethost
