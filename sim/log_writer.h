// Writes the frame log from a thread of its own, so that the line never
// waits for the log: a log on a pipe nobody reads, a slow terminal or a
// full disk cannot hold up service. Lines that find the buffer full are
// dropped and counted; the log says how many when it can write again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>

namespace cnetsim {

class LogWriter {
public:
    static constexpr std::size_t kDefaultBuffer = 1 << 20;

    // Writes to `out`, which the writer does not own.
    explicit LogWriter(std::FILE *out, std::size_t maxBufferedBytes = kDefaultBuffer);
    ~LogWriter();  // Close(one second)
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Never blocks for long: the line is buffered, or dropped and counted.
    void Write(std::string line);

    // Waits up to `patience` for what is buffered to be written, then stops.
    // A writer stuck on a reader that never reads is left behind (false):
    // its stream must then stay open.
    bool Close(std::chrono::milliseconds patience);

    std::uint64_t Dropped() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    bool stopped_ = true;
};

}  // namespace cnetsim
