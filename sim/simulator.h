// cnet-sim: a Cnet slave (one or more stations on one line) with PLC
// memory, negative replies, fault injection and a frame log.
//
// The simulator is fed the bytes that arrive from the line, in any chunking,
// and answers with what the PLC puts on the line, each emission after a
// delay. Transports (TCP, pseudo-terminal, serial port, or a host in the
// same process) carry the bytes and honour the delays.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cnetsim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Bytes the PLC sends, `delay` after the previous emission of the same
// answer (the first one: after the request's last byte arrived).
struct Emission {
    std::chrono::microseconds delay{0};
    Bytes bytes;
};

// PLC memory of one station. Areas P M K L F D S T C are word-addressed;
// T and C also hold one contact bit per timer or counter.
class Memory {
public:
    static constexpr std::uint32_t kDefaultWords = 100000;  // words 0 to 99999

    explicit Memory(std::uint32_t wordsPerArea = kDefaultWords);

    static bool HasArea(char area);  // P M K L F D S T C
    std::uint32_t Size(char area) const;
    void Resize(char area, std::uint32_t words);

    // Throw std::out_of_range beyond the area's size or for an area not held.
    std::uint16_t Word(char area, std::uint32_t index) const;
    void SetWord(char area, std::uint32_t index, std::uint16_t value);
    bool Bit(char area, std::uint32_t word, unsigned bit) const;  // P M K L F
    void SetBit(char area, std::uint32_t word, unsigned bit, bool value);
    bool Contact(char area, std::uint32_t number) const;          // T C
    void SetContact(char area, std::uint32_t number, bool value);

    // The readable memory file (see README): load throws std::runtime_error
    // with the line number on a bad line.
    void Load(std::istream &in);
    void Save(std::ostream &out) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

enum class FaultKind {
    NegativeReply,  // NAK with `code` instead of the real answer
    NoReply,        // the PLC stays silent
    Delay,          // answer `delay` later
    CorruptByte,    // one byte of the answer changed
    Truncate,       // the answer cut short
    WrongStation,   // answered as station `station`
    Split,          // the answer in two parts, `delay` apart
};

struct FaultRule {
    FaultKind kind = FaultKind::NoReply;
    std::string code = "1132";              // NegativeReply: four characters
    std::chrono::milliseconds delay{100};   // Delay, Split
    std::uint8_t station = 0;               // WrongStation
    std::uint32_t every = 1;                // applies to every Nth matching frame...
    double probability = 0;                 // ...or, when > 0, with this probability
    std::uint64_t seed = 1;                 // of a generator seeded so
    std::uint32_t limit = 0;                // at most this many times; 0: no limit
};

// "nak:7132,every=3,limit=2", "noreply", "delay:250ms,p=0.1,seed=7",
// "corrupt", "truncate", "station:5", "split:20ms" ... Throws
// std::invalid_argument with a message naming the problem.
FaultRule ParseFaultRule(std::string_view text);

enum class Direction { Received, Sent };

struct LogEntry {
    Clock::time_point time;
    Direction direction;
    Bytes bytes;
};

// Frame bytes as text with control bytes shown as <ENQ> <EOT> <ACK> <NAK>
// <ETX> and other unprintable bytes as <xx>.
std::string ShowFrame(std::span<const std::uint8_t> bytes);

struct Options {
    std::vector<std::uint8_t> stations{1};
    std::uint32_t wordsPerArea = Memory::kDefaultWords;
    std::uint32_t baud = 0;  // 0: answers at once; else paced at 10 bits per byte
    std::chrono::milliseconds interCharacterTimeout{500};
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(Simulator &&) noexcept;
    Simulator &operator=(Simulator &&) noexcept;

    // Bytes that arrived from the line at `now`; returns the answers to every
    // request they completed, in order. Never throws on line input.
    std::vector<Emission> Receive(std::span<const std::uint8_t> bytes, Clock::time_point now);

    Memory &MemoryOf(std::uint8_t station);  // std::out_of_range if not served
    bool Serves(std::uint8_t station) const;

    void AddFault(const FaultRule &rule);
    void ClearFaults();

    void SetLog(std::function<void(const LogEntry &)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cnetsim
