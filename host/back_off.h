// How long to wait before trying again after a failure: the first wait,
// then each one twice the last, never longer than the cap; a success
// starts the doubling again from the first. A link reopening, a station
// that stopped answering and a broker that cannot be reached all wait
// this way.
#pragma once

#include <algorithm>
#include <chrono>

namespace cnethost {

class BackOff {
public:
    // A first wait above the cap is the cap.
    constexpr BackOff(std::chrono::milliseconds first, std::chrono::milliseconds max)
        : first_(std::min(first, max)), max_(max)
    {
    }

    // One more failure: the wait before the next attempt.
    constexpr std::chrono::milliseconds Step()
    {
        current_ = failed_ ? (current_ > max_ / 2 ? max_ : current_ * 2) : first_;
        failed_ = true;
        return current_;
    }
    // A success: the next failure waits the first wait again.
    constexpr void Reset()
    {
        failed_ = false;
        current_ = {};
    }
    // The wait the last Step gave; zero after a success.
    constexpr std::chrono::milliseconds Current() const { return current_; }
    constexpr std::chrono::milliseconds First() const { return first_; }

private:
    std::chrono::milliseconds first_, max_;
    std::chrono::milliseconds current_{0};
    bool failed_ = false;
};

}  // namespace cnethost
