// What the C API reads and writes is exactly what the PLC holds: words,
// bits (exactly the ones asked for, not the whole words the PLC is read
// in), typed values in every layout, and text.

#include <cmath>
#include <cstring>

#include "capi_fixture.h"

namespace {

using capitest::SimConnection;

class CApiValues : public SimConnection {};

TEST_F(CApiValues, WordsRoundTripInEveryWordArea)
{
    // Lower-case c and t name word areas here, while an upper-case T address such as T5 stands for
    // contacts.
    for (const char *address : {"D100", "R7", "c20", "t3"}) {
        std::vector<uint16_t> words(70);  // more than one frame in every area
        // Steps of 3 make every word different, from 0xA000 to 0xA0CF, so a shifted, repeated or
        // swapped frame shows up.
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0xA000 + i * 3);
        PutWords(address, words);
        EXPECT_EQ(Words(address, words.size()), words) << address;
    }
}

TEST_F(CApiValues, BitsComeBackExactlyAsAsked)
{
    // M38 between the two set bits stays clear, so the reads below have to tell neighbours in the
    // same area apart.
    ASSERT_EQ(cnet_set_bit(ctx, "M37", 1), 1) << Message();
    ASSERT_EQ(cnet_set_bit(ctx, "M39", 1), 1) << Message();
    ASSERT_EQ(cnet_set_bit(ctx, "T5", 1), 1) << Message();
    ASSERT_EQ(cnet_set_bit(ctx, "T9999", 1), 1) << Message();
    struct Case {
        const char *address;
        std::vector<uint8_t> bits;
    };
    // The five bits from M36 are M36 to M40, giving 0, 1, 0, 1, 0; the four from T3 end at T6 with
    // only T5 set. The last case ends exactly on T9999.
    for (const Case &c : {Case{"M36", {0, 1, 0, 1, 0}}, Case{"M37", {1}}, Case{"T3", {0, 0, 1, 0}},
                          Case{"T9998", {0, 1}}}) {
        // 0xEE is neither 0 nor 1, so an entry the read leaves unwritten fails the comparison.
        std::vector<uint8_t> bits(c.bits.size(), 0xEE);
        EXPECT_EQ(cnet_read_bits(ctx, c.address, bits.data(), bits.size()), static_cast<int>(bits.size()))
            << Message();
        EXPECT_EQ(bits, c.bits) << c.address;
    }
    ASSERT_EQ(cnet_set_bit(ctx, "M37", 0), 1) << Message();
    // Starts at 1 so that the 0 expected below can only come from the read.
    uint8_t bit = 1;
    EXPECT_EQ(cnet_read_bits(ctx, "M37", &bit, 1), 1);
    EXPECT_EQ(bit, 0);
}

// One value, the words it takes in D100 upwards, and the layout.
struct Layout {
    int type;
    int flags;
    double value;
    // The length also sets how many words are compared: one for a 16-bit type, two for 32 bits,
    // four for 64.
    std::vector<uint16_t> words;
};

TEST_F(CApiValues, TypedValuesLieInTheWordsTheirLayoutSays)
{
    // As a 32-bit float 3.5 is 0x40600000, so low word first puts 0x0000 in D100 and 0x4060 in
    // D101. -1.25 is 0xBFA00000, and the byte swap turns its word 0xBFA0 into 0xA0BF. In BCD each
    // decimal digit takes four bits, so 1234 is stored as 0x1234.
    const Layout cases[] = {
        {CNET_F32, CNET_LOW_WORD_FIRST, 3.5, {0x0000, 0x4060}},
        {CNET_F32, CNET_HIGH_WORD_FIRST, 3.5, {0x4060, 0x0000}},
        {CNET_F32, CNET_BYTE_SWAP, -1.25, {0x0000, 0xA0BF}},
        {CNET_F32, CNET_HIGH_WORD_FIRST | CNET_BYTE_SWAP, -1.25, {0xA0BF, 0x0000}},
        {CNET_F64, CNET_LOW_WORD_FIRST, 1.0, {0x0000, 0x0000, 0x0000, 0x3FF0}},
        {CNET_I16, 0, -2, {0xFFFE}},
        {CNET_U16, 0, 65535, {0xFFFF}},
        {CNET_HEX, 0, 0xABCD, {0xABCD}},
        {CNET_I32, CNET_LOW_WORD_FIRST, -2, {0xFFFE, 0xFFFF}},
        {CNET_U32, CNET_HIGH_WORD_FIRST, 0x12345678, {0x1234, 0x5678}},
        {CNET_BCD16, 0, 1234, {0x1234}},
        {CNET_BCD32, CNET_LOW_WORD_FIRST, 12345678, {0x5678, 0x1234}},
    };
    // Every case overwrites D100 and compares only the words it occupies, so leftovers of a longer
    // case do no harm. The raw words are checked besides the round trip, because a layout that was
    // wrong in the same way both times would still read back the right value.
    for (const Layout &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " flags " << c.flags << " value " << c.value);
        ASSERT_EQ(cnet_write_double(ctx, "D100", c.type, c.flags, &c.value, 1), 1) << Message();
        EXPECT_EQ(Words("D100", c.words.size()), c.words);
        double back = 0;
        ASSERT_EQ(cnet_read_double(ctx, "D100", c.type, c.flags, &back, 1), 1) << Message();
        EXPECT_EQ(back, c.value);
        // The integer read is tried only for the whole-number types, where it must agree with the
        // value read as a double.
        if (c.type != CNET_F32 && c.type != CNET_F64) {
            int64_t whole = 0;
            ASSERT_EQ(cnet_read_int64(ctx, "D100", c.type, c.flags, &whole, 1), 1) << Message();
            EXPECT_EQ(whole, static_cast<int64_t>(c.value));
        }
    }
}

