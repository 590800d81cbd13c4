// Values typed on the command line: durations with units, words, bits.
// Each parser throws cnethost::InvalidRequestError with a one-line message
// naming the problem.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cnettool {

// "500ms", "2s", "1.5s", "250" (milliseconds), "1m".
std::chrono::milliseconds ParseDuration(const std::string &text, const std::string &what);

// A 16-bit word: 0 to 65535, -32768 to -1 (two's complement), 0x0 to 0xFFFF.
uint16_t ParseWordValue(const std::string &text);

// Exactly "0" or "1".
bool ParseBitValue(const std::string &text);

// A whole number in [low, high], for counts and stations.
int64_t ParseWhole(const std::string &text, int64_t low, int64_t high, const std::string &what);

}  // namespace cnettool
