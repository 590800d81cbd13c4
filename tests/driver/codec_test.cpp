#include <gtest/gtest.h>

#include <string>

#include "cnet/codec.h"

namespace {

using namespace cnet;

TEST(HexChar, ToHexCharCoversDigitsLettersAndBeyond)
{
    const struct { int32_t value; uint8_t expected; } cases[] = {
        {0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, 'G'}, {-1, '/'}, {-2, '.'}, {-9, '\''},
    };
    for (const auto &c : cases) EXPECT_EQ(ToHexChar(c.value), c.expected) << c.value;
}

TEST(HexChar, FromHexCharIsTotalAndDoesNotFoldCase)
{
    const struct { uint8_t c; int32_t expected; } cases[] = {
        {'0', 0}, {'9', 9}, {'F', 15}, {'A', 10}, {'@', 0}, {' ', 0}, {0x00, 0}, {':', 10},
        {'?', 15}, {'G', 16}, {'a', 42}, {'f', 47}, {0xFF, 200},
    };
    for (const auto &c : cases) EXPECT_EQ(FromHexChar(c.c), c.expected) << int(c.c);
}

TEST(HexChar, AreaLetterMapsTheElevenHostLetters)
{
    const std::string host = "CTHKLMYDRct", area = "CTFKLMPDSCT";
    for (size_t i = 0; i < host.size(); ++i) EXPECT_EQ(AreaLetter(host[i]), area[i]) << host[i];
}

template <typename Encoder, typename Value>
std::string Encode(Encoder encode, Value value)
{
    uint8_t out[8] = {};
    const uint8_t *end = encode(out, value);
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(end - out));
}

TEST(Fields, StationIsTwoHexDigits)
{
    EXPECT_EQ(Encode(WriteStationField, uint8_t{31}), "1F");
    EXPECT_EQ(Encode(WriteStationField, uint8_t{0}), "00");
    EXPECT_EQ(Encode(WriteStationField, uint8_t{255}), "FF");
}

TEST(Fields, AddressDigitsKeepAnOversizedOrNegativeLeadingDigit)
{
    const struct { int32_t v; const char *text; } five[] = {
        {1234, "01234"}, {99999, "99999"}, {100000, "A0000"}, {123456, "C3456"}, {-5, "0000+"}, {0, "00000"},
    };
    for (const auto &c : five) EXPECT_EQ(Encode(WriteFiveDigitField, c.v), c.text) << c.v;
    const struct { int32_t v; const char *text; } four[] = {
        {1234, "1234"}, {9999, "9999"}, {10000, "A000"}, {12345, "C345"}, {-5, "000+"}, {5, "0005"},
    };
    for (const auto &c : four) EXPECT_EQ(Encode(WriteFourDigitField, c.v), c.text) << c.v;
}

TEST(Fields, ExtremeAddressesEncodeWithoutOverflow)
{
    // 2147483647 / 10000 = 214748: its low byte plus 0x37.
    EXPECT_EQ(Encode(WriteFiveDigitField, INT32_MAX)[0], static_cast<char>((214748 + 0x37) & 0xFF));
    EXPECT_EQ(Encode(WriteFiveDigitField, INT32_MIN).size(), 5u);
    EXPECT_EQ(AddressPlus(INT32_MAX, 16), INT32_MIN + 15);
}

TEST(Fields, CountKeepsTheLowEightBits)
{
    const struct { int32_t v; const char *text; } cases[] = {
        {10, "0A"}, {16, "10"}, {255, "FF"}, {256, "00"}, {300, "2C"}, {0, "00"},
    };
    for (const auto &c : cases) EXPECT_EQ(Encode(WriteCountField, c.v), c.text) << c.v;
}

TEST(Fields, WordDataIsHighByteFirst)
{
    uint8_t out[4];
    WriteWordDataField(out, 0x34, 0x12);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "1234");
    WriteWordDataField(out, 0xCD, 0xAB);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "ABCD");
}

}  // namespace
