#include "tools/option_values.h"

#include "host/errors.h"
#include "host/tcp_link.h"
#include "numbers/number_text.h"

namespace cnettool {
namespace {

using cnethost::InvalidRequestError;

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

std::string CheckWhole(std::string &text, int64_t low, int64_t high)
{
    const std::optional<int64_t> value = cnetnum::ParseWhole(text);
    if (!value) return Quoted(text) + " is not a whole number (decimal, or hexadecimal after 0x)";
    if (*value < low || *value > high) {
        return Quoted(text) + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
    }
    text = std::to_string(*value);
    return {};
}

// "1 ms", "1.5 s": a duration in a sentence.
std::string Spoken(std::chrono::milliseconds duration)
{
    std::string text = cnetnum::FormatDuration(duration);
    const size_t unit = text.find_first_not_of("0123456789.");
    if (unit != std::string::npos) text.insert(unit, " ");
    return text;
}

std::string CheckDuration(std::string &text, std::chrono::milliseconds least, bool zeroAllowed)
{
    const auto value = cnetnum::ParseDuration(text);
    if (!value) return Quoted(text) + " is not a duration (500ms, 1.5s, 2m; a bare number is milliseconds)";
    if (*value > std::chrono::hours(24)) return Quoted(text) + " is longer than a day";
    const bool zero = value->count() == 0;
    if (!(zero && zeroAllowed) && *value < least) {
        return Quoted(text) + " is below " + Spoken(least);
    }
    const auto ms = std::chrono::round<std::chrono::milliseconds>(*value);
    text = std::to_string(zero ? 0 : std::max(ms, least).count());
    return {};
}

std::string CheckTcpAddress(const std::string &text)
{
    try {
        cnethost::ParseTcpEndpoint(text);
    } catch (const InvalidRequestError &e) {
        return e.what();
    }
    return {};
}

}  // namespace

CLI::Validator WholeNumber(int64_t low, int64_t high)
{
    return CLI::Validator([low, high](std::string &text) { return CheckWhole(text, low, high); },
                          "", "whole number");
}

CLI::Validator Duration(std::chrono::milliseconds least, bool zeroAllowed)
{
    return CLI::Validator(
        [least, zeroAllowed](std::string &text) { return CheckDuration(text, least, zeroAllowed); }, "",
        "duration");
}

CLI::Validator TcpAddress()
{
    return CLI::Validator([](std::string &text) { return CheckTcpAddress(text); }, "", "tcp address");
}

uint16_t ParseWordValue(const std::string &text)
{
    const std::optional<int64_t> value = cnetnum::ParseWhole(text);
    if (!value) throw InvalidRequestError("value " + Quoted(text) + " is not a number (4660, -1 or 0x1234)");
    if (*value < -32768 || *value > 0xFFFF) {
        throw InvalidRequestError("value " + Quoted(text) +
                                  " does not fit a 16-bit word (0 to 65535, -32768 to -1, 0x0 to 0xFFFF)");
    }
    return static_cast<uint16_t>(*value);
}

bool ParseBitValue(const std::string &text)
{
    if (text == "0") return false;
    if (text == "1") return true;
    throw InvalidRequestError("bit value " + Quoted(text) + " must be 0 or 1");
}

}  // namespace cnettool
