// Cnet text: hexadecimal characters, the area map and the field encoders.
// Numbers travel as characters; each encoder writes a fixed number of
// characters at `out` and returns the position just past them. They are
// inline: every frame is a run of them, and a call per character would
// cost more than the character.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace cnet {

inline constexpr uint8_t ENQ = 0x05;
inline constexpr uint8_t EOT = 0x04;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t ETX = 0x03;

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

// The two digits of the byte's value, as ToHexChar gives them nibble by nibble.
inline uint8_t *WriteByteDigits(uint8_t *out, uint8_t byte)
{
    std::memcpy(out, kByteDigits[byte].data(), 2);
    return out + 2;
}

// Cnet area letter for a host device letter (H->F, Y->P, R->S, c->C, t->T,
// the others map to themselves). Defined for the eleven host letters only.
uint8_t AreaLetter(uint8_t hostLetter);

// Address arithmetic is signed 32-bit and wraps: base + offset never traps.
inline int32_t AddressPlus(int32_t base, int32_t offset)
{
    return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(offset));
}

// A fixed text, without its terminator.
template <size_t N>
inline uint8_t *WriteText(uint8_t *out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// The station in two upper-case hexadecimal digits.
inline uint8_t *WriteStationField(uint8_t *out, uint8_t station)
{
    return WriteByteDigits(out, station);
}

// Decimal digits. The leading digit is not reduced modulo 10: values past
// the field's range give 'A', 'B', ... and negative values give characters
// below '0' (signed division truncates toward zero, so every digit of a
// negative value is 0 or negative). The PLC answers such names with a
// negative reply. Addresses are almost always in range, where unsigned
// arithmetic gives the same digits more cheaply.
inline uint8_t *WriteDecimalDigits(uint8_t *out, uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

inline uint8_t *WriteFourDigitField(uint8_t *out, int32_t value)
{
    if (value >= 0 && value <= 9999) return WriteDecimalDigits(out, static_cast<uint32_t>(value), 4);
    out[0] = ToHexChar(value / 1000);
    out[1] = ToHexChar((value % 1000) / 100);
    out[2] = ToHexChar((value % 100) / 10);
    out[3] = ToHexChar(value % 10);
    return out + 4;
}

inline uint8_t *WriteFiveDigitField(uint8_t *out, int32_t value)
{
    if (value >= 0 && value <= 99999) return WriteDecimalDigits(out, static_cast<uint32_t>(value), 5);
    out[0] = ToHexChar(value / 10000);
    return WriteFourDigitField(out + 1, value % 10000);
}

// The low eight bits of the value in two hexadecimal digits.
inline uint8_t *WriteCountField(uint8_t *out, int32_t value)
{
    return WriteByteDigits(out, static_cast<uint8_t>(value));
}

// A word held low byte first, written most significant digit first.
inline uint8_t *WriteWordDataField(uint8_t *out, uint8_t lo, uint8_t hi)
{
    return WriteByteDigits(WriteByteDigits(out, hi), lo);
}

}  // namespace cnet
