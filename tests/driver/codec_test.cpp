/*
 * Checks the lowest layer of the frame codec, the conversion of single characters and the field
 * encoders, against exact expected text. The tables deliberately go past the normal ranges,
 * because what comes out for oversized, negative or odd input is fixed behaviour too. Field
 * encoders mostly run through one helper that gives them a stretch of exactly the field's length,
 * so a wrong length is noticed along with wrong text. Each test works on buffers of its own, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/frame_writer.h"

namespace {

using namespace cnetcodec;

TEST(HexChar, ToHexCharCoversDigitsLettersAndBeyond)
{
    // Values up to 9 are added to '0' and larger ones to 0x37, with no range check: 16 gives 0x47,
    // 'G', and -1 gives 0x2F, '/'.
    const struct { int32_t value; uint8_t expected; } cases[] = {
        {0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, 'G'}, {-1, '/'}, {-2, '.'}, {-9, '\''},
    };
    for (const auto &c : cases) EXPECT_EQ(ToHexChar(c.value), c.expected) << c.value;
}

TEST(HexChar, FromHexCharIsTotalAndDoesNotFoldCase)
{
    // Characters above '@' lose 0x37, so 'a' is 97 - 55 = 42 and 0xFF is 200. Those from '0' to
    // '?' lose 0x30, so ':' is 10. '@' and everything tried below '0' give 0.
    const struct { uint8_t c; int32_t expected; } cases[] = {
        {'0', 0}, {'9', 9}, {'F', 15}, {'A', 10}, {'@', 0}, {' ', 0}, {0x00, 0}, {':', 10},
        {'?', 15}, {'G', 16}, {'a', 42}, {'f', 47}, {0xFF, 200},
    };
    for (const auto &c : cases) EXPECT_EQ(FromHexChar(c.c), c.expected) << int(c.c);
}

TEST(HexChar, AreaLetterMapsTheElevenHostLetters)
{
    // The strings pair up by position: H becomes F, Y becomes P and R becomes S, while C and c
    // share one area letter, as do T and t.
    const std::string host = "CTHKLMYDRct", area = "CTFKLMPDSCT";
    for (size_t i = 0; i < host.size(); ++i) EXPECT_EQ(AreaLetter(host[i]), area[i]) << host[i];
}

// What one field encoder writes, through a writer whose stretch is exactly
// the field's length: an encoder that wrote more or less would not fill it.
template <typename Value>
std::string Encode(void (FrameWriter::*encode)(Value), Value value, size_t length)
{
    uint8_t out[8] = {};
    FrameWriter writer(out, 0, length);
    (writer.*encode)(value);
    EXPECT_TRUE(writer.Full());
    return std::string(reinterpret_cast<const char *>(out), length);
}

TEST(Fields, StationIsTwoHexDigits)
{
    EXPECT_EQ(Encode(&FrameWriter::StationField, uint8_t{31}, 2), "1F");
    EXPECT_EQ(Encode(&FrameWriter::StationField, uint8_t{0}, 2), "00");
    EXPECT_EQ(Encode(&FrameWriter::StationField, uint8_t{255}, 2), "FF");
}

TEST(Fields, AddressDigitsKeepAnOversizedOrNegativeLeadingDigit)
{
    // Only the leading digit takes the excess: 123456 / 10000 is 12, written 'C', followed by
    // 3456. Division truncates toward zero, so -5 leaves zeros and a last digit of '0' - 5, which
    // is '+'.
    const struct { int32_t v; const char *text; } five[] = {
        {1234, "01234"}, {99999, "99999"}, {100000, "A0000"}, {123456, "C3456"}, {-5, "0000+"}, {0, "00000"},
    };
    for (const auto &c : five) EXPECT_EQ(Encode(&FrameWriter::FiveDigitField, c.v, 5), c.text) << c.v;
    const struct { int32_t v; const char *text; } four[] = {
        {1234, "1234"}, {9999, "9999"}, {10000, "A000"}, {12345, "C345"}, {-5, "000+"}, {5, "0005"},
    };
    for (const auto &c : four) EXPECT_EQ(Encode(&FrameWriter::FourDigitField, c.v, 4), c.text) << c.v;
}

TEST(Fields, ExtremeAddressesEncodeWithoutOverflow)
{
    // 2147483647 / 10000 = 214748: its low byte plus 0x37.
    EXPECT_EQ(Encode(&FrameWriter::FiveDigitField, INT32_MAX, 5)[0], static_cast<char>((214748 + 0x37) & 0xFF));
    EXPECT_EQ(Encode(&FrameWriter::FiveDigitField, INT32_MIN, 5).size(), 5u);
    // The sum wraps around in 32 bits instead of overflowing: 2147483647 + 16 ends at INT32_MIN +
    // 15.
    EXPECT_EQ(AddressPlus(INT32_MAX, 16), INT32_MIN + 15);
}

TEST(Fields, CountKeepsTheLowEightBits)
{
    // 300 is 0x12C and keeps 2C; 256 keeps nothing but 00.
    const struct { int32_t v; const char *text; } cases[] = {
        {10, "0A"}, {16, "10"}, {255, "FF"}, {256, "00"}, {300, "2C"}, {0, "00"},
    };
    for (const auto &c : cases) EXPECT_EQ(Encode(&FrameWriter::CountField, c.v, 2), c.text) << c.v;
}

TEST(Fields, WordDataIsHighByteFirst)
{
    uint8_t out[8];
    FrameWriter writer(out, 0, 8);
    // The low byte is passed first, yet the high byte is written first.
    writer.WordDataField(0x34, 0x12);
    writer.WordDataField(0xCD, 0xAB);
    EXPECT_TRUE(writer.Full());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 8), "1234ABCD");
}

TEST(FrameWriter, RefusesAStretchPastTheBufferEnd)
{
    uint8_t out[19];
    EXPECT_TRUE(FrameWriter(out, 0, 19).Fits());
    // An empty stretch may start right at the end of the buffer, but not one byte further, as the
    // check at 20 shows.
    EXPECT_TRUE(FrameWriter(out, 19, 0).Fits());
    EXPECT_FALSE(FrameWriter(out, 0, 20).Fits());
    EXPECT_FALSE(FrameWriter(out, 1, 19).Fits());
    EXPECT_FALSE(FrameWriter(out, 20, 0).Fits());
    // SIZE_MAX + 2 wraps to 1, so a check that simply added start and length would accept this
    // stretch.
    EXPECT_FALSE(FrameWriter(out, SIZE_MAX, 2).Fits());
}

}  // namespace
