// The table of limits: every row takes its range and nothing else, text
// too long for any clock is refused as out of range rather than wrapped,
// and a refusal names what was typed, the setting and its range.

#include "host/setting_limits.h"

#include <gtest/gtest.h>

#include "host/errors.h"

namespace cnethost {
namespace {

namespace L = limits;

// Checks the limits table from two sides: text as typed goes through CheckText, numbers already
// read go through CheckValue and its throwing form RequireInRange. Each row pairs a limit with an
// input and either the value taken or a piece of the refusal. Durations are compared in
// milliseconds, whatever unit was typed. Many rows sit just inside or just outside an edge, or are
// large enough to overflow a 64-bit clock.
struct TextCase {
    const SettingLimit *limit;
    const char *text;
    int64_t taken;         // when accepted
    const char *refusal;   // nullptr: accepted
};

TEST(SettingLimits, TextIsTakenWithinItsRowOnly)
{
    // A bare number counts as milliseconds. The range is judged before rounding: "1.4ms" becomes
    // 1, but "600000.4ms" is refused although it would round to the allowed 600000. Where 0 is
    // allowed it must be exactly 0, so "0.5ms" fails for the inter-byte time-out. A leading zero
    // does not mean octal: "010" is 10, while "0x1F" is 31.
    const TextCase cases[] = {
        {&L::kResponseTimeout, "500ms", 500, nullptr},
        {&L::kResponseTimeout, "1.5s", 1500, nullptr},
        {&L::kResponseTimeout, "10m", 600'000, nullptr},
        {&L::kResponseTimeout, "1", 1, nullptr},
        {&L::kResponseTimeout, "1.4ms", 1, nullptr},
        {&L::kResponseTimeout, "0", 0, "'0' is out of range for the response time-out (1ms to 10m)"},
        {&L::kResponseTimeout, "0.4", 0, "'0.4' is out of range"},
        {&L::kResponseTimeout, "600000.4ms", 0, "out of range"},
        // Each of these once passed a check and then overflowed a clock.
        {&L::kResponseTimeout, "3000000h", 0, "'3000000h' is out of range"},
        {&L::kScanInterval, "9223372036854775807", 0, "out of range for the scan interval (50ms to 24h)"},
        {&L::kScanInterval, "18446744073710552", 0, "out of range"},
        {&L::kScanInterval, "9223372036854775807ms", 0, "out of range"},
        {&L::kScanInterval, "1e300s", 0, "out of range"},
        {&L::kScanInterval, "24h", 86'400'000, nullptr},
        {&L::kScanInterval, "fast", 0, "'fast' is not a duration"},
        {&L::kScanInterval, "-1s", 0, "is not a duration"},
        {&L::kInterByteTimeout, "0", 0, nullptr},
        {&L::kInterByteTimeout, "0ms", 0, nullptr},
        {&L::kInterByteTimeout, "0.5ms", 0, "'0.5ms' is out of range for the inter-byte time-out (0, or 1ms to 10m)"},
        {&L::kLateLimit, "0", 0, nullptr},
        {&L::kKeepAlive, "65535s", 65'535'000, nullptr},
        {&L::kKeepAlive, "65536s", 0, "out of range for the MQTT keep-alive"},
        {&L::kStation, "0x1F", 31, nullptr},
        {&L::kStation, "010", 10, nullptr},
        {&L::kStation, "0x20", 0, "'0x20' is out of range for the station (0 to 31)"},
        {&L::kStation, "1e1", 0, "'1e1' is not a whole number"},
        {&L::kReadRetries, "101", 0, "(0 to 100)"},
        {&L::kBlockGap, "61", 0, "(0 to 60 words)"},
        {&L::kRunLength, "0", 0, "out of range for the count"},
        {&L::kStation, "99999999999999999999", 0, "is not a whole number"},
        {&L::kResponseTimeout, "\xff\x01zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 0,
         "'\\xFF\\x01zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...' is not a duration"},
    };
    for (const TextCase &c : cases) {
        // The result converts to true when the text was taken; otherwise `problem` holds the
        // refusal.
        const LimitedValue got = CheckText(*c.limit, c.text);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(got) << c.text << ": " << got.problem;
            EXPECT_EQ(got.value, c.taken) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text << " taken as " << got.value;
            // Only a part has to match, so a row can quote just the piece it is about, such as the
            // range or the setting's name.
            EXPECT_NE(got.problem.find(c.refusal), std::string::npos) << c.text << ": " << got.problem;
        }
    }
}

TEST(SettingLimits, ValuesAlreadyReadAreJudgedAndShownInTheirUnit)
{
    struct Case {
        const SettingLimit *limit;
        int64_t value;
        const char *refusal;
    };
    // 18'446'744'073'710'552 ms is chosen for its wrap: times a million for nanoseconds, it leaves
    // 1'000'384'000 in 64 bits, about one second, which would pass as a scan interval. Refusals
    // show the value in a fitting unit, so 600'001 appears as 600.001s.
    const Case cases[] = {
        {&L::kResponseTimeout, 600'000, nullptr},
        {&L::kResponseTimeout, 600'001, "600.001s is out of range for the response time-out (1ms to 10m)"},
        {&L::kResponseTimeout, -1, "-1ms is out of range"},
        {&L::kScanInterval, 18'446'744'073'710'552, "18446744073710552ms is out of range"},
        {&L::kScanInterval, INT64_MAX, "9223372036854775807ms is out of range"},
        {&L::kLateLimit, 0, nullptr},
        {&L::kResponseTimeout, 0, "0ms is out of range"},
        {&L::kReconnectAttempts, 101, "101 is out of range for reconnect attempts (0 to 100)"},
        {&L::kBaud, 49, "49 is out of range for the baud rate (50 to 4000000)"},
    };
    for (const Case &c : cases) {
        const LimitedValue got = CheckValue(*c.limit, c.value);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(got) << c.value << ": " << got.problem;
            // The throwing form must agree with CheckValue on accepted values too.
            EXPECT_NO_THROW(RequireInRange(*c.limit, c.value));
            continue;
        }
        EXPECT_NE(got.problem.find(c.refusal), std::string::npos) << c.value << ": " << got.problem;
        try {
            RequireInRange(*c.limit, c.value);
            ADD_FAILURE() << c.value << " taken";
        } catch (const InvalidRequestError &e) {
            // Both forms must give the same words, in full and not just the part the row quotes.
            EXPECT_EQ(e.what(), got.problem);
        }
    }
}

}  // namespace
}  // namespace cnethost
