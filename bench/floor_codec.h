// The floors the driver is measured against: the least work that produces
// the same characters, table-driven. A 256-entry table gives the two
// hexadecimal digits of a byte, a 16-entry one the digit of a nibble, a
// 256-entry table turns digits back into nibbles, a 10 000-entry table
// gives the four decimal digits of a number (a five-digit field is one
// more digit and four from the table), and fixed text is copied from a
// template. Nothing here fills frame tables or checks anything: these
// loops only make the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace floorcodec {

inline constexpr uint8_t kEnq = 0x05;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kNak = 0x15;

inline constexpr char kHexDigits[17] = "0123456789ABCDEF";

// The two digits of every byte as they lie in memory, high digit first.
inline constexpr std::array<uint16_t, 256> kByteDigits = [] {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const uint8_t digits[2] = {static_cast<uint8_t>(kHexDigits[b >> 4]), static_cast<uint8_t>(kHexDigits[b & 15])};
        t[b] = static_cast<uint16_t>(digits[0] | digits[1] << 8);  // little-endian
    }
    return t;
}();

inline constexpr std::array<uint8_t, 256> kNibble = [] {
    std::array<uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
    return t;
}();

template <size_t N>
inline uint8_t *Text(uint8_t *p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

inline uint8_t *Hex2(uint8_t *p, unsigned v)
{
    std::memcpy(p, &kByteDigits[v & 0xFF], 2);
    return p + 2;
}

// Word data: four digits, high byte first, from a word stored low byte first.
inline uint8_t *HexWord(uint8_t *p, const uint8_t *lowFirst)
{
    const uint32_t digits = kByteDigits[lowFirst[1]] | static_cast<uint32_t>(kByteDigits[lowFirst[0]]) << 16;
    std::memcpy(p, &digits, 4);
    return p + 4;
}

// The four decimal digits of 0 to 9999 as they lie in memory.
inline const std::array<uint32_t, 10000> kFourDigits = [] {
    std::array<uint32_t, 10000> t{};
    for (unsigned v = 0; v < 10000; ++v) {
        const uint8_t digits[4] = {static_cast<uint8_t>('0' + v / 1000), static_cast<uint8_t>('0' + v / 100 % 10),
                                   static_cast<uint8_t>('0' + v / 10 % 10), static_cast<uint8_t>('0' + v % 10)};
        std::memcpy(&t[v], digits, 4);
    }
    return t;
}();

// Fields of four and five digits, for values within them.
template <int Digits>
inline uint8_t *Decimal(uint8_t *p, unsigned v)
{
    static_assert(Digits == 4 || Digits == 5);
    if constexpr (Digits == 5) {
        *p++ = static_cast<uint8_t>('0' + v / 10000);
        v %= 10000;
    }
    std::memcpy(p, &kFourDigits[v], 4);
    return p + 4;
}

// ENQ station "RSB08%" area 'W' word(5) count(2) EOT: 19 bytes.
inline uint8_t *ReadWords(uint8_t *p, unsigned station, uint8_t area, unsigned word, unsigned count)
{
    *p++ = kEnq;
    p = Hex2(p, station);
    p = Text(p, "RSB08%");
    *p++ = area;
    *p++ = 'W';
    p = Decimal<5>(p, word);
    p = Hex2(p, count);
    *p++ = kEot;
    return p;
}

// ENQ station "RSS08" then eight "07%" area 'X' contact(4), EOT: 81 bytes,
// copied from a template; the station, the area and the contacts patched in.
inline constexpr char kContactTemplate[82] =
    "\x05" "00RSS08" "07%TX0000" "07%TX0000" "07%TX0000" "07%TX0000"
    "07%TX0000" "07%TX0000" "07%TX0000" "07%TX0000" "\x04";

inline uint8_t *ReadContacts(uint8_t *p, unsigned station, uint8_t area, unsigned first)
{
    std::memcpy(p, kContactTemplate, 81);
    std::memcpy(p + 1, &kByteDigits[station & 0xFF], 2);
    for (unsigned j = 0; j < 8; ++j) {
        uint8_t *block = p + 8 + 9 * j;
        block[3] = area;
        std::memcpy(block + 5, &kFourDigits[first + j], 4);
    }
    return p + 81;
}

// ENQ station "WSS0109%" area 'X' word(5) bit(1) value(2) EOT: 22 bytes.
inline uint8_t *WriteBit(uint8_t *p, unsigned station, uint8_t area, unsigned bit, bool on)
{
    *p++ = kEnq;
    p = Hex2(p, station);
    p = Text(p, "WSS0109%");
    *p++ = area;
    *p++ = 'X';
    p = Decimal<5>(p, bit / 16);
    *p++ = kHexDigits[bit % 16];
    p = Text(p, on ? "01" : "00");
    *p++ = kEot;
    return p;
}

// ENQ station "WSB08%" area 'W' word(5) count(2) data(4n) EOT.
inline uint8_t *WriteWords(uint8_t *p, unsigned station, uint8_t area, unsigned word, unsigned count,
                           const uint8_t *lowFirst)
{
    *p++ = kEnq;
    p = Hex2(p, station);
    p = Text(p, "WSB08%");
    *p++ = area;
    *p++ = 'W';
    p = Decimal<5>(p, word);
    p = Hex2(p, count);
    for (unsigned j = 0; j < count; ++j) p = HexWord(p, lowFirst + 2 * j);
    *p++ = kEot;
    return p;
}

// Groups of four digits at `text` into words at `out`, high byte first.
// `out` may be the start of the buffer that holds `text` further on.
inline void DecodeWords(uint8_t *out, const uint8_t *text, size_t words)
{
    for (size_t g = 0; g < words; ++g) {
        const uint8_t *c = text + 4 * g;
        const uint8_t hi = static_cast<uint8_t>(kNibble[c[0]] << 4 | kNibble[c[1]]);
        const uint8_t lo = static_cast<uint8_t>(kNibble[c[2]] << 4 | kNibble[c[3]]);
        out[2 * g] = hi;
        out[2 * g + 1] = lo;
    }
}

// Eight groups of four characters whose first character is a contact's
// value '0' or '1': bit g of the result is group g's value.
inline uint8_t DecodeContacts(const uint8_t *text)
{
    unsigned bits = 0;
    for (unsigned g = 0; g < 8; ++g) bits |= static_cast<unsigned>(text[4 * g] - '0') << g;
    return static_cast<uint8_t>(bits);
}

}  // namespace floorcodec
