// A byte link to one PLC line: a serial port, a TCP connection to a serial
// gateway, or a simulator in the same process. A link carries bytes only;
// framing, time-outs and retries are the transaction's business.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cnethost {

class Cancellation;
using Clock = std::chrono::steady_clock;

class Link {
public:
    virtual ~Link() = default;

    // Puts every byte on the line; TransportError when the link fails.
    virtual void Send(std::span<const uint8_t> bytes) = 0;

    // Waits until at least one byte has arrived or `deadline` has passed,
    // copies what has arrived (at most buffer.size() bytes) and returns how
    // many; 0 when nothing came by the deadline. A deadline already past
    // takes only what is waiting. TransportError when the link fails.
    virtual size_t ReceiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) = 0;

    // Throws away every byte that has arrived and not been received.
    virtual void DiscardInput();

    // Whether the link can be opened again after it failed (a TCP
    // connection closed or reset), and opening it again within `deadline`:
    // TransportError or TimeoutError when the attempt fails, CancelledError
    // when `cancellation` stops it.
    virtual bool CanReopen() const { return false; }
    virtual void Reopen(Clock::time_point deadline, const Cancellation *cancellation);

    // The time the link's deadlines are measured in: the steady clock, or a
    // test's own clock for a link that plays a line in virtual time.
    virtual Clock::time_point Now() const { return Clock::now(); }
};

}  // namespace cnethost
