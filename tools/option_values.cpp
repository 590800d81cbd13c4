/*
 * Checks values typed on the command line and turns them into plain numbers. The CLI11 validators
 * rewrite the text in place and report a problem as a returned string, where empty means accepted;
 * the word and bit parsers return the value and throw InvalidRequestError instead.
 */
#include "tools/option_values.h"

#include "host/errors.h"
#include "host/tcp_link.h"
#include "numbers/number_text.h"

namespace cnettool {
namespace {

using cnethost::InvalidRequestError;

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// Overwrites the text only on success, so a refused value stays as typed. A duration of "1.5s"
// becomes "1500".
std::string CheckLimited(std::string &text, const cnethost::SettingLimit &limit)
{
    const cnethost::LimitedValue checked = cnethost::CheckText(limit, text);
    if (!checked) return checked.problem;
    text = std::to_string(checked.value);
    return {};
}

// Turns the parser's exception into the string a validator returns. The parsed endpoint is dropped
// and the text stays unchanged.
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

CLI::Validator Limited(const cnethost::SettingLimit &limit)
{
    // The rows are constants that outlive every command line.
    return CLI::Validator([&limit](std::string &text) { return CheckLimited(text, limit); }, "",
                          limit.unit == cnethost::LimitUnit::Milliseconds ? "duration" : "whole number");
}

CLI::Validator LimitedList(const cnethost::SettingLimit &limit)
{
    return CLI::Validator(
        [&limit](std::string &text) {
            // Collected apart from `text`, so a bad item late in the list leaves the whole list as
            // typed.
            std::string checked;
            size_t start = 0;
            for (;;) {
                const size_t comma = text.find(',', start);
                std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (const std::string problem = CheckLimited(part, limit); !problem.empty()) return problem;
                checked += (checked.empty() ? "" : ",") + part;
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            text = checked;
            return std::string();
        },
        "", "list");
}

CLI::Validator TcpAddress()
{
    return CLI::Validator([](std::string &text) { return CheckTcpAddress(text); }, "", "tcp address");
}

uint16_t ParseWordValue(const std::string &text)
{
    const std::optional<int64_t> value = cnetnum::ParseWhole(text);
    if (!value) throw InvalidRequestError("value " + Quoted(text) + " is not a number (4660, -1 or 0x1234)");
    // The range joins the signed and unsigned readings of 16 bits.
    if (*value < -32768 || *value > 0xFFFF) {
        throw InvalidRequestError("value " + Quoted(text) +
                                  " does not fit a 16-bit word (0 to 65535, -32768 to -1, 0x0 to 0xFFFF)");
    }
    // The cast wraps modulo 65536: -1 becomes 0xFFFF and -32768 becomes 0x8000.
    return static_cast<uint16_t>(*value);
}

bool ParseBitValue(const std::string &text)
{
    // Compares text, not numbers, so "01" and "0x1" are refused.
    if (text == "0") return false;
    if (text == "1") return true;
    throw InvalidRequestError("bit value " + Quoted(text) + " must be 0 or 1");
}

}  // namespace cnettool
