/*
 * Converts between numbers and hexadecimal text and sums bytes for the BCC; the functions keep no
 * state, and HexNumber leaves it to HexValue to decide what counts as a digit.
 */
#include "sim/protocol.h"

namespace cnetsim::protocol {

std::optional<unsigned> HexValue(std::uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

std::optional<std::uint64_t> HexNumber(std::string_view text)
{
    // More than 16 digits would push the first ones out of the 64 bits.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const std::optional<unsigned> digit = HexValue(static_cast<std::uint8_t>(c));
        if (!digit) return std::nullopt;
        value = value << 4 | *digit;
    }
    return value;
}

std::string Hex(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    // Fills from the right; higher digits that do not fit are dropped: Hex(0x123, 2) gives "23".
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

std::uint8_t Checksum(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(sum & 0xFF);
}

}  // namespace cnetsim::protocol
