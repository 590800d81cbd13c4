// Fault rules: ways in which the simulated PLC misbehaves on purpose, so a
// host can be shown coping with a bad line or a troubled PLC.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cnetsim {

enum class FaultKind {
    NegativeReply,  // NAK with `code` instead of the real answer
    NoReply,        // the PLC stays silent
    Delay,          // answer `delay` later
    CorruptByte,    // one byte of the answer changed
    Truncate,       // the answer cut short
    WrongStation,   // answered as station `station`
    Split,          // the answer in two parts, `delay` apart
};

// A rule looks at every request addressed to a station the simulator serves
// (and, when set, matching `matchStation` and `matchCommand`). The request
// is executed as always; the rule changes only what goes back on the line.
struct FaultRule {
    FaultKind kind = FaultKind::NoReply;
    std::string code = "1132";              // NegativeReply: four hexadecimal characters
    std::chrono::microseconds delay{100'000};  // Delay, Split
    std::uint8_t station = 0;               // WrongStation
    std::uint32_t every = 1;                // applies to every Nth matching frame...
    double probability = 0;                 // ...or, when > 0, with this probability
    std::uint64_t seed = 1;                 // of a generator seeded so
    std::uint32_t limit = 0;                // at most this many times; 0: no limit
    std::optional<std::uint8_t> matchStation;  // only requests to this station
    std::string matchCommand;               // only "RSS", "RSB", "WSS" or "WSB" (any case); empty: all
};

// "nak:7132,every=3,limit=2", "noreply", "delay:250ms,p=0.1,seed=7",
// "delay:1.5s", "corrupt", "truncate", "station:5", "split:20ms" ... Throws
// std::invalid_argument with a message naming the problem.
FaultRule ParseFaultRule(std::string_view text);

// The rule in the text form that ParseFaultRule reads.
std::string DescribeFaultRule(const FaultRule &rule);

}  // namespace cnetsim
