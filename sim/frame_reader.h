// Line framing on the PLC side: cuts request frames out of the bytes that
// arrive, however they are chunked. Bytes before ENQ are noise and skipped;
// a frame is dropped when it runs past the longest frame without EOT, when
// the line falls silent in the middle of it for longer than the
// inter-character time-out, when a new ENQ interrupts it, or when its BCC
// (asked for by a lower-case command letter) does not add up.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "sim/basic_types.h"

namespace cnetsim {

struct FramingLimits {
    std::size_t maxFrameBytes = 256;                      // ENQ to EOT inclusive
    std::chrono::milliseconds interCharacterTimeout{500};  // zero or less: none
};

struct LineEvent {
    enum class Kind { Request, Dropped };
    Kind kind;
    Bytes bytes;         // Request: ENQ to EOT, then the BCC if there is one; Dropped: the bytes discarded
    std::string reason;  // Dropped: why
};

class FrameReader {
public:
    explicit FrameReader(FramingLimits limits = {});

    // Bytes that arrived at `now`; an empty span only lets time pass.
    std::vector<LineEvent> Feed(std::span<const std::uint8_t> bytes, Clock::time_point now);

private:
    enum class State { Hunting, Body, Bcc };

    void Take(std::uint8_t byte, std::vector<LineEvent> &events);
    void TakeBody(std::uint8_t byte, std::vector<LineEvent> &events);
    void TakeBcc(std::uint8_t byte, std::vector<LineEvent> &events);
    void StartFrame(std::vector<LineEvent> &events);
    void Deliver(std::vector<LineEvent> &events);
    void Drop(std::string reason, std::vector<LineEvent> &events);
    void FlushNoise(std::vector<LineEvent> &events);
    bool TimedOut(Clock::time_point now) const;

    FramingLimits limits_;
    State state_ = State::Hunting;
    Bytes frame_;
    std::size_t bodySize_ = 0;  // State::Bcc: bytes up to and including EOT
    Bytes noise_;
    Clock::time_point lastByte_{};
};

}  // namespace cnetsim
