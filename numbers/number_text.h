// Numbers as people type them on a command line or in a file: whole
// numbers, decimals and durations, one grammar for every tool.
//
//   whole     "42", "-7", "0x1F" (hexadecimal after 0x, never signed);
//             leading zeros are decimal ("010" is ten), never octal
//   decimal   "3.5", "-1.25", "1e-3"; finite only (no inf, nan, hex floats)
//   duration  a decimal and a unit: "500ms", "1.5s", "2m", "250us", "1h";
//             a bare number is in the caller's default unit
//
// Every parser takes the whole text or nothing: no spaces, no trailing
// characters. They return nothing for text that is not a number of the
// kind asked; range checks are the caller's (its message names the range).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cnetnum {

struct WholeGrammar {
    bool sign = true;          // "-7", "+7"
    bool hex = true;           // "0x1F", "0X1f"
    bool leadingZeros = true;  // "010"; off refuses text that reads as octal elsewhere
};

std::optional<int64_t> ParseWhole(std::string_view text, WholeGrammar grammar = {});
// Up to 2^64 - 1; a sign is never accepted.
std::optional<uint64_t> ParseUnsignedWhole(std::string_view text, WholeGrammar grammar = {});

std::optional<double> ParseDecimal(std::string_view text);

enum class DurationUnit { Microseconds, Milliseconds, Seconds };

// Rounded to the nearest microsecond; negative durations are not durations.
// Longer than about 292 thousand years does not fit and is refused.
std::optional<std::chrono::microseconds> ParseDuration(std::string_view text,
                                                       DurationUnit bareUnit = DurationUnit::Milliseconds);

// The same text as a count of microseconds, neither rounded nor bounded
// (but finite): for a range check made before the value is held in a
// clock's integer, so a duration too long for one is told as too long.
std::optional<double> ParseDurationMicroseconds(std::string_view text,
                                                DurationUnit bareUnit = DurationUnit::Milliseconds);

// The shortest text ParseDuration reads back to the same duration:
// "1.5s", "250ms", "20us", "2m", "0ms".
std::string FormatDuration(std::chrono::microseconds duration);

}  // namespace cnetnum
