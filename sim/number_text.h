// Numbers typed by a user on cnet-sim's command line and in its fault
// rules, read with the project's one number grammar (numbers/), with the
// simulator's rules on top: whole numbers are decimal, or hexadecimal after
// "0x"; no sign, no spaces, and no leading zero that would read as octal
// elsewhere ("010" is refused, not taken for ten or eight).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cnetsim {

std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t min, std::uint64_t max);

// A duration such as "250ms", "1.5s", "2m" or "500us"; a bare number is in
// milliseconds. Also "0x10" (bare or with ms or s) as before. Refused:
// negative, octal-looking ("010ms"), or longer than `max`.
std::optional<std::chrono::microseconds> ParseDurationText(std::string_view text, std::chrono::microseconds max);

// The text ParseDurationText reads back to the same duration: whole
// milliseconds as "250ms", anything else in the shortest form ("250us").
std::string DurationText(std::chrono::microseconds duration);

// A decimal such as "0.25" or "1e-3" (finite; no hexadecimal floats).
std::optional<double> ParseDecimalText(std::string_view text);
// The shortest text that reads back to the same double.
std::string DecimalText(double value);

}  // namespace cnetsim
