// Stopping a call from another thread, the counts of what the line saw,
// and the settings that shape the transactions.

#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <thread>

#include "capi_fixture.h"

namespace {

using capitest::SimConnection;
using std::chrono::steady_clock;

class CApiLineControl : public SimConnection {
protected:
    // A call that would wait out a 5 s time-out, stopped from another
    // thread shortly after it started; returns its status (its message
    // in `stopped`).
    template <typename Call>
    int CancelledWhileWaiting(Call call)
    {
        EXPECT_EQ(cnet_sim_add_fault(ctx, "noreply"), CNET_OK);
        EXPECT_EQ(cnet_set_response_timeout(ctx, 5000), CNET_OK);
        std::future<int> running = std::async(std::launch::async, call);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const steady_clock::time_point cancelledAt = steady_clock::now();
        cnet_cancel(ctx);
        const int status = running.get();
        // Well before the time-out (and its retries) could have run out.
        EXPECT_LT(steady_clock::now() - cancelledAt, std::chrono::seconds(3));
        stopped = Message();
        EXPECT_EQ(cnet_sim_clear_faults(ctx), CNET_OK);
        return status;
    }

    std::string stopped;  // the stopped call's message
};

TEST_F(CApiLineControl, CancelStopsAReadAndIsConsumedByIt)
{
    uint16_t word = 0;
    EXPECT_EQ(CancelledWhileWaiting([&] { return cnet_read_words(ctx, "D1", &word, 1); }), CNET_ECANCELLED);
    EXPECT_EQ(stopped, "stopped");
    EXPECT_EQ(cnet_read_words(ctx, "D1", &word, 1), 1) << Message();
}

TEST_F(CApiLineControl, CancelledWriteSaysItsOutcomeIsUnknown)
{
    const uint16_t word = 7;
    EXPECT_EQ(CancelledWhileWaiting([&] { return cnet_write_words(ctx, "D1", &word, 1); }), CNET_ECANCELLED);
    EXPECT_NE(stopped.find("outcome unknown"), std::string::npos) << stopped;
}

TEST_F(CApiLineControl, CancelWithNoCallRunningStopsTheNextOne)
{
    cnet_cancel(ctx);
    uint16_t word = 0;
    EXPECT_EQ(cnet_read_words(ctx, "D1", &word, 1), CNET_ECANCELLED);
    EXPECT_EQ(cnet_read_words(ctx, "D1", &word, 1), 1) << Message();
    cnet_cancel(nullptr);
}

TEST_F(CApiLineControl, StatsCountFramesTimeOutsAndResponses)
{
    uint16_t words[20] = {};
    ASSERT_EQ(cnet_read_words(ctx, "D0", words, 20), 20);  // two block frames
    ASSERT_EQ(cnet_sim_add_fault(ctx, "noreply,limit=1"), CNET_OK);
    ASSERT_EQ(cnet_set_response_timeout(ctx, 30), CNET_OK);
    ASSERT_EQ(cnet_read_words(ctx, "R0", words, 1), 1) << Message();  // a time-out, then a retry
    cnet_stats stats;
    std::memset(&stats, 0xEE, sizeof stats);
    ASSERT_EQ(cnet_get_stats(ctx, &stats, sizeof stats), CNET_OK);
    EXPECT_EQ(stats.frames, 4u);
    EXPECT_EQ(stats.timeouts, 1u);
    EXPECT_EQ(stats.retries, 1u);
    EXPECT_EQ(stats.responses, 3u);
    EXPECT_LE(stats.response_min_us, stats.response_max_us);
    EXPECT_GE(stats.response_total_us, stats.response_max_us);

    // A caller built against a smaller struct gets only what it knows of.
    unsigned char older[offsetof(cnet_stats, retries) + 4];
    std::memset(older, 0xEE, sizeof older);
    ASSERT_EQ(cnet_get_stats(ctx, reinterpret_cast<cnet_stats *>(older), offsetof(cnet_stats, retries)), CNET_OK);
    uint64_t frames = 0;
    std::memcpy(&frames, older, sizeof frames);
    EXPECT_EQ(frames, 4u);
    for (size_t i = offsetof(cnet_stats, retries); i < sizeof older; ++i) EXPECT_EQ(older[i], 0xEE) << i;
    EXPECT_EQ(cnet_get_stats(ctx, nullptr, sizeof stats), CNET_EINVAL);

    // A reply cut short ends its window by the inter-byte time-out.
    ASSERT_EQ(cnet_sim_add_fault(ctx, "truncate,limit=1"), CNET_OK);
    ASSERT_EQ(cnet_set_inter_byte_timeout(ctx, 20), CNET_OK);
    ASSERT_EQ(cnet_read_words(ctx, "R0", words, 1), 1) << Message();
    ASSERT_EQ(cnet_get_stats(ctx, &stats, sizeof stats), CNET_OK);
    EXPECT_EQ(stats.timeouts, 2u);
    EXPECT_EQ(stats.retries, 2u);
}

TEST_F(CApiLineControl, SettingsTakeTheirRangesOnly)
{
    struct Case {
        int (*set)(cnet_t *, int);
        int good;
        int bad;
    };
    const Case cases[] = {
        {cnet_set_late_limit, 0, -1},         {cnet_set_late_limit, 600000, 600001},
        {cnet_set_confirm_reads, 1, 2},       {cnet_set_reconnect_attempts, 0, 101},
        {cnet_set_block_check, 0, -1},        {cnet_set_block_check, 1, 2},
        {cnet_set_inter_byte_timeout, 0, -1}, {cnet_set_write_retries, 100, 101},
        {cnet_set_station, 31, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set(ctx, c.good), CNET_OK) << c.good;
        EXPECT_EQ(c.set(ctx, c.bad), CNET_EINVAL) << c.bad;
        EXPECT_EQ(c.set(nullptr, c.good), CNET_EINVAL);
    }
}

// The words of cnet's options and of the gateway's map, for the same row.
TEST_F(CApiLineControl, SettingsOutOfRangeAreToldInTheWordsOfEverySurface)
{
    struct Case {
        int (*set)(cnet_t *, int);
        int bad;
        const char *says;
    };
    const Case cases[] = {
        {cnet_set_response_timeout, 600001, "600.001s is out of range for the response time-out (1ms to 10m)"},
        {cnet_set_response_timeout, 0, "0ms is out of range for the response time-out (1ms to 10m)"},
        {cnet_set_inter_byte_timeout, -5, "-5ms is out of range for the inter-byte time-out (0, or 1ms to 10m)"},
        {cnet_set_read_retries, 101, "101 is out of range for read retries (0 to 100)"},
        {cnet_set_station, 32, "32 is out of range for the station (0 to 31)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set(ctx, c.bad), CNET_EINVAL) << c.says;
        EXPECT_EQ(Message(), c.says);
    }
}

TEST_F(CApiLineControl, ConfirmedReadsReadEveryFrameTwice)
{
    PutWords("D40", {0x0102, 0x0304});
    ASSERT_EQ(cnet_set_confirm_reads(ctx, 1), CNET_OK);
    EXPECT_EQ(Words("D40", 2), (std::vector<uint16_t>{0x0102, 0x0304}));
    cnet_stats stats{};
    ASSERT_EQ(cnet_get_stats(ctx, &stats, sizeof stats), CNET_OK);
    EXPECT_EQ(stats.frames, 3u);  // the write, then the read twice

    // Readings that never agree are not a value the PLC holds.
    ASSERT_EQ(cnet_sim_add_fault(ctx, "corrupt,every=2"), CNET_OK);
    ASSERT_EQ(cnet_set_read_retries(ctx, 0), CNET_OK);
    uint16_t words[2] = {};
    const int status = cnet_read_words(ctx, "D40", words, 2);
    EXPECT_TRUE(status == CNET_EMALFORMED) << status << " " << Message();
}

}  // namespace
