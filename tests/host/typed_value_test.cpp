/*
 * Checks the conversions between text, typed values and 16-bit words. ParseValue and EncodeValue
 * lead from text to words, DecodeValue and FormatValue lead back, and many tests run the full
 * circle. Fixed tables pin exact words, ranges and messages, while a seeded random run covers the
 * types in both word orders, with and without byte swap. Refusals arrive as InvalidRequestError,
 * which small helpers turn into a bool or a message so that tables can be looped over. The tests
 * share no state and need no order.
 */
#include "host/typed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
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
    // Has to be spelled the way FormatValue prints it, because the printed text is compared with
    // it: "0x00FF" works here, "0xFF" would not.
    const char *text;
    std::vector<uint16_t> words;  // in address order, low word first
};

// Each text is written to the words shown and read back to the same text.
TEST(TypedValue, TextsEncodeToTheirWordsAndBack)
{
    // 305419896 is 0x12345678, so its low word 0x5678 comes first. BCD keeps one decimal digit in
    // each nibble, which is why "12345678" gives the same two words. "ABC" leaves the high byte of
    // its last word zero, and decoding drops that byte again.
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
    // The swap works inside each word and leaves the word order alone: 0x5678 becomes 0x7856 and
    // still comes first.
    EXPECT_EQ(EncodeValue(Format(ValueType::U32, WordOrder::LowFirst, true), value),
              (std::vector<uint16_t>{0x7856, 0x3412}));
    const ValueFormat both = Format(ValueType::F32, WordOrder::HighFirst, true);
    EXPECT_EQ(FormatValue(both, DecodeValue(both, EncodeValue(both, 3.5))), "3.5");
    const ValueFormat text = Format(ValueType::Str, WordOrder::LowFirst, true);
    // Without the swap "AB" would be 0x4241, as the first character normally sits in the low byte.
    EXPECT_EQ(EncodeValue(text, std::string("AB")), (std::vector<uint16_t>{0x4142}));
}

TEST(TypedValue, TextThatDoesNotFitTheTypeIsBadInput)
{
    // 1e40 is a finite double but too large for a float, so the check has to follow the target
    // type. 0x10000 needs 17 bits, 10000 needs a fifth BCD digit, and the accented letter is two
    // bytes outside ASCII.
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
    // Values that never were text are checked by EncodeValue itself. A double is taken for an
    // integer type only when it is whole, so 1.5 is refused and 2.0 below becomes 2.
    EXPECT_THROW(EncodeValue(Format(ValueType::I16), 1.5), InvalidRequestError);
    EXPECT_THROW(EncodeValue(Format(ValueType::U16), int64_t{70000}), InvalidRequestError);
    EXPECT_EQ(EncodeValue(Format(ValueType::I16), 2.0), (std::vector<uint16_t>{2}));
    // Hex text for a signed type gives the bit pattern: 0xFFFF is above 32767, yet it is taken and
    // written as the word of -1.
    EXPECT_EQ(EncodeValue(Format(ValueType::I16), ParseValue(ValueType::I16, "0xFFFF")), (std::vector<uint16_t>{0xFFFF}));
}

// Tries a value directly, without the text step. Only InvalidRequestError counts as a refusal;
// another exception escapes and fails the test.
bool Accepts(ValueType type, const TypedValue &value)
{
    try {
        EncodeValue(Format(type), value);
        return true;
    } catch (const InvalidRequestError &) {
        return false;
    }
}

// Covers the whole path from text to words, so a refusal by either ParseValue or EncodeValue gives
// false.
bool AcceptsText(ValueType type, const std::string &text)
{
    try {
        EncodeValue(Format(type), ParseValue(type, text));
        return true;
    } catch (const InvalidRequestError &) {
        return false;
    }
}

// Both ends are inclusive: low and high themselves must be taken.
struct IntegerEdges {
    ValueType type;
    int64_t low;
    int64_t high;
};

