// cnet-gateway as a systemd service: READY=1 on its notify socket once the
// links run, watchdog pings while every worker moves (across reloads too),
// none once a worker hangs (so systemd restarts it), log lines with the
// journal's levels.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The socket systemd would listen on, in the test's folder.
class NotifySocket {
public:
    explicit NotifySocket(const std::string &path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind " + path);
        }
    }
    ~NotifySocket() { close(fd_); }

    // The next message within `wait`, or empty.
    std::string Next(std::chrono::milliseconds wait)
    {
        timeval timeout{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // Whether a message holding `text` comes within `wait`.
    bool Sees(const std::string &text, std::chrono::milliseconds wait)
    {
        const auto until = Clock::now() + wait;
        while (Clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (Next(std::max(left, 1ms)).find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::string path_;
    int fd_ = -1;
};

TEST(GatewayService, ReadyThenWatchdogPingsThatStopWhenAWorkerHangs)
{
    const testing_support::TempFolder dir;
    const std::string map = dir.File("map.toml");
    std::ofstream(map) << "[[link]]\nname = \"press\"\nsim = true\ntimeout = \"100ms\"\nretries = 0\n"
                          "[[tag]]\nname = \"count\"\nlink = \"press\"\naddress = \"D0\"\ninterval = \"100ms\"\n";
    NotifySocket notify(dir.File("notify"));
    setenv("NOTIFY_SOCKET", dir.File("notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
    setenv("JOURNAL_STREAM", "8:12345", 1);
    setenv("CNET_TEST_REAL_DRIVER", CNETDRV_PATH, 1);
    setenv("CNET_TEST_HANG_FILE", dir.File("hang").c_str(), 1);
    testing_support::ChildProcess gateway({CNET_GATEWAY_PATH, "--driver", CNET_HANGING_DRIVER_PATH, map});

    EXPECT_TRUE(notify.Sees("READY=1", 10s));
    EXPECT_TRUE(notify.Sees("WATCHDOG=1", 2s));
    EXPECT_TRUE(notify.Sees("WATCHDOG=1", 2s));
    // Reloads while the watchdog pings: each said, each ready again, and
    // the watchdog goes on over the next map's gateway.
    for (int i = 0; i < 3; ++i) {
        gateway.Signal(SIGHUP);
        EXPECT_TRUE(notify.Sees("RELOADING=1", 5s)) << i;
        EXPECT_TRUE(notify.Sees("READY=1", 5s)) << i;
    }
    EXPECT_TRUE(notify.Sees("WATCHDOG=1", 2s));

    std::ofstream(dir.File("hang")) << "";
    // The worker's allowance is a few seconds past its slowest operation;
    // after that the pings stop and the gateway says why, at error level.
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until && gateway.Stderr().find("has not moved") == std::string::npos) {
        gateway.ReadFor(200ms);
        while (!notify.Next(1ms).empty()) {
            // systemd reads every message; a full socket would block the pings
        }
    }
    EXPECT_NE(gateway.Stderr().find("<3>link press: its worker has not moved for"), std::string::npos)
        << gateway.Stderr();
    while (!notify.Next(1ms).empty()) {
    }
    EXPECT_FALSE(notify.Sees("WATCHDOG=1", 1500ms));
}

TEST(GatewayService, PrintsItsVersion)
{
    const auto r = testing_support::Run({CNET_GATEWAY_PATH, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "cnet-gateway " CNET_VERSION "\n");
}

}  // namespace
