// cnet-sim as a separate process (the shared child process, with the
// shared per-test folder for its files), and what the tests do with it:
// talk to it over TCP or a pseudo-terminal in frames written as the log
// shows them, each wait with a deadline.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace simprocess {

using testing_support::ChildProcess;
using testing_support::TempFolder;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = 10s;

// cnet-sim started with `args`. `launcher`, if given, runs it: its
// arguments come first, then cnet-sim's path and `args` (e.g. a shell that
// sets a limit first).
inline ChildProcess StartSim(const std::vector<std::string> &args, const std::vector<std::string> &launcher = {})
{
    std::vector<std::string> argv(launcher);
    argv.push_back(CNET_SIM_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv);
}

inline int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until `stop` says the text is complete, the stream ends or the deadline passes.
template <class Stop>
std::string ReadUntil(int fd, Stop stop)
{
    const Clock::time_point deadline = Clock::now() + kPatience;
    std::string text;
    while (!stop(text)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0) break;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

inline std::string Frame(std::string text)
{
    for (auto [name, byte] : {std::pair{"<ENQ>", '\x05'}, {"<EOT>", '\x04'}, {"<ACK>", '\x06'}, {"<NAK>", '\x15'},
                              {"<ETX>", '\x03'}})
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, 5, 1, byte);
    return text;
}

// Sends `request` and reads until `reply` has fully arrived (or time runs out).
inline std::string Exchange(int fd, const std::string &request, const std::string &reply)
{
    const std::string bytes = Frame(request);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const std::size_t size = Frame(reply).size();
    return ReadUntil(fd, [size](const std::string &t) { return t.size() >= size; });
}

inline int Connect(const std::string &address)
{
    const std::size_t colon = address.rfind(':');
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    EXPECT_EQ(inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr), 1) << address;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer), 0) << address;
    return fd;
}

inline std::string Contents(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

}  // namespace simprocess
