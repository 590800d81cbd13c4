// What a read costs on the line: its bytes both ways at the line's speed,
// and a turnaround for each frame (from the end of a request to the first
// byte of its reply: the PLC's answer time and everything else that is not
// bytes on the wire). On a 9600-baud line a byte takes about a millisecond,
// so bytes, not frames, decide how fresh the values are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace cnetgw {

// A continuous read ("RSB") of n words: the 19-byte request and a reply of
// ACK, station, command, "01", the byte count, four digits a word, ETX.
inline constexpr size_t kRunRequestBytes = 19;
inline constexpr size_t RunReplyBytes(int32_t words) { return 11 + 4 * static_cast<size_t>(words); }
// The driver's contact frame: eight named contacts ("RSS") each way.
inline constexpr size_t kContactRequestBytes = 81;
inline constexpr size_t kContactReplyBytes = 41;
inline constexpr int32_t kContactsPerFrame = 8;
// Two characters after EOT, and two after ETX.
inline constexpr size_t kBlockCheckBytes = 4;
// The PLC's limit for one continuous read.
inline constexpr int32_t kMostRunWords = 60;

struct LineCost {
    unsigned baud = 9600;
    unsigned bitsPerByte = 10;  // start, data, parity if any, stop
    // Bytes the block check adds to a frame, request and reply together.
    size_t checkBytes = 0;
    std::chrono::microseconds turnaround{0};

    // Seconds on the line for `bytes` both ways in `frames` frames.
    double Seconds(size_t bytes, size_t frames) const
    {
        return static_cast<double>(bytes) * bitsPerByte / baud +
               static_cast<double>(frames) * std::chrono::duration<double>(turnaround).count();
    }
};

}  // namespace cnetgw
