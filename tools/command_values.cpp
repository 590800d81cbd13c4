/*
 * Turns operand text into numbers and refuses text it cannot use up entirely, throwing an error
 * that quotes what was typed. Words and whole numbers share one integer reader and then apply
 * their own ranges, while durations split into a number and a unit. No state is kept between
 * calls.
 */
#include "tools/command_values.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "host/errors.h"

namespace cnettool {
namespace {

using cnethost::InvalidRequestError;

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// True only if the whole text is a number: "12ab" stops early and is refused, as are a leading
// space or plus sign and a value too large for 64 bits. A 0x prefix is not understood, so callers
// strip it.
bool ParseInteger(std::string_view text, int base, int64_t &value)
{
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// A negative result marks an unknown unit; ParseDuration tests for it.
double UnitMilliseconds(std::string_view unit)
{
    if (unit.empty() || unit == "ms") return 1;
    if (unit == "s") return 1000;
    if (unit == "m" || unit == "min") return 60000;
    if (unit == "us") return 0.001;
    return -1;
}

}  // namespace

std::chrono::milliseconds ParseDuration(const std::string &text, const std::string &what)
{
    // "1.5s" splits into "1.5" and "s", giving 1500 ms. A minus sign counts as the start of the
    // unit, so "-5s" leaves the number empty and is refused.
    const size_t unitAt = text.find_first_not_of("0123456789.");
    const std::string number = text.substr(0, unitAt);
    const double scale = UnitMilliseconds(unitAt == std::string::npos ? "" : std::string_view(text).substr(unitAt));
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The end test catches a number with two dots, such as "1.2.3".
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || scale < 0) {
        throw InvalidRequestError(what + " " + Quoted(text) + " is not a duration (500ms, 2s, or milliseconds)");
    }
    const double ms = value * scale;
    // Checked before rounding, so a huge value never reaches the integer conversion. Exactly 24
    // hours passes.
    if (ms > 24.0 * 3600 * 1000) throw InvalidRequestError(what + " " + Quoted(text) + " is longer than a day");
    // Rounds to the nearest millisecond: "400us" becomes 0.
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
}

uint16_t ParseWordValue(const std::string &text)
{
    int64_t value = 0;
    const std::string_view v(text);
    // A bare "0x" is too short to count as hex, goes to the decimal reader and is refused there.
    const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    const bool parsed = hex ? ParseInteger(v.substr(2), 16, value) : ParseInteger(v, 10, value);
    if (!parsed) throw InvalidRequestError("value " + Quoted(text) + " is not a number (4660, -1 or 0x1234)");
    if (value < -32768 || value > 0xFFFF) {
        throw InvalidRequestError("value " + Quoted(text) +
                                  " does not fit a 16-bit word (0 to 65535, -32768 to -1, 0x0 to 0xFFFF)");
    }
    // Negative values wrap to two's complement: -1 becomes 0xFFFF and -32768 becomes 0x8000.
    return static_cast<uint16_t>(value);
}

bool ParseBitValue(const std::string &text)
{
    if (text == "0") return false;
    if (text == "1") return true;
    throw InvalidRequestError("bit value " + Quoted(text) + " must be 0 or 1");
}

// Both bounds are inclusive.
int64_t ParseWhole(const std::string &text, int64_t low, int64_t high, const std::string &what)
{
    int64_t value = 0;
    if (!ParseInteger(text, 10, value)) throw InvalidRequestError(what + " " + Quoted(text) + " is not a whole number");
    if (value < low || value > high) {
        throw InvalidRequestError(what + " " + Quoted(text) + " is out of range (" + std::to_string(low) + " to " +
                                  std::to_string(high) + ")");
    }
    return value;
}

}  // namespace cnettool