TEST_F(CApiValues, SixtyFourBitIntegersKeepEveryBit)
{
    // The third and the last value need more than the 53 significant bits a double has, so any
    // detour through double would change them. At four words each the values start at R10, R14,
    // R18 and R22, which is why the third is looked up at R18.
    const int64_t values[] = {INT64_MIN, -1, 0x0123456789ABCDEF, INT64_MAX};
    ASSERT_EQ(cnet_write_int64(ctx, "R10", CNET_I64, CNET_HIGH_WORD_FIRST, values, 4), 4) << Message();
    EXPECT_EQ(Words("R18", 4), (std::vector<uint16_t>{0x0123, 0x4567, 0x89AB, 0xCDEF}));
    int64_t back[4] = {};
    ASSERT_EQ(cnet_read_int64(ctx, "R10", CNET_I64, CNET_HIGH_WORD_FIRST, back, 4), 4) << Message();
    EXPECT_TRUE(std::equal(std::begin(values), std::end(values), back));
}

TEST_F(CApiValues, ManyValuesSpanFrames)
{
    std::vector<double> values(100);
    // The values run from -20 to 29.5 in halves, all exact in a 32-bit float, so the vectors can
    // be compared for equality. They take 200 words, D1000 to D1199.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5 - 20;
    ASSERT_EQ(cnet_write_double(ctx, "D1000", CNET_F32, 0, values.data(), values.size()), 100) << Message();
    std::vector<double> back(values.size());
    ASSERT_EQ(cnet_read_double(ctx, "D1000", CNET_F32, 0, back.data(), back.size()), 100) << Message();
    EXPECT_EQ(back, values);
}

TEST_F(CApiValues, TextTwoCharactersAWordFirstInTheLowByte)
{
    // The result counts words, not characters: six characters make 3. 'P' is 0x50 and 'U' 0x55,
    // and with the first character in the low byte the first word is 0x5550.
    ASSERT_EQ(cnet_write_string(ctx, "D200", 0, "PUMP-1"), 3) << Message();
    EXPECT_EQ(Words("D200", 3), (std::vector<uint16_t>{0x5550, 0x504D, 0x312D}));
    struct Case {
        size_t chars;
        const char *text;
    };
    // Five characters end in the middle of a word. Twelve ask for more than the three words
    // written, and the text must still end after PUMP-1 with a result of 6.
    for (const Case &c : {Case{6, "PUMP-1"}, Case{5, "PUMP-"}, Case{12, "PUMP-1"}, Case{1, "P"}}) {
        char text[16];
        // Filling with 'x' means the terminating zero has to come from the call.
        std::memset(text, 'x', sizeof text);
        ASSERT_EQ(cnet_read_string(ctx, "D200", 0, c.chars, text, sizeof text), static_cast<int>(std::strlen(c.text)))
            << Message();
        EXPECT_STREQ(text, c.text);
    }
    // With the swap the first character goes to the high byte: "AB" becomes 0x4142. The odd 'C' is
    // padded with a zero to 0x4300, so two words are written.
    ASSERT_EQ(cnet_write_string(ctx, "D300", CNET_BYTE_SWAP, "ABC"), 2) << Message();
    EXPECT_EQ(Words("D300", 2), (std::vector<uint16_t>{0x4142, 0x4300}));
    char text[8];
    // Four characters are asked for, but the padding zero is not counted as text, hence 3.
    ASSERT_EQ(cnet_read_string(ctx, "D300", CNET_BYTE_SWAP, 4, text, sizeof text), 3) << Message();
    EXPECT_STREQ(text, "ABC");
}

TEST_F(CApiValues, HelpersNameTypesAndAddresses)
{
    EXPECT_EQ(cnet_type_from_name("f32"), CNET_F32);
    EXPECT_EQ(cnet_type_from_name("bcd32"), CNET_BCD32);
    // Names are matched with their case, and a null name is answered with the same error as an
    // unknown one.
    EXPECT_EQ(cnet_type_from_name("F32"), CNET_EINVAL);
    EXPECT_EQ(cnet_type_from_name(nullptr), CNET_EINVAL);
    EXPECT_EQ(cnet_type_words(CNET_F64), 4);
    EXPECT_EQ(cnet_type_words(CNET_STR), 1);
    EXPECT_EQ(cnet_type_words(42), CNET_EINVAL);
    // Every type by its number and back; NULL past the last.
    for (int type = 0; type < CNET_TYPE_COUNT; ++type) {
        ASSERT_NE(cnet_type_name(type), nullptr) << type;
        EXPECT_EQ(cnet_type_from_name(cnet_type_name(type)), type) << cnet_type_name(type);
    }
    EXPECT_STREQ(cnet_type_name(CNET_BCD16), "bcd16");
    EXPECT_EQ(cnet_type_name(CNET_TYPE_COUNT), nullptr);
    EXPECT_EQ(cnet_type_name(-1), nullptr);
    // The letter decides the kind. X is no area that is served, and D100000 is refused for its
    // number although its letter is valid.
    EXPECT_EQ(cnet_address_kind("D100"), CNET_AREA_WORDS);
    EXPECT_EQ(cnet_address_kind("M37"), CNET_AREA_BITS);
    EXPECT_EQ(cnet_address_kind("T5"), CNET_AREA_CONTACTS);
    EXPECT_EQ(cnet_address_kind("X5"), CNET_EINVAL);
    EXPECT_EQ(cnet_address_kind("D100000"), CNET_EINVAL);
    EXPECT_STREQ(cnet_version(), CNET_EXPECTED_VERSION);
    EXPECT_EQ(cnet_get_station(ctx), 1);
}

}  // namespace
