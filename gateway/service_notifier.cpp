/*
 * Sends service states to systemd directly from the caller's thread, and watchdog signs of life
 * from a thread of its own, started only when systemd asks for them. The mutex guards the stop
 * flag and the current check.
 */
#include "gateway/service_notifier.h"

#include <iostream>

#include <systemd/sd-daemon.h>

#include "gateway/log.h"

namespace cnetgw {

ServiceNotifier::ServiceNotifier()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog_ = std::chrono::microseconds(usec);
        // Started in the body, not the initialiser list: thread_ is declared before the mutex and
        // condition the thread uses.
        thread_ = std::thread([this] { PetWhileAlive(); });
    }
}

ServiceNotifier::~ServiceNotifier()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Waits for a running check to end, so after the return the old check is no longer in use. A check
// must not call Watch itself: it runs with this mutex held.
void ServiceNotifier::Watch(StuckCheck stuck)
{
    std::lock_guard lock(mutex_);
    stuck_ = std::move(stuck);
}

void ServiceNotifier::Ready(const std::string &status)
{
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void ServiceNotifier::Reloading() { sd_notify(0, "RELOADING=1"); }

void ServiceNotifier::Stopping() { sd_notify(0, "STOPPING=1"); }

void ServiceNotifier::PetWhileAlive()
{
    bool told = false;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // The wait releases the mutex. With a 30 s watchdog it wakes every 15 s, or at once on
        // stop.
        wake_.wait_for(lock, watchdog_ / 2, [&] { return stop_; });
        if (stop_) break;
        std::optional<std::string> stuck;
        try {
            // Under the lock: the check's gateway is not taken away meanwhile.
            if (stuck_) stuck = stuck_();
        } catch (const std::exception &e) {
            stuck = std::string("the liveness check failed: ") + e.what();
        }
        if (!stuck) {
            sd_notify(0, "WATCHDOG=1");
            told = false;
        } else if (!told) {
            // Said once: systemd's restart follows within the interval.
            Log(LogLevel::error, *stuck + "; no longer telling systemd the gateway is alive");
            told = true;
        }
    }
}

}  // namespace cnetgw
