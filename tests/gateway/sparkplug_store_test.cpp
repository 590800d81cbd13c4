// Sparkplug store and forward and the primary host's state, below the
// broker: the queue's bounds (the oldest go first, every drop counted), its
// file kept over a restart, and which host states count.

#include <gtest/gtest.h>

#include "gateway/sparkplug_host_state.h"
#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_store.h"
#include "support/temp_folder.h"

namespace cnetgw {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Payloads(SparkplugStore &store, uint64_t now)
{
    std::vector<std::string> out;
    for (const auto &e : store.Next(0, 1000, now)) out.push_back(e.payload);
    return out;
}

TEST(SparkplugStore, KeepsOrderOverARestartAndDropsTheOldestAtTheBounds)
{
    testing_support::TempFolder folder;
    const std::string file = folder.File("store.db");
    const std::string p(100, 'x');
    const uint64_t t = 1'000'000;
    const int64_t room = 4 * (3 + 101 + 32);  // four entries of device "d-1": name, payload, a row's keep
    {
        SparkplugStore store(file, room, 60s);
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(store.Append("d-1", t + i, p + std::to_string(i)));
        EXPECT_EQ(store.Count(), 4u);
        EXPECT_EQ(store.Dropped(), 2u);
    }
    SparkplugStore store(file, room, 60s);
    const auto kept = Payloads(store, t + 6);
    EXPECT_EQ(kept, (std::vector<std::string>{p + "2", p + "3", p + "4", p + "5"}));
    const auto first = store.Next(0, 1, t + 6).at(0);
    store.Remove(first.id);
    EXPECT_EQ(store.Count(), kept.size() - 1);
    EXPECT_EQ(store.Next(0, 1, t + 6).at(0).payload, kept.at(1));
    // Past the maximum age: gone, and counted.
    const uint64_t dropped = store.Dropped();
    EXPECT_TRUE(Payloads(store, t + 5 + 60'001).empty());
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.Dropped(), dropped + kept.size() - 1);
    // An entry larger than the whole store is refused, not stored.
    EXPECT_FALSE(store.Append("d-1", t + 70'000, std::string(1000, 'y')));
}

TEST(SparkplugStore, AFileThatCannotBeUsedIsNamed)
{
    try {
        SparkplugStore store("/nonexistent-folder/store.db", 1000, 1s);
        FAIL() << "opened";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/store.db"), std::string::npos) << e.what();
    }
}

TEST(PrimaryHost, StatesCountInTheirOrderOfTimestamps)
{
    using V = PrimaryHostWatch::Verdict;
    const struct {
        std::vector<std::pair<HostState, V>> states;
        bool online;
    } cases[] = {
        {{{{true, 10}, V::Online}}, true},
        {{{{true, 10}, V::Online}, {{false, 11}, V::Offline}}, false},
        {{{{true, 10}, V::Online}, {{false, 9}, V::Ignored}}, true},               // an old death
        {{{{true, 10}, V::Online}, {{false, 10}, V::Offline}}, false},             // as old as the birth
        {{{{false, 20}, V::Offline}, {{true, 19}, V::Ignored}}, false},            // an old birth replayed
        {{{{true, 10}, V::Online}, {{false, 12}, V::Offline}, {{true, 11}, V::Ignored}}, false},
        {{{{true, 10}, V::Online}, {{false, 12}, V::Offline}, {{true, 12}, V::Online}}, true},
    };
    for (const auto &c : cases) {
        PrimaryHostWatch watch;
        for (const auto &[state, verdict] : c.states) {
            EXPECT_EQ(watch.Take(state), verdict) << state.online << " " << state.timestamp;
        }
        EXPECT_EQ(watch.Online(), c.online);
    }
}

TEST(PrimaryHost, OnlyTheHostsJsonIsAState)
{
    EXPECT_TRUE(ParseHostState(R"({"online": true, "timestamp": 1700000000000})"));
    EXPECT_FALSE(ParseHostState(R"({"online": false, "timestamp": 17})")->online);
    for (const char *bad : {"", "online", "{}", R"({"online": 1, "timestamp": 5})", R"({"online": true})",
                            R"({"online": true, "timestamp": -5})", R"({"online": true, "timestamp": "5"})",
                            "[true, 5]", "{\"online\": tr\xff"}) {
        EXPECT_FALSE(ParseHostState(bad)) << bad;
    }
}

// Each form encoders use for a negative Int8/16/32, and numbers that are
// neither form go on unchanged for the write path to refuse.
TEST(SparkplugMetrics, NegativeIntegersInEveryFormEncodersSend)
{
    const struct {
        spb::DataType type;
        bool inLong;
        uint64_t raw;
        Json value;
    } cases[] = {
        {spb::Int16, false, 65529, -7},                   // 16-bit two's complement
        {spb::Int16, false, 0xFFFFFFF9u, -7},             // sign-extended to 32 bits
        {spb::Int16, true, static_cast<uint64_t>(-7), -7},  // ... and to 64
        {spb::Int16, false, 32767, 32767},
        {spb::Int16, false, 32768, -32768},
        {spb::Int16, false, 70000, 70000u},               // neither: refused later as out of range
        {spb::Int8, false, 0xF9, -7},
        {spb::Int8, false, 0xFFFFFFF9u, -7},
        {spb::Int32, false, 0xFFFFFFF9u, -7},
        {spb::Int32, true, static_cast<uint64_t>(-7), -7},
        {spb::Int32, true, 0xFFFFFFF9u, -7},
    };
    for (const auto &c : cases) {
        spb::Payload::Metric m;
        m.set_datatype(c.type);
        if (c.inLong) m.set_long_value(c.raw);
        else m.set_int_value(static_cast<uint32_t>(c.raw));
        EXPECT_EQ(MetricValue(m, spb::Unknown), c.value) << spb::DataType_Name(c.type) << " " << c.raw;
    }
}

}  // namespace
}  // namespace cnetgw
