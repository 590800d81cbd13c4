// cnet-sim: a Cnet slave (one or more stations on one line) with PLC
// memory, negative replies, fault injection and a frame log.
//
// The simulator is fed the bytes that arrive from the line, in any chunking,
// and answers with what the PLC puts on the line, each emission after a
// delay. Transports (TCP, pseudo-terminal, serial port, or a host in the
// same process) carry the bytes and honour the delays.
//
// A Simulator is not thread-safe: one thread at a time feeds it and touches
// its memory. It keeps no global state, so any number can live side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/basic_types.h"
#include "sim/faults.h"
#include "sim/frame_log.h"
#include "sim/plc_memory.h"

namespace cnetsim {

// Bytes the PLC sends, `delay` after the previous emission of the same
// answer (the first one: after the request's last byte arrived, or after
// the request's turn came).
struct Emission {
    std::chrono::microseconds delay{0};
    Bytes bytes;
    std::string note;  // for the log: the faults that shaped the answer
};

struct Options {
    std::vector<std::uint8_t> stations{1};
    std::uint32_t wordsPerArea = Memory::kDefaultWords;
    std::uint32_t baud = 0;  // 0: answers at once; else paced at 10 bits per byte
    // A partial frame older than this is dropped when the next bytes (or a
    // tick, an empty Receive) arrive; zero or less: never.
    std::chrono::milliseconds interCharacterTimeout{500};
    // The longest request, ENQ to EOT inclusive (a BCC may follow); a frame
    // without EOT within this many bytes is dropped.
    std::size_t maxFrameBytes = 256;
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(Simulator &&) noexcept;
    Simulator &operator=(Simulator &&) noexcept;

    // Bytes that arrived from the line at `now`; returns the answers to every
    // request they completed, in order. Never throws on line input. An empty
    // span is a tick: it only lets a stale partial frame time out. The log
    // shows each emission sent at the time it falls due.
    std::vector<Emission> Receive(std::span<const std::uint8_t> bytes, Clock::time_point now);

    // For servers that cut frames themselves (a FrameReader per client) and
    // answer them one at a time, each when its turn comes:
    // - Answer: one whole request as FrameReader delivers it, arrived at
    //   `arrived` and carried out at `now`; the log shows the frame received.
    // - LogSent: an emission was written to the line at `written`.
    // - LogDropped: bytes the line dropped unanswered; long runs of drops are
    //   summarised (see DropRun).
    // - Tick: time passes; a pending summary of drops is logged.
    std::vector<Emission> Answer(std::span<const std::uint8_t> frame, Clock::time_point arrived, Clock::time_point now);
    void LogSent(const Emission &emission, Clock::time_point written);
    void LogDropped(Bytes bytes, const std::string &reason, Clock::time_point now);
    void Tick(Clock::time_point now);

    Memory &MemoryOf(std::uint8_t station);  // std::out_of_range if not served
    const Memory &MemoryOf(std::uint8_t station) const;
    bool Serves(std::uint8_t station) const;
    std::vector<std::uint8_t> Stations() const;  // ascending

    // Generators (Memory::AddGenerator) count time from the simulator's
    // construction, or from `origin`; they run before each request is
    // carried out, or when RunGenerators is called.
    void SetClockOrigin(Clock::time_point origin);
    void RunGenerators(Clock::time_point now);

    void AddFault(const FaultRule &rule);
    void ClearFaults();

    // Called for every frame received (complete or dropped) and every
    // emission sent; an empty function turns the log off.
    void SetLog(std::function<void(const LogEntry &)> log);

    const Options &GetOptions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cnetsim
