// The waits between attempts: the first, doubled after each failure, never
// above the cap, and the first again after a success.
#include "host/back_off.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cnethost::BackOff;
using std::chrono::milliseconds;

// The waits handed out by BackOff are compared with whole expected sequences. Each table row gives
// a first wait, a cap and the results of successive Step calls, with Current checked after the
// last one. A second test takes the wait to its cap, calls Reset and steps again from the start.
struct Doubling {
    std::string what;
    milliseconds first, max;
    std::vector<long> waits;  // ms, one per failure in a row
};

TEST(BackOff, DoublesFromTheFirstWaitUpToItsCap)
{
    const std::vector<Doubling> cases{
        {"a link or station: 1s doubling to 30s", milliseconds(1000), milliseconds(30000),
         {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        {"a broker: 500ms doubling to 30s", milliseconds(500), milliseconds(30000),
         {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        {"sign-ins refused: 1s doubling up to 60 times it", milliseconds(1000), milliseconds(60000),
         {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
        {"a lost TCP connection: 100ms up to the response time-out", milliseconds(100), milliseconds(1000),
         {100, 200, 400, 800, 1000, 1000}},
        {"a cap that is no doubling of the first is reached, not passed", milliseconds(300), milliseconds(1000),
         {300, 600, 1000, 1000}},
        {"a first wait above the cap is the cap", milliseconds(5000), milliseconds(1000), {1000, 1000}},
        {"no first wait stays none", milliseconds(0), milliseconds(1000), {0, 0, 0}},
        {"an hour at most, doubled, is still an hour", milliseconds(3600000), milliseconds(3600000),
         {3600000, 3600000}},
    };
    for (const Doubling &c : cases) {
        // A new object for each row, since Step changes the wait that the next call builds on.
        BackOff backOff(c.first, c.max);
        std::vector<long> waits;
        // The number of steps comes from the expected list. Rows repeat the cap at their end to
        // show that further failures stay there: from 300 the steps are 600, then 1000 instead of
        // 1200, then 1000 again.
        for (size_t i = 0; i < c.waits.size(); ++i) waits.push_back(static_cast<long>(backOff.Step().count()));
        EXPECT_EQ(waits, c.waits) << c.what;
        EXPECT_EQ(backOff.Current().count(), c.waits.back()) << c.what;
    }
}

TEST(BackOff, ASuccessStartsAgainFromTheFirstWait)
{
    BackOff backOff(milliseconds(100), milliseconds(1000));
    // Five steps give 100, 200, 400, 800 and 1000, just enough to reach the cap.
    for (int i = 0; i < 5; ++i) backOff.Step();
    ASSERT_EQ(backOff.Current(), milliseconds(1000));
    backOff.Reset();
    // After Reset no wait is in force; the first wait returns only with the next Step.
    EXPECT_EQ(backOff.Current(), milliseconds(0));
    EXPECT_EQ(backOff.Step(), milliseconds(100));
    EXPECT_EQ(backOff.Step(), milliseconds(200));
}

}  // namespace
