#include "host/typed_value.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/errors.h"

namespace {

using namespace cnethost;

ValueFormat Format(ValueType type, WordOrder order = WordOrder::LowFirst, bool swap = false)
{
    return {type, order, swap};
}

struct RoundTrip {
    ValueType type;
    const char *text;
    std::vector<uint16_t> words;  // in address order, low word first
};

// Each text is written to the words shown and read back to the same text.
TEST(TypedValue, TextsEncodeToTheirWordsAndBack)
{
    const RoundTrip cases[] = {
        {ValueType::U16, "65535", {0xFFFF}},
        {ValueType::I16, "-2", {0xFFFE}},
        {ValueType::Hex, "0x00FF", {0x00FF}},
        {ValueType::I32, "-2", {0xFFFE, 0xFFFF}},
        {ValueType::U32, "305419896", {0x5678, 0x1234}},
        {ValueType::F32, "3.5", {0x0000, 0x4060}},
        {ValueType::F32, "-1.25", {0x0000, 0xBFA0}},
        {ValueType::F64, "1", {0, 0, 0, 0x3FF0}},
        {ValueType::I64, "-9223372036854775808", {0, 0, 0, 0x8000}},
        {ValueType::Bcd16, "1234", {0x1234}},
        {ValueType::Bcd32, "12345678", {0x5678, 0x1234}},
        {ValueType::Str, "PUMP-1", {0x5550, 0x504D, 0x312D}},
        {ValueType::Str, "ABC", {0x4241, 0x0043}},
    };
    for (const RoundTrip &c : cases) {
        const ValueFormat format = Format(c.type);
        const std::vector<uint16_t> words = EncodeValue(format, ParseValue(c.type, c.text));
        EXPECT_EQ(words, c.words) << c.text;
        EXPECT_EQ(FormatValue(format, DecodeValue(format, words)), c.text) << c.text;
    }
}

TEST(TypedValue, WordOrderAndByteSwapRearrangeTheSameBits)
{
    const TypedValue value = ParseValue(ValueType::U32, "0x12345678");
    EXPECT_EQ(EncodeValue(Format(ValueType::U32, WordOrder::HighFirst), value), (std::vector<uint16_t>{0x1234, 0x5678}));
    EXPECT_EQ(EncodeValue(Format(ValueType::U32, WordOrder::LowFirst, true), value),
              (std::vector<uint16_t>{0x7856, 0x3412}));
    const ValueFormat both = Format(ValueType::F32, WordOrder::HighFirst, true);
    EXPECT_EQ(FormatValue(both, DecodeValue(both, EncodeValue(both, 3.5))), "3.5");
    const ValueFormat text = Format(ValueType::Str, WordOrder::LowFirst, true);
    EXPECT_EQ(EncodeValue(text, std::string("AB")), (std::vector<uint16_t>{0x4142}));
}

TEST(TypedValue, TextThatDoesNotFitTheTypeIsBadInput)
{
    const std::pair<ValueType, const char *> bad[] = {
        {ValueType::F32, "1e40"},   {ValueType::I16, "70000"},   {ValueType::I16, "-32769"},
        {ValueType::U16, "-1"},     {ValueType::Bcd16, "12A"},   {ValueType::Bcd16, "10000"},
        {ValueType::Bcd16, "-1"},   {ValueType::U32, "4294967296"}, {ValueType::I16, "1.5"},
        {ValueType::I16, "0x10000"}, {ValueType::U16, "0x-1"},    {ValueType::F64, "inf"},
        {ValueType::Str, ""},       {ValueType::Str, "caf\xc3\xa9"},
    };
    for (const auto &[type, text] : bad) {
        EXPECT_THROW(ParseValue(type, text), InvalidRequestError) << ValueTypeName(type) << " " << text;
    }
    EXPECT_THROW(EncodeValue(Format(ValueType::I16), 1.5), InvalidRequestError);
    EXPECT_THROW(EncodeValue(Format(ValueType::U16), int64_t{70000}), InvalidRequestError);
    EXPECT_EQ(EncodeValue(Format(ValueType::I16), 2.0), (std::vector<uint16_t>{2}));
    EXPECT_EQ(EncodeValue(Format(ValueType::I16), ParseValue(ValueType::I16, "0xFFFF")), (std::vector<uint16_t>{0xFFFF}));
}

TEST(TypedValue, WordsThatAreNotBcdAreShownRawNeverAsANumber)
{
    const ValueFormat format = Format(ValueType::Bcd16);
    const std::vector<uint16_t> words{0x12A4};
    EXPECT_EQ(DecodeValue(format, words), TypedValue(InvalidBcd{0x12A4}));
    EXPECT_EQ(FormatValue(format, DecodeValue(format, words)), "invalid-bcd:0x12A4");
    EXPECT_THROW(EncodeValue(format, InvalidBcd{0x12A4}), InvalidRequestError);
}

TEST(TypedValue, CountsAndNamesDescribeTheWordsTaken)
{
    EXPECT_EQ(WordsForCount(ValueType::F32, 4), 8);
    EXPECT_EQ(WordsForCount(ValueType::F64, 2), 8);
    EXPECT_EQ(WordsForCount(ValueType::Str, 5), 3);
    const std::vector<uint16_t> words{1, 0, 2, 0};
    EXPECT_EQ(DecodeValues(Format(ValueType::U32), words).size(), 2u);
    EXPECT_EQ(ValueTypeFromName("bcd32"), ValueType::Bcd32);
    EXPECT_EQ(ValueTypeFromName("float"), std::nullopt);
    EXPECT_EQ(ValueTypeNames(), "u16 i16 hex i32 u32 f32 i64 f64 bcd16 bcd32 str");
    const ValueFormat text = Format(ValueType::Str);
    EXPECT_EQ(FormatValue(text, DecodeValue(text, std::vector<uint16_t>{0x4241, 0})), "AB");
}

}  // namespace
