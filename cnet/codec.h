// Cnet text: hexadecimal characters, the area map and the field encoders.
// Numbers travel as characters; each encoder writes a fixed number of
// characters at `out` and returns the position just past them.
#pragma once

#include <cstdint>

namespace cnet {

inline constexpr uint8_t ENQ = 0x05;
inline constexpr uint8_t EOT = 0x04;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t ETX = 0x03;

// 0..9 -> '0'..'9', 10.. -> 'A'.. and upward through the character codes;
// negative values fall below '0' ('/' for -1). Only the low 8 bits are kept.
uint8_t ToHexChar(int32_t value);

// The inverse for the decoder, total over 0..255: below '0' and '@' give 0,
// '0'..'?' give 0..15, above '@' give c - 0x37 (lower case is not folded).
int32_t FromHexChar(uint8_t character);

// Cnet area letter for a host device letter (H->F, Y->P, R->S, c->C, t->T,
// the others map to themselves). Defined for the eleven host letters only.
uint8_t AreaLetter(uint8_t hostLetter);

// Address arithmetic is signed 32-bit and wraps: base + offset never traps.
inline int32_t AddressPlus(int32_t base, int32_t offset)
{
    return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(offset));
}

uint8_t *WriteText(uint8_t *out, const char *text);            // no terminator written
uint8_t *WriteStationField(uint8_t *out, uint8_t station);     // 2 hex digits
uint8_t *WriteFiveDigitField(uint8_t *out, int32_t value);     // decimal digits
uint8_t *WriteFourDigitField(uint8_t *out, int32_t value);
uint8_t *WriteCountField(uint8_t *out, int32_t value);         // low 8 bits, 2 hex digits
uint8_t *WriteWordDataField(uint8_t *out, uint8_t lo, uint8_t hi);  // 4 hex digits, hi first

}  // namespace cnet
