// Tells systemd how the gateway is doing, when it runs as a service of
// Type=notify: READY=1 once the map is loaded and the links are started,
// RELOADING=1 and READY=1 around a reload (SIGHUP), STOPPING=1 on the way out, and,
// when the unit sets WatchdogSec, WATCHDOG=1 at half that interval for as
// long as every link worker and the publishing loop keep moving. A worker
// stuck inside an operation stops the petting, and systemd restarts the
// service; that is the point of it. Outside systemd (no NOTIFY_SOCKET)
// every call does nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cnetgw {

class ServiceNotifier {
public:
    // A check names what has stopped moving, or is empty while all is well;
    // it is called from the watchdog thread.
    using StuckCheck = std::function<std::optional<std::string>()>;
    ServiceNotifier();
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier &) = delete;
    ServiceNotifier &operator=(const ServiceNotifier &) = delete;

    // What the watchdog checks from now on; none: nothing runs that could hang.
    void Watch(StuckCheck stuck);
    void Ready(const std::string &status);
    void Reloading();
    void Stopping();
    // The watchdog interval systemd asked for, or zero.
    std::chrono::microseconds WatchdogInterval() const { return watchdog_; }

private:
    void PetWhileAlive();

    StuckCheck stuck_;
    std::chrono::microseconds watchdog_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace cnetgw
