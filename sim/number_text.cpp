/*
 * Reads and writes numbers and durations as text, leaving the grammar to cnetnum and adding range
 * limits and the rule against leading zeros. Durations beginning with "0x" take a separate path
 * through HexDuration; the others go to cnetnum::ParseDuration. Input that is refused comes back
 * as nullopt, so callers word their own messages.
 */
#include "sim/number_text.h"

#include <array>
#include <charconv>

#include "numbers/number_text.h"

namespace cnetsim {
namespace {

constexpr cnetnum::WholeGrammar kWhole{.sign = false, .hex = true, .leadingZeros = false};

// True for "010" and "00", but not for "0", "0.5" or "0x10", where no digit follows the zero.
bool OctalLooking(std::string_view number)
{
    return number.size() > 1 && number[0] == '0' && number[1] >= '0' && number[1] <= '9';
}

// "0x10", "0x10ms", "0x10s": hexadecimal durations, as the simulator has
// always read them.
std::optional<std::chrono::microseconds> HexDuration(std::string_view text)
{
    std::int64_t scale = 1000;
    // "ms" must be tried before "s", because "0x10ms" ends in both.
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
        scale = 1'000'000;
    }
    const std::optional<std::uint64_t> value = cnetnum::ParseUnsignedWhole(text, kWhole);
    // Dividing the limit keeps the product below within 64 bits. "0x10s" gives 16 * 1000000
    // microseconds, which is 16 seconds.
    if (!value || *value > static_cast<std::uint64_t>(INT64_MAX / scale)) return std::nullopt;
    return std::chrono::microseconds(static_cast<std::int64_t>(*value) * scale);
}

}  // namespace

std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t min, std::uint64_t max)
{
    const std::optional<std::uint64_t> value = cnetnum::ParseUnsignedWhole(text, kWhole);
    // Both bounds are inclusive.
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

std::optional<std::chrono::microseconds> ParseDurationText(std::string_view text, std::chrono::microseconds max)
{
    std::optional<std::chrono::microseconds> duration;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        duration = HexDuration(text);
    } else if (!OctalLooking(text)) {
        duration = cnetnum::ParseDuration(text, cnetnum::DurationUnit::Milliseconds);
    }
    if (!duration || *duration > max) return std::nullopt;
    return duration;
}

std::string DurationText(std::chrono::microseconds duration)
{
    // 90 seconds become "90000ms", while 1500 microseconds are no whole number of milliseconds and
    // go to FormatDuration.
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + "ms";
    return cnetnum::FormatDuration(duration);
}

std::optional<double> ParseDecimalText(std::string_view text) { return cnetnum::ParseDecimal(text); }

std::string DecimalText(double value)
{
    // The shortest form of a double takes at most 24 characters, so 32 are enough.
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? std::string(text.data(), end) : std::string();
}

}  // namespace cnetsim
