#include "host/setting_limits.h"

#include <cmath>
#include <cstdio>

#include "host/errors.h"
#include "numbers/number_text.h"

namespace cnethost {
namespace {

std::string DurationText(int64_t ms)
{
    // Microseconds, which FormatDuration counts in, hold about 292 thousand
    // years; beyond a year the plain count says it as well.
    if (ms < 0 || ms > 365 * limits::kDay) return std::to_string(ms) + "ms";
    return cnetnum::FormatDuration(std::chrono::milliseconds(ms));
}

std::string ValueText(const SettingLimit &limit, int64_t value)
{
    return limit.unit == LimitUnit::Milliseconds ? DurationText(value) : std::to_string(value);
}

// Typed text in a message: printable ASCII as it is, any other byte as
// \xHH, and no more than a short prefix of a long text.
std::string Quoted(std::string_view text)
{
    constexpr size_t kShown = 32;
    std::string quoted = "'";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            quoted += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        }
    }
    if (text.size() > kShown) quoted += "...";
    return quoted + "'";
}

bool InRange(const SettingLimit &limit, int64_t value)
{
    return (value == 0 && limit.zeroAllowed) || (value >= limit.least && value <= limit.most);
}

LimitedValue Refused(std::string problem) { return {0, std::move(problem)}; }

LimitedValue CheckDurationText(const SettingLimit &limit, std::string_view text)
{
    const std::optional<double> us = cnetnum::ParseDurationMicroseconds(text);
    if (!us) return Refused(Quoted(text) + " is not a duration (500ms, 1.5s, 2m; a bare number is milliseconds)");
    // Judged before rounding, so 0.4ms is not taken for 0 (off) and
    // 600000.4ms not for the 10 minutes it rounds to; and before any
    // integer holds it, so 1e300s is too long rather than wrapped.
    const bool zero = *us == 0 && limit.zeroAllowed;
    const double least = static_cast<double>(limit.least) * 1000, most = static_cast<double>(limit.most) * 1000;
    if (!zero && (*us < least || *us > most)) return Refused(OutOfRange(limit, Quoted(text)));
    return {static_cast<int64_t>(std::llround(*us / 1000)), {}};
}

LimitedValue CheckWholeText(const SettingLimit &limit, std::string_view text)
{
    const std::optional<int64_t> value = cnetnum::ParseWhole(text);
    if (!value) return Refused(Quoted(text) + " is not a whole number (decimal, or hexadecimal after 0x)");
    if (!InRange(limit, *value)) return Refused(OutOfRange(limit, Quoted(text)));
    return {*value, {}};
}

}  // namespace

std::string RangeText(const SettingLimit &limit)
{
    std::string text = ValueText(limit, limit.least) + " to " + ValueText(limit, limit.most);
    if (!limit.countUnit.empty()) text += " " + std::string(limit.countUnit);
    return limit.zeroAllowed ? "0, or " + text : text;
}

std::string OutOfRange(const SettingLimit &limit, std::string_view shown)
{
    return std::string(shown) + " is out of range for " + std::string(limit.what) + " (" + RangeText(limit) + ")";
}

LimitedValue CheckValue(const SettingLimit &limit, int64_t value)
{
    if (!InRange(limit, value)) return Refused(OutOfRange(limit, ValueText(limit, value)));
    return {value, {}};
}

LimitedValue CheckText(const SettingLimit &limit, std::string_view text)
{
    return limit.unit == LimitUnit::Milliseconds ? CheckDurationText(limit, text) : CheckWholeText(limit, text);
}

void RequireInRange(const SettingLimit &limit, int64_t value)
{
    if (LimitedValue checked = CheckValue(limit, value); !checked) throw InvalidRequestError(checked.problem);
}

}  // namespace cnethost
