// A program started for a test, with its standard output and error read
// through pipes: cnet-sim as a peer, or the cnet tool under test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace testing_support {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string> &argv)
    {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }

    ~ChildProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The first line the program prints (without its newline); throws when
    // none comes within `wait`.
    std::string FirstLine(std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (stdout_.find('\n') == std::string::npos) {
            if (!ReadSome(deadline)) throw std::runtime_error("no first line; stderr: " + stderr_);
        }
        return stdout_.substr(0, stdout_.find('\n'));
    }

    // Reads until the program has printed `text` on standard error, or for
    // `wait` at most; returns all it printed there.
    std::string StderrUntil(const std::string &text, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (stderr_.find(text) == std::string::npos && ReadSome(deadline)) {
        }
        return stderr_;
    }

    void Signal(int signal) const { kill(pid_, signal); }
    pid_t Pid() const { return pid_; }

    // Reads what the program prints for `time` while it runs on: Stdout()
    // and Stderr() grow by it.
    void ReadFor(std::chrono::milliseconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;
        while (ReadSome(until)) {
        }
    }

    // Waits for the program to end (killing it after `wait`) and returns
    // its exit status; Stdout() and Stderr() then hold all it printed.
    int Finish(std::chrono::milliseconds wait = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (ReadSome(deadline)) {
        }
        int status = 0;
        if (std::chrono::steady_clock::now() >= deadline) kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string &Stdout() const { return stdout_; }
    const std::string &Stderr() const { return stderr_; }

private:
    // Reads what either pipe has; false once both are closed or at the deadline.
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        pollfd fds[2] = {{outClosed_ ? -1 : out_, POLLIN, 0}, {errClosed_ ? -1 : err_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (outClosed_ && errClosed_)) return false;
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        if (fds[0].revents) outClosed_ |= !Drain(out_, stdout_, buffer, sizeof buffer);
        if (fds[1].revents) errClosed_ |= !Drain(err_, stderr_, buffer, sizeof buffer);
        return !(outClosed_ && errClosed_);
    }

    static bool Drain(int fd, std::string &into, char *buffer, size_t size)
    {
        const ssize_t n = read(fd, buffer, size);
        if (n <= 0) return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool outClosed_ = false;
    bool errClosed_ = false;
    std::string stdout_;
    std::string stderr_;
};

// Runs a program to its end: exit status, standard output and error.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline RunResult Run(const std::vector<std::string> &argv)
{
    ChildProcess child(argv);
    RunResult result;
    result.status = child.Finish();
    result.out = child.Stdout();
    result.err = child.Stderr();
    return result;
}

}  // namespace testing_support
