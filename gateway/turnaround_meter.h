// The turnaround a link shows: of each read that went through without a
// retry, the time it took beyond its bytes at the line's speed, per frame.
// That is what a frame costs besides its bytes (the PLC's answer time, the
// host's and the converters' delays): the per-frame cost the frame plan
// weighs against bytes. A line faster than its baud says shows none.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>

#include "gateway/line_cost.h"

namespace cnetgw {

class TurnaroundMeter {
public:
    // Frames measured before a figure is given.
    static constexpr size_t kFramesToMeasure = 16;

    void Add(std::chrono::steady_clock::duration took, size_t bytes, size_t frames, const LineCost &line)
    {
        if (frames == 0) return;
        const double beyond = std::chrono::duration<double>(took).count() - line.Seconds(bytes, 0);
        seconds_ += std::max(beyond, 0.0);
        frames_ += frames;
    }

    // The mean so far, once enough frames were measured.
    std::optional<std::chrono::microseconds> Mean() const
    {
        if (frames_ < kFramesToMeasure) return std::nullopt;
        return std::chrono::microseconds(static_cast<int64_t>(seconds_ / static_cast<double>(frames_) * 1e6));
    }

    void Clear() { *this = {}; }

private:
    double seconds_ = 0;
    size_t frames_ = 0;
};

// Whether a plan made for `planned` should be made again for `measured`:
// when they differ by more than a fifth, and by more than a millisecond.
inline bool WorthReplanning(std::chrono::microseconds planned, std::chrono::microseconds measured)
{
    const auto difference = measured > planned ? measured - planned : planned - measured;
    return difference > std::chrono::milliseconds(1) && difference * 5 > planned;
}

}  // namespace cnetgw