// Each integer type takes exactly its own range, whether the value comes as
// text, as an integer or as a double: one past either end is refused.
TEST(TypedValue, IntegerTypesTakeExactlyTheirRange)
{
    constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
    const IntegerEdges cases[] = {
        {ValueType::U16, 0, 65535},
        {ValueType::Hex, 0, 65535},
        {ValueType::I16, -32768, 32767},
        {ValueType::I32, -2147483648LL, 2147483647},
        {ValueType::U32, 0, 4294967295LL},
        {ValueType::I64, kMin64, kMax64},
        {ValueType::Bcd16, 0, 9999},
        {ValueType::Bcd32, 0, 99999999},
    };
    for (const IntegerEdges &c : cases) {
        const std::string name(ValueTypeName(c.type));
        EXPECT_EQ(IntegerLimitsOf(c.type).low, c.low) << name;
        EXPECT_EQ(IntegerLimitsOf(c.type).high, c.high) << name;
        for (const int64_t inside : {c.low, c.high}) {
            EXPECT_TRUE(AcceptsText(c.type, std::to_string(inside))) << name << " " << inside;
            EXPECT_TRUE(Accepts(c.type, inside)) << name << " " << inside;
        }
        // The lowest i64 has no int64_t below it, and subtracting one would overflow, so that end
        // is tested with text and doubles after the loop.
        if (c.low > kMin64) {
            EXPECT_FALSE(AcceptsText(c.type, std::to_string(c.low - 1))) << name;
            EXPECT_FALSE(Accepts(c.type, c.low - 1)) << name;
            // The bounds that reach this line and the matching one below are at most 33 bits wide,
            // so the double holds them exactly and one past the end stays one past.
            EXPECT_FALSE(Accepts(c.type, static_cast<double>(c.low - 1))) << name;
        }
        if (c.high < kMax64) {
            EXPECT_FALSE(AcceptsText(c.type, std::to_string(c.high + 1))) << name;
            EXPECT_FALSE(Accepts(c.type, c.high + 1)) << name;
            EXPECT_FALSE(Accepts(c.type, static_cast<double>(c.high + 1))) << name;
            EXPECT_TRUE(Accepts(c.type, static_cast<double>(c.high))) << name;
        }
        // Adding one after the cast to unsigned cannot overflow. For i64 it gives 2^63, which only
        // the unsigned alternative can hold, so this upper check runs even for the type that skips
        // the block above.
        EXPECT_FALSE(Accepts(c.type, static_cast<uint64_t>(c.high) + 1)) << name;
    }
    // Past 64 bits: text, the unsigned alternative and doubles from 2^63 up.
    EXPECT_FALSE(AcceptsText(ValueType::I64, "9223372036854775808"));
    EXPECT_FALSE(AcceptsText(ValueType::I64, "-9223372036854775809"));
    EXPECT_FALSE(AcceptsText(ValueType::I64, "99999999999999999999999"));
    EXPECT_FALSE(AcceptsText(ValueType::U32, "0x100000000"));
    // INT64_MAX rounds up to 2^63 when it becomes a double, so a range check that compared against
    // it as a double would let 0x1p63 through.
    for (const double outside : {0x1p63, 9.25e18, -0x1p64, 1e300}) {
        EXPECT_FALSE(Accepts(ValueType::I64, outside)) << outside;
    }
    // The lower end is different: -2^63 is exact as a double and is the lowest i64, so it has to
    // be taken.
    EXPECT_EQ(EncodeValue(Format(ValueType::I64), -0x1p63), (std::vector<uint16_t>{0, 0, 0, 0x8000}));
    // Doubles just below 2^63 are 1024 apart, so the largest one that fits is 2^63 - 1024, or
    // 0x7FFFFFFFFFFFFC00.
    EXPECT_EQ(EncodeValue(Format(ValueType::I64), std::nextafter(0x1p63, 0.0)),
              (std::vector<uint16_t>{0xFC00, 0xFFFF, 0xFFFF, 0x7FFF}));
}

// The message a refused text gets, or "" when it is taken.
std::string Refusal(ValueType type, const std::string &text)
{
    try {
        ParseValue(type, text);
        return "";
    } catch (const InvalidRequestError &e) {
        return e.what();
    }
}

TEST(TypedValue, RefusalsSayWhyInTheTypesOwnTermsWithTheTextEscaped)
{
    // Messages are compared whole. "1e3" is a number in the wrong form for an integer type,
    // whereas "ten" is no number, and the two get different wording. A backslash in the input is
    // doubled so that it cannot be mistaken for the start of an escape such as \x0A, and 200 nines
    // are cut to 32 and an ellipsis.
    const std::tuple<ValueType, std::string, std::string> cases[] = {
        {ValueType::I64, "9223372036854775808",
         "value '9223372036854775808' does not fit i64 (-9223372036854775808 to 9223372036854775807)"},
        {ValueType::I64, "1e3", "value '1e3' is not written as whole-number digits for i64"},
        {ValueType::I16, "ten", "value 'ten' is not a number for i16"},
        {ValueType::I16, "1\n2", "value '1\\x0A2' is not a number for i16"},
        {ValueType::I16, "1\\2", "value '1\\\\2' is not a number for i16"},
        {ValueType::Str, "caf\xc3\xa9", "text 'caf\\xC3\\xA9' is not printable ASCII"},
        {ValueType::U32, std::string(200, '9'), "value '" + std::string(32, '9') + "...' does not fit u32 (0 to 4294967295)"},
    };
    for (const auto &[type, text, why] : cases) EXPECT_EQ(Refusal(type, text), why);
    try {
        // A value that did not come from text is named by its number, without quotes.
        EncodeValue(Format(ValueType::I64), 9.25e18);
        ADD_FAILURE() << "9.25e18 was taken as i64";
    } catch (const InvalidRequestError &e) {
        EXPECT_EQ(std::string(e.what()), "9.25e+18 does not fit i64 (-9223372036854775808 to 9223372036854775807)");
    }
}

