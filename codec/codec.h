// Cnet text: hexadecimal characters, the area map and address arithmetic.
// Numbers travel as characters; the field encoders that write them are the
// methods of FrameWriter (frame_writer.h).
#pragma once

#include <array>
#include <cstdint>

#include "protocol/devices.h"

namespace cnetcodec {

// 0..9 -> '0'..'9', 10.. -> 'A'.. and upward through the character codes;
// negative values fall below '0' ('/' for -1). Only the low 8 bits are kept.
inline uint8_t ToHexChar(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    return static_cast<uint8_t>(value <= 9 ? v + 0x30u : v + 0x37u);
}

// The inverse for the decoder, total over 0..255: below '0' and '@' give 0,
// '0'..'?' give 0..15, above '@' give c - 0x37 (lower case is not folded).
constexpr int32_t FromHexChar(uint8_t character)
{
    if (character < 0x30) return 0;
    if (character <= 0x3F) return character - 0x30;
    if (character == 0x40) return 0;
    return character - 0x37;
}

// FromHexChar of every character (0 to 200 fit a byte), for the decoder's
// inner loop.
inline constexpr std::array<uint8_t, 256> kHexValue = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(FromHexChar(static_cast<uint8_t>(c)));
    return table;
}();

// The two hexadecimal digits of every byte, high digit first: hex fields
// are written a byte at a time rather than a nibble at a time.
inline constexpr std::array<std::array<uint8_t, 2>, 256> kByteDigits = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<uint8_t, 2>, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = {uint8_t(digits[b >> 4]), uint8_t(digits[b & 0xF])};
    return table;
}();

// The memory area a host device letter names in frames (H->F, Y->P, R->S,
// c->C, t->T, the others themselves); any other byte maps to itself.
inline constexpr std::array<uint8_t, 256> kAreaLetter = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
    for (const cnetprotocol::Device &device : cnetprotocol::kDevices) {
        table[static_cast<uint8_t>(device.letter)] = static_cast<uint8_t>(device.area);
    }
    return table;
}();

inline uint8_t AreaLetter(uint8_t hostLetter) { return kAreaLetter[hostLetter]; }

// Address arithmetic is signed 32-bit and wraps: base + offset never traps.
inline int32_t AddressPlus(int32_t base, int32_t offset)
{
    return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(offset));
}

}  // namespace cnetcodec
