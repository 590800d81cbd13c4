// Frames written as the log shows them ("<ENQ>01RSB08%DW0010001<EOT>"), and
// a simulator fed whole frames whose answers come back as that text too, so
// a failing test shows both frames readably.
#pragma once

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <string_view>

#include "sim/simulator.h"

namespace simtest {

using cnetsim::Bytes;
using cnetsim::Clock;

inline Bytes Frame(std::string_view text)
{
    static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
        {"<ENQ>", 0x05}, {"<EOT>", 0x04}, {"<ACK>", 0x06}, {"<NAK>", 0x15}, {"<ETX>", 0x03}};
    Bytes bytes;
    while (!text.empty()) {
        bool named = false;
        for (const auto &[name, byte] : kNames) {
            if (text.starts_with(name)) {
                bytes.push_back(byte);
                text.remove_prefix(name.size());
                named = true;
            }
        }
        if (!named) {
            bytes.push_back(static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
        }
    }
    return bytes;
}

// `text` followed by its BCC, as a host or the PLC adds it: the low byte
// of the sum of the bytes, in two hexadecimal digits.
inline std::string WithBcc(const std::string &text)
{
    const Bytes bytes = Frame(text);
    const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return text + kDigits[sum >> 4 & 0xF] + kDigits[sum & 0xF];
}

// Everything the answers put on the line, one after the other.
inline std::string Joined(const std::vector<cnetsim::Emission> &emissions)
{
    Bytes all;
    for (const cnetsim::Emission &emission : emissions) all.insert(all.end(), emission.bytes.begin(), emission.bytes.end());
    return cnetsim::ShowFrame(all);
}

class SimulatorTest : public ::testing::Test {
protected:
    explicit SimulatorTest(cnetsim::Options options = {}) : sim_(std::move(options)) {}

    // The answer to `request`, fed in one piece at `now_`.
    std::string Ask(std::string_view request) { return AskBytes(Frame(request)); }
    std::string AskBytes(const Bytes &request) { return Joined(sim_.Receive(request, now_)); }

    cnetsim::Memory &Station(std::uint8_t station) { return sim_.MemoryOf(station); }

    cnetsim::Simulator sim_;
    Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
};

}  // namespace simtest
