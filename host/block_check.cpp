/*
 * Converts requests to the checked form and checked replies back to the plain one. WithBlockCheck
 * and BlockCheckFault share Sum, so both directions compute the check alike. A reply goes through
 * BlockCheckFault first, since WithoutBlockCheck tests nothing itself.
 */
#include "host/block_check.h"

#include <cctype>
#include <numeric>

#include "protocol/control_bytes.h"

namespace cnethost {
namespace {

constexpr size_t kCommandLetterAt = 3;  // opening byte, station(2), command letter
constexpr size_t kBlockCheckLength = 2;
constexpr char kHexDigits[] = "0123456789ABCDEF";

uint8_t Sum(std::span<const uint8_t> bytes)
{
    // The total builds up as unsigned and the cast keeps it modulo 256: 0x1F5 becomes 0xF5.
    return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

std::optional<unsigned> HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

std::string Hex(uint8_t value) { return {kHexDigits[value >> 4], kHexDigits[value & 0xF]}; }

std::string Quoted(uint8_t a, uint8_t b)
{
    std::string text;
    for (uint8_t c : {a, b}) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            text += "\\x" + Hex(c);
        }
    }
    return text;
}

}  // namespace

std::vector<uint8_t> WithBlockCheck(std::span<const uint8_t> frame)
{
    std::vector<uint8_t> checked(frame.begin(), frame.end());
    if (checked.size() > kCommandLetterAt) {
        // The letter is lowered before summing because the sum covers it: 'R' (0x52) becoming 'r'
        // (0x72) shifts the check by 0x20.
        checked[kCommandLetterAt] = static_cast<uint8_t>(std::tolower(checked[kCommandLetterAt]));
    }
    const std::string check = Hex(Sum(checked));
    checked.insert(checked.end(), check.begin(), check.end());
    return checked;
}

bool HasBlockCheck(std::span<const uint8_t> frame)
{
    return frame.size() > kCommandLetterAt && (frame[kCommandLetterAt] == 'r' || frame[kCommandLetterAt] == 'w');
}

std::optional<std::string> BlockCheckFault(std::span<const uint8_t> reply)
{
    // The length test comes first so that the ETX index cannot wrap below zero; it demands at
    // least 6 bytes.
    if (reply.size() < kCommandLetterAt + 1 + kBlockCheckLength ||
        reply[reply.size() - kBlockCheckLength - 1] != cnetprotocol::ETX) {
        return "no block check after ETX";
    }
    const uint8_t due = Sum(reply.first(reply.size() - kBlockCheckLength));
    const uint8_t high = reply[reply.size() - 2];
    const uint8_t low = reply[reply.size() - 1];
    const std::optional<unsigned> h = HexValue(high);
    const std::optional<unsigned> l = HexValue(low);
    // Digits '4' and '7' give 4 << 4 | 7 = 0x47. A character that is not hexadecimal leaves its
    // half empty and ends in the fault text.
    if (h && l && (*h << 4 | *l) == due) return std::nullopt;
    return "block check '" + Quoted(high, low) + "' where " + Hex(due) + " was due";
}

std::vector<uint8_t> WithoutBlockCheck(std::span<const uint8_t> reply)
{
    // The 6 bytes BlockCheckFault insists on leave at least 4 here, so the command letter's index
    // exists.
    std::vector<uint8_t> plain(reply.begin(), reply.end() - static_cast<std::ptrdiff_t>(kBlockCheckLength));
    plain[kCommandLetterAt] = static_cast<uint8_t>(std::toupper(plain[kCommandLetterAt]));
    return plain;
}

}  // namespace cnethost
