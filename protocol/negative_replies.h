// The error codes a PLC's Cnet module answers a refused request with: NAK,
// station, command, then four characters of code before ETX.
#pragma once

#include <array>
#include <string_view>

namespace cnetprotocol {

struct NegativeReplyCode {
    std::string_view code;
    std::string_view meaning;
};

inline constexpr std::array<NegativeReplyCode, 13> kNegativeReplyCodes{{
    {"0003", "more than 16 blocks in an individual read or write"},
    {"0004", "variable name longer than 16 characters"},
    {"0007", "data type other than X, B, W, D, L; wrong length field; name not starting with %; bad area value"},
    {"0011", "a bit write with a value other than 00 or 01"},
    {"0090", "execution of an unregistered monitor"},
    {"0190", "monitor execution number out of range"},
    {"0290", "monitor registration number out of range"},
    {"1132", "device letter that the PLC does not have"},
    {"1232", "more than 60 words requested in one read or write"},
    {"1234", "unnecessary characters added to the frame"},
    {"1332", "blocks of different data types in one request"},
    {"1432", "data that cannot be converted from hexadecimal"},
    {"7132", "address beyond the area that the device supports"},
}};

// The meaning of a code, or "" for a code the table does not list.
constexpr std::string_view NegativeReplyMeaning(std::string_view code)
{
    for (const NegativeReplyCode &entry : kNegativeReplyCodes) {
        if (entry.code == code) return entry.meaning;
    }
    return {};
}

}  // namespace cnetprotocol