// The largest float, as printed, writes back to its own words; a decimal
// that rounds to a finite float is that float; beyond, nothing fits.
TEST(TypedValue, FloatsThatRoundToAFiniteF32AreTaken)
{
    const ValueFormat f32 = Format(ValueType::F32);
    // These words make 0x7F7FFFFF, the bit pattern of the largest finite float.
    const std::vector<uint16_t> largest{0xFFFF, 0x7F7F};
    const std::string printed = FormatValue(f32, DecodeValue(f32, largest));
    EXPECT_EQ(printed, "3.4028235e+38");
    // The printed 3.4028235e+38 is rounded up and, read as a double, lies slightly above the
    // largest float. A range check made before rounding to float would refuse the program's own
    // output.
    EXPECT_EQ(EncodeValue(f32, ParseValue(ValueType::F32, printed)), largest);
    EXPECT_EQ(EncodeValue(f32, ParseValue(ValueType::F32, "-3.40282356e38")), (std::vector<uint16_t>{0xFFFF, 0xFF7F}));
    EXPECT_EQ(EncodeValue(f32, 3.4028235e38), largest);
    // Too small is not out of range: 1e-50 becomes zero. 1e-45 is nearer to the smallest subnormal
    // float, about 1.4e-45, than to zero, so it becomes bit pattern 1.
    EXPECT_EQ(EncodeValue(f32, ParseValue(ValueType::F32, "1e-50")), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(EncodeValue(f32, ParseValue(ValueType::F32, "1e-45")), (std::vector<uint16_t>{1, 0}));
    EXPECT_FALSE(AcceptsText(ValueType::F32, "3.4028236e38"));
    EXPECT_FALSE(AcceptsText(ValueType::F32, "-1e39"));
    // This is exactly halfway between the largest float and 2^128. The tie rounds to infinity and
    // is refused, while the next double below it rounds down to the largest float and is taken.
    EXPECT_FALSE(Accepts(ValueType::F32, 0x1.ffffffp127));
    EXPECT_TRUE(Accepts(ValueType::F32, std::nextafter(0x1.ffffffp127, 0.0)));
}

// Words the type cannot print and parse back: NaN and infinities (refused
// as typed text), BCD nibbles above 9, text that is not printable ASCII.
bool PrintsBack(ValueType type, const TypedValue &value, std::span<const uint16_t> words)
{
    if (const auto *d = std::get_if<double>(&value)) return std::isfinite(*d);
    if (std::holds_alternative<InvalidBcd>(value)) return false;
    if (const auto *text = std::get_if<std::string>(&value)) {
        // Encoding gives back the same number of words only if at most the last byte was NUL.
        // Three words therefore need a text of 6 or 5 characters; with 4, a whole word would be
        // lost.
        return !text->empty() && text->size() == 2 * words.size() - (text->size() % 2);
    }
    // A str that did not decode to a string has no text to parse back, while the integers left at
    // this point do.
    return type != ValueType::Str;
}

// Words at the edges of every type: sign bits, largest exponents, ones.
uint16_t EdgeWord(std::mt19937_64 &random)
{
    constexpr uint16_t kEdges[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0x7F7F, 0xFF7F, 0x7F80, 0x7FEF, 0x9999};
    return kEdges[random() % std::size(kEdges)];
}

uint16_t PrintableWord(std::mt19937_64 &random)
{
    // The range is printable ASCII without NUL, so a decoded text cannot end early by chance.
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    return static_cast<uint16_t>(printable(random) | (printable(random) << 8));
}

// Read, print, parse, write: the same words, for random words of every
// type in every word order and byte swap.
TEST(TypedValue, PrintedValuesParseBackToTheSameWords)
{
    // The fixed seed makes a failing run repeatable.
    std::mt19937_64 random(20261224);
    const ValueType types[] = {ValueType::U16, ValueType::I16, ValueType::Hex, ValueType::I32,
                               ValueType::U32, ValueType::F32, ValueType::I64, ValueType::F64,
                               ValueType::Bcd16, ValueType::Bcd32, ValueType::Str};
    int checked = 0;
    for (const ValueType type : types) {
        for (const WordOrder order : {WordOrder::LowFirst, WordOrder::HighFirst}) {
            for (const bool swap : {false, true}) {
                const ValueFormat format = Format(type, order, swap);
                for (int i = 0; i < 4000; ++i) {
                    // The length of a str is not set by its type, so three words are used to cover
                    // texts of more than one word.
                    std::vector<uint16_t> words(static_cast<size_t>(type == ValueType::Str ? 3 : WordsPerValue(type)));
                    // Even rounds draw arbitrary words; odd rounds draw edge words, which random
                    // draws would seldom hit.
                    for (uint16_t &word : words) word = i % 2 == 0 ? static_cast<uint16_t>(random()) : EdgeWord(random);
                    if (type == ValueType::Str) {
                        for (uint16_t &word : words) word = PrintableWord(random);
                        // The byte to clear is the one holding the later character: the high byte
                        // normally, the low byte when swapped.
                        if (i % 2 == 1) words.back() &= swap ? 0xFF00 : 0x00FF;  // odd length: NUL last
                    }
                    const TypedValue value = DecodeValue(format, words);
                    // Skipped before counting, so that checked holds only the rounds that were
                    // compared.
                    if (!PrintsBack(type, value, words)) continue;
                    const std::string text = FormatValue(format, value);
                    ASSERT_EQ(EncodeValue(format, ParseValue(type, text)), words)
                        << ValueTypeName(type) << " " << text << (order == WordOrder::HighFirst ? " high-first" : "")
                        << (swap ? " swapped" : "");
                    ++checked;
                }
            }
        }
    }
    // There are 11 types, 4 layouts and 4000 rounds, 176000 in all. The bound makes the test fail
    // if too many rounds were skipped to prove anything.
    EXPECT_GT(checked, 100000);
}

TEST(TypedValue, WordsThatAreNotBcdAreShownRawNeverAsANumber)
{
    const ValueFormat format = Format(ValueType::Bcd16);
    const std::vector<uint16_t> words{0x12A4};
    // The nibble A is not a decimal digit, so the raw word is kept in a value of its own kind
    // instead of a wrong number.
    EXPECT_EQ(DecodeValue(format, words), TypedValue(InvalidBcd{0x12A4}));
    EXPECT_EQ(FormatValue(format, DecodeValue(format, words)), "invalid-bcd:0x12A4");
    // Such a value can be shown but not written back.
    EXPECT_THROW(EncodeValue(format, InvalidBcd{0x12A4}), InvalidRequestError);
}

// The table's rows against the conversions: a value takes the row's words,
// its name reads back to it, and only integer rows refuse a fraction.
TEST(TypedValue, EveryRowOfTheTypeTableAgreesWithItsConversions)
{
    ASSERT_EQ(AllTypes().size(), kValueTypeCount);
    for (const TypeTraits &row : AllTypes()) {
        const std::string name(row.name);
        EXPECT_EQ(ValueTypeFromName(row.name), row.type) << name;
        // Comparing addresses shows that Traits hands out the table's own row and not another one
        // that happens to look alike.
        EXPECT_EQ(&Traits(row.type), &row) << name;
        // The integer 1 is a value every numeric row can take, floats included; "AB" fills exactly
        // one word.
        const TypedValue one = row.type == ValueType::Str ? TypedValue{std::string("AB")} : TypedValue{int64_t{1}};
        EXPECT_EQ(EncodeValue(Format(row.type), one).size(), static_cast<size_t>(row.words)) << name;
        if (row.type == ValueType::Str) continue;
        EXPECT_EQ(AcceptsText(row.type, "1.5"), !row.integer) << name;
        if (!row.integer) {
            // The row's largest value must itself be accepted with either sign, so the limit is
            // inclusive.
            EXPECT_TRUE(Accepts(row.type, row.largest)) << name;
            EXPECT_TRUE(Accepts(row.type, -row.largest)) << name;
        }
    }
}

TEST(TypedValue, CountsAndNamesDescribeTheWordsTaken)
{
    // Numeric counts are values: four f32 of two words make 8. For str below, the count is
    // characters, and 5 of them round up to 3 words.
    EXPECT_EQ(WordsForCount(ValueType::F32, 4), 8);
    EXPECT_EQ(WordsForCount(ValueType::F64, 2), 8);
    EXPECT_EQ(WordsForCount(ValueType::Str, 5), 3);
    const std::vector<uint16_t> words{1, 0, 2, 0};
    EXPECT_EQ(DecodeValues(Format(ValueType::U32), words).size(), 2u);
    EXPECT_EQ(ValueTypeFromName("bcd32"), ValueType::Bcd32);
    EXPECT_EQ(ValueTypeFromName("float"), std::nullopt);
    // The order of the names is checked too, so a reordered type table fails here.
    EXPECT_EQ(ValueTypeNames(), "u16 i16 hex i32 u32 f32 i64 f64 bcd16 bcd32 str");
    const ValueFormat text = Format(ValueType::Str);
    // The zero word ends the text, so no padding is printed.
    EXPECT_EQ(FormatValue(text, DecodeValue(text, std::vector<uint16_t>{0x4241, 0})), "AB");
}

}  // namespace
