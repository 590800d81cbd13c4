// cnet-sim as a separate process, and what the tests do with it: read
// its first line, talk to it over TCP or a pseudo-terminal, signal it,
// wait for it with a deadline, and keep their files in a folder of their
// own that is removed afterwards.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

extern char **environ;

namespace simprocess {

using simtest::Scratch;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = 10s;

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

class SimProcess {
public:
    // `launcher`, if given, runs cnet-sim: its arguments come first, then
    // cnet-sim's path and `args` (e.g. a shell that sets a limit first).
    explicit SimProcess(std::vector<std::string> args, std::vector<std::string> launcher = {})
    {
        args.insert(args.begin(), CNET_SIM_PATH);
        args.insert(args.begin(), launcher.begin(), launcher.end());
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~SimProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    std::string FirstLine()
    {
        const std::string text = ReadUntil(out_, [](const std::string &t) { return t.find('\n') != std::string::npos; });
        return text.substr(0, text.find('\n'));
    }

    void Signal(int signal) { kill(pid_, signal); }
    pid_t Pid() const { return pid_; }

    // The exit status, or -1 if the process neither exits nor dies in time.
    int Wait()
    {
        const Clock::time_point deadline = Clock::now() + kPatience;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Whatever standard error carries within `time` (the process may run on).
    std::string StderrFor(std::chrono::milliseconds time)
    {
        const Clock::time_point until = Clock::now() + time;
        std::string text;
        for (pollfd p{err_, POLLIN, 0}; poll(&p, 1, MillisecondsLeft(until)) > 0;) {
            char buffer[65536];
            const ssize_t n = read(err_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    std::string Stderr()  // once the process has ended
    {
        return ReadUntil(err_, [](const std::string &) { return false; });
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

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
