// The frame log: every frame received or sent, with its time and direction.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "sim/basic_types.h"

namespace cnetsim {

enum class Direction { Received, Sent };

struct LogEntry {
    Clock::time_point time;  // Sent: when the bytes are due on the line
    Direction direction;
    Bytes bytes;
    std::string note;  // why a frame was dropped or not answered, which fault applied; often empty
};

// Frame bytes as text with control bytes shown as <ENQ> <EOT> <ACK> <NAK>
// <ETX> and other unprintable bytes as <xx> (two hexadecimal digits).
std::string ShowFrame(std::span<const std::uint8_t> bytes);

// One line of the log, without the newline:
// "2024-05-01 12:00:00.123 recv <ENQ>01RSB08%DW0010001<EOT>" with the note
// in brackets after the frame. `wallTime` is the entry's time on the wall
// clock, which the caller knows (the entry's time is on the steady clock).
std::string FormatLogLine(const LogEntry &entry, std::chrono::system_clock::time_point wallTime);

}  // namespace cnetsim
