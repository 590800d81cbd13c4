// A stop request shared by a program and its clients: a SIGINT handler (or
// another thread) calls Cancel(), and every wait of the host library sees it
// within about 100 ms. The waits poll the flag in short slices rather than
// being woken, so Cancel() is one atomic store: safe in a signal handler.
#pragma once

#include <atomic>
#include <chrono>

namespace cnethost {

class Cancellation {
public:
    void Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
    void Reset() noexcept { cancelled_.store(false, std::memory_order_relaxed); }

    // The longest a wait runs before it looks at the flag again.
    static constexpr std::chrono::milliseconds kPollSlice{20};

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "Cancel() must be async-signal-safe");
    std::atomic<bool> cancelled_{false};
};

}  // namespace cnethost
