/*
 * Checks which texts the number and duration parsers take, down to the limits of 64 bits, and that
 * they answer a refused text with an empty optional. Options narrow the whole-number grammar for
 * callers that want less, and durations are also printed and parsed again to show that no time is
 * lost. The tests call free functions on literals, so they share no state and can run in any
 * order.
 */
#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using cnetnum::ParseDuration;
using cnetnum::ParseWhole;
using namespace std::chrono_literals;

struct WholeCase {
    const char *text;
    // Empty, written {} in the table, when the text has to be refused.
    std::optional<int64_t> value;
};

TEST(NumberText, WholeNumbersTakeDecimalOrUnsignedHexOnly)
{
    // 0x8000000000000000 is 2^63, one past INT64_MAX, and must be refused rather than wrap round
    // to INT64_MIN.
    const WholeCase cases[] = {
        {"0", 0},          {"42", 42},
        {"-7", -7},        {"+7", 7},
        {"010", 10},  // decimal, never octal
        {"0x1F", 31},      {"0XfF", 255},
        {"0x-1", {}},  // a sign after 0x is not a number
        {"-0x10", {}},     {"0x", {}},
        {"", {}},          {"-", {}},
        {" 1", {}},        {"1 ", {}},
        {"1.5", {}},       {"12A", {}},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},
        {"0x8000000000000000", {}},
    };
    for (const WholeCase &c : cases) EXPECT_EQ(ParseWhole(c.text), c.value) << c.text;
}

TEST(NumberText, GrammarSwitchesRefuseWhatTheCallerDoesNotTake)
{
    EXPECT_EQ(ParseWhole("-1", {.sign = false}), std::nullopt);
    EXPECT_EQ(ParseWhole("0x10", {.hex = false}), std::nullopt);
    EXPECT_EQ(ParseWhole("010", {.leadingZeros = false}), std::nullopt);
    // A lone zero is a number, not a leading zero.
    EXPECT_EQ(ParseWhole("0", {.leadingZeros = false}), 0);
    EXPECT_EQ(cnetnum::ParseUnsignedWhole("0xFFFFFFFFFFFFFFFF"), UINT64_MAX);
    EXPECT_EQ(cnetnum::ParseUnsignedWhole("-1"), std::nullopt);
}

TEST(NumberText, DecimalsAreFiniteAndPlain)
{
    EXPECT_EQ(cnetnum::ParseDecimal("3.5"), 3.5);
    EXPECT_EQ(cnetnum::ParseDecimal("-1.25"), -1.25);
    EXPECT_EQ(cnetnum::ParseDecimal(".5"), 0.5);
    EXPECT_EQ(cnetnum::ParseDecimal("1e-3"), 1e-3);
    // Infinity, NaN and hex floats are refused although standard C number parsing takes them, and
    // 1e400 because it overflows a double.
    for (const char *bad : {"", ".", "+-5", "--5", "inf", "nan", "-inf", "0x1p3", "1e400", "1.5s", "e5"}) {
        EXPECT_EQ(cnetnum::ParseDecimal(bad), std::nullopt) << bad;
    }
}

TEST(NumberText, DurationsTakeOneGrammarAndPrintBackToThemselves)
{
    EXPECT_EQ(ParseDuration("500ms"), 500ms);
    EXPECT_EQ(ParseDuration("1.5s"), 1500ms);
    EXPECT_EQ(ParseDuration("2m"), 2min);
    EXPECT_EQ(ParseDuration("1min"), 1min);
    EXPECT_EQ(ParseDuration("1h"), 1h);
    EXPECT_EQ(ParseDuration("250us"), 250us);
    // A bare number is in milliseconds unless the caller names another unit, as the next line
    // does.
    EXPECT_EQ(ParseDuration("250"), 250ms);
    EXPECT_EQ(ParseDuration("2", cnetnum::DurationUnit::Seconds), 2s);
    EXPECT_EQ(ParseDuration("1e3ms"), 1s);
    // The minus sign itself is refused, even in "-0", where the value would be zero. In "1ems" the
    // exponent has no digits, and 1e20h is too long to hold.
    for (const char *bad : {"", "ms", "-1s", "-0", "1.5 s", "1ems", "5x", "1e20h", "nan", "s1"}) {
        EXPECT_EQ(ParseDuration(bad), std::nullopt) << bad;
    }
    for (const char *text : {"0ms", "1.5s", "250ms", "20us", "2m", "1h", "1.001s", "90m"}) {
        const auto parsed = ParseDuration(text);
        ASSERT_TRUE(parsed) << text;
        // Durations are compared, not texts, so the printed form may use another unit than the one
        // read.
        EXPECT_EQ(ParseDuration(cnetnum::FormatDuration(*parsed)), parsed) << text;
    }
    EXPECT_EQ(cnetnum::FormatDuration(1500ms), "1.5s");
    EXPECT_EQ(cnetnum::FormatDuration(250ms), "250ms");
}

}  // namespace
