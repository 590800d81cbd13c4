/*
 * Turns complete texts into integers, decimals and microsecond counts, and a duration back into
 * short text. ParseWhole takes off the sign and leaves base and leading zeros to ParseMagnitude,
 * which ParseUnsignedWhole calls directly. A duration is split into a number, read by
 * ParseDecimal, and a unit looked up in kUnits; ParseDuration rounds what
 * ParseDurationMicroseconds returns. FormatDuration walks the same table and reads inexact
 * candidates back through ParseDuration, so a change to the parser can also change what is
 * printed.
 */
#include "numbers/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace cnetnum {
namespace {

template <typename T>
std::optional<T> ParseDigits(std::string_view digits, int base)
{
    if (digits.empty()) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // must be compared too: "12a" gives 12 with one character left over. A value too large for T
    // sets the error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool IsHexPrefixed(std::string_view text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool StartsWithDigit(std::string_view text) { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }

// Digits only: from_chars would take a sign after "0x" ("0x-1") or before
// decimal digits, and neither belongs to the magnitude.
std::optional<uint64_t> ParseMagnitude(std::string_view text, WholeGrammar grammar)
{
    if (IsHexPrefixed(text)) {
        if (!grammar.hex) return std::nullopt;
        const std::string_view digits = text.substr(2);
        if (digits.empty() || digits[0] == '-' || digits[0] == '+') return std::nullopt;
        return ParseDigits<uint64_t>(digits, 16);
    }
    if (!StartsWithDigit(text)) return std::nullopt;
    // The size test lets a lone "0" through when leading zeros are off; "010" is refused.
    if (!grammar.leadingZeros && text.size() > 1 && text[0] == '0') return std::nullopt;
    return ParseDigits<uint64_t>(text, 10);
}

struct Unit {
    std::string_view name;
    int64_t microseconds;
};

// Longest first for printing; "min" reads as minutes too.
constexpr std::array<Unit, 6> kUnits{{{"h", 3'600'000'000},
                                      {"m", 60'000'000},
                                      {"min", 60'000'000},
                                      {"s", 1'000'000},
                                      {"ms", 1'000},
                                      {"us", 1}}};

int64_t BareUnitMicroseconds(DurationUnit unit)
{
    switch (unit) {
    case DurationUnit::Microseconds: return 1;
    case DurationUnit::Seconds: return 1'000'000;
    case DurationUnit::Milliseconds: break;
    }
    // Milliseconds breaks out of the switch to get here, as would a value outside the enumeration.
    return 1'000;
}

std::optional<int64_t> UnitMicroseconds(std::string_view name, DurationUnit bareUnit)
{
    if (name.empty()) return BareUnitMicroseconds(bareUnit);
    for (const Unit &unit : kUnits) {
        if (unit.name == name) return unit.microseconds;
    }
    return std::nullopt;
}

std::string DecimalText(double value)
{
    // The shortest form of a double that reads back exactly takes at most 24 characters, so 32
    // leave room.
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? std::string(text.data(), end) : std::string();
}

}  // namespace

std::optional<int64_t> ParseWhole(std::string_view text, WholeGrammar grammar)
{
    bool negative = false;
    if (grammar.sign && !text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (IsHexPrefixed(text)) return std::nullopt;  // "-0x10": hexadecimal is never signed
    }
    const std::optional<uint64_t> magnitude = ParseMagnitude(text, grammar);
    if (!magnitude) return std::nullopt;
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (*magnitude > kMaxPositive) return std::nullopt;
        return static_cast<int64_t>(*magnitude);
    }
    // The negative side reaches one further: 9223372036854775808 is accepted after a minus and
    // becomes the lowest int64_t.
    if (*magnitude > kMaxPositive + 1) return std::nullopt;
    // Unsigned subtraction wraps by definition: a magnitude of 7 gives 2^64 - 7, which converts to
    // -7. Negating after the cast would overflow for the lowest value.
    return static_cast<int64_t>(0 - *magnitude);
}

std::optional<uint64_t> ParseUnsignedWhole(std::string_view text, WholeGrammar grammar)
{
    return ParseMagnitude(text, grammar);
}

std::optional<double> ParseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars would read "inf", "nan" and, with chars_format::hex, hex
    // floats; a value typed for a PLC is none of them.
    const bool startsWell = StartsWithDigit(text) || (text.size() > 1 && text[0] == '.' && StartsWithDigit(text.substr(1)));
    if (!startsWell || IsHexPrefixed(text)) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> ParseDurationMicroseconds(std::string_view text, DurationUnit bareUnit)
{
    // The number runs up to the first character that no decimal can contain, so a unit name must
    // not begin with e or E.
    const size_t unitAt = text.find_first_not_of("0123456789.eE+-");
    // "1e3ms" is fine; "1ems" is not: an exponent needs its digits.
    const std::string_view number = text.substr(0, unitAt);
    const std::string_view unitName = unitAt == std::string_view::npos ? std::string_view() : text.substr(unitAt);
    const std::optional<double> value = ParseDecimal(number);
    const std::optional<int64_t> scale = UnitMicroseconds(unitName, bareUnit);
    // The sign bit catches "-0ms": its value -0.0 is not below zero.
    if (!value || !scale || *value < 0 || std::signbit(*value)) return std::nullopt;
    const double microseconds = *value * static_cast<double>(*scale);
    if (!std::isfinite(microseconds)) return std::nullopt;
    return microseconds;
}

std::optional<std::chrono::microseconds> ParseDuration(std::string_view text, DurationUnit bareUnit)
{
    const std::optional<double> exact = ParseDurationMicroseconds(text, bareUnit);
    if (!exact) return std::nullopt;
    const double microseconds = std::round(*exact);
    // int64_t ends near 9.22e18, and casting a double beyond that is undefined, so the limit sits
    // just below.
    if (!(microseconds < 9.2e18)) return std::nullopt;
    return std::chrono::microseconds(static_cast<int64_t>(microseconds));
}

// Tries each unit no longer than the duration and keeps the shortest text: 90 seconds gives
// "1.5m", then "90s", which wins. A negative duration is below every unit and yields an empty
// string.
std::string FormatDuration(std::chrono::microseconds duration)
{
    const int64_t us = duration.count();
    if (us == 0) return "0ms";
    std::string best;
    for (const Unit &unit : kUnits) {
        // "0.25s" reads worse than "250ms".
        if (unit.name == "min" || us < unit.microseconds) continue;
        std::string text;
        if (us % unit.microseconds == 0) {
            text = std::to_string(us / unit.microseconds);
        } else {
            text = DecimalText(static_cast<double>(us) / static_cast<double>(unit.microseconds));
            const std::optional<std::chrono::microseconds> back = ParseDuration(text + std::string(unit.name));
            // The quotient may have no exact decimal, so a candidate counts only if it parses back
            // to the same microsecond.
            if (text.empty() || !back || *back != duration) continue;
        }
        text += unit.name;
        // A strict comparison leaves ties to the larger unit: 1500001 microseconds print as
        // "1.500001s", not the equally long "1500001us".
        if (best.empty() || text.size() < best.size()) best = text;
    }
    return best;
}

}  // namespace cnetnum
