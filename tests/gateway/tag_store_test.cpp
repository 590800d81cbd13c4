// The tag store's clock rules, in virtual time: a good tag turns stale once
// no reading has come for more than two of its intervals (not three), and
// every known tag is published again every publish_every. And its threads:
// a slow sink holds up no other link, and no tag's older state is published
// after a newer one, replays included.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "gateway/config_loader.h"
#include "gateway/tag_store.h"

namespace {

using namespace std::chrono_literals;
using cnetgw::Quality;

const char *const kMap = R"(
[gateway]
publish_every = "10s"
[[link]]
name = "l"
sim = true
[[tag]]
name = "t"
link = "l"
address = "D0"
interval = "100ms"
)";

TEST(TagStoreClock, AGoodTagTurnsStalePastTwoIntervalsWithoutAReading)
{
    const cnetgw::GatewayConfig config = cnetgw::ParseConfig(kMap, "map.toml");
    std::vector<Quality> published;
    cnetgw::TagStore store(config, [&](size_t, const cnetgw::TagState &s) { published.push_back(s.quality); });
    const cnetgw::SteadyTime read = cnetgw::SteadyTime{} + 1h;
    store.Reading(0, {cnetgw::Json(7), std::nullopt}, std::chrono::system_clock::now(), read);
    const struct {
        std::chrono::milliseconds after;
        Quality quality;
    } rows[] = {
        {100ms, Quality::Good},  // one interval: a reading may be on its way
        {200ms, Quality::Good},  // two: still good, at the boundary
        {201ms, Quality::Stale},
        {300ms, Quality::Stale},
    };
    for (const auto &row : rows) {
        store.Tick(read + row.after);
        EXPECT_EQ(store.Get(0).quality, row.quality) << row.after.count() << " ms after the reading";
    }
    // Published when it read, and once when it turned stale: no more.
    EXPECT_EQ(published, (std::vector<Quality>{Quality::Good, Quality::Stale}));
    store.Tick(read + 10201ms);
    EXPECT_EQ(published.size(), 3u) << "publish_every republishes a known tag";
}

const char *const kTwoLinks = R"(
[gateway]
publish_every = "10s"
[[link]]
name = "slow"
sim = true
[[link]]
name = "quick"
sim = true
[[tag]]
name = "s"
link = "slow"
address = "D0"
[[tag]]
name = "q"
link = "quick"
address = "D0"
)";

// A gate that a publication waits at until the test opens it.
class Gate {
public:
    void Wait()
    {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool WaitUntilSomeoneWaits()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
};

TEST(TagStoreThreads, ASinkStuckOnOneLinkHoldsUpNoOtherLinksReadings)
{
    const cnetgw::GatewayConfig config = cnetgw::ParseConfig(kTwoLinks, "map.toml");
    Gate gate;
    std::atomic<int> quickPublished{0};
    cnetgw::TagStore store(config, [&](size_t tag, const cnetgw::TagState &) {
        if (config.tags[tag].name == "s") gate.Wait();
        else ++quickPublished;
    });
    std::thread slow([&] { store.Reading(0, {cnetgw::Json(1), std::nullopt}, {}, cnetgw::SteadyTime{}); });
    ASSERT_TRUE(gate.WaitUntilSomeoneWaits());

    auto quick = std::async(std::launch::async,
                            [&] { store.Reading(1, {cnetgw::Json(2), std::nullopt}, {}, cnetgw::SteadyTime{}); });
    const bool through = quick.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    gate.Open();
    slow.join();
    quick.wait();
    EXPECT_TRUE(through) << "the quick link's reading waited on the slow link's sink";
    EXPECT_EQ(quickPublished.load(), 1);
    EXPECT_EQ(store.Get(1).value, cnetgw::Json(2));
}

// A worker reads ever higher values, the supervisor's ticks republish and
// mark stale, and a sink that connects midway replays: what that sink sees
// of the tag never goes back to an older value.
TEST(TagStoreThreads, NoOlderValueIsPublishedAfterANewerOne)
{
    const cnetgw::GatewayConfig config = cnetgw::ParseConfig(kMap, "map.toml");
    constexpr int kReadings = 3000;
    std::mutex mutex;
    std::vector<int64_t> all, late;  // what every sink saw; what the late sink saw
    std::atomic<bool> lateReady{false};
    std::atomic<int64_t> clock{0};  // virtual seconds, far enough apart that every tick publishes
    const auto next = [&] { return cnetgw::SteadyTime{} + std::chrono::seconds(clock += 11); };
    const auto value = [](const cnetgw::TagState &s) { return s.value.get<int64_t>(); };
    cnetgw::TagStore store(config, [&](size_t, const cnetgw::TagState &s) {
        std::lock_guard lock(mutex);
        all.push_back(value(s));
        if (lateReady) late.push_back(value(s));
    });
    store.Reading(0, {cnetgw::Json(0), std::nullopt}, {}, next());

    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 1; i <= kReadings; ++i) store.Reading(0, {cnetgw::Json(i), std::nullopt}, {}, next());
        done = true;
    });
    std::thread supervisor([&] {
        while (!done) store.Tick(next());
    });
    std::thread connecting([&] {
        while (!done && [&] { std::lock_guard lock(mutex); return all.size() < kReadings / 3; }()) std::this_thread::yield();
        store.Replay(
            [&](size_t, const cnetgw::TagState &s) {
                std::lock_guard lock(mutex);
                late.push_back(value(s));
            },
            [&] { lateReady = true; });
    });
    worker.join();
    supervisor.join();
    connecting.join();

    const auto inOrder = [](const std::vector<int64_t> &seen) { return std::is_sorted(seen.begin(), seen.end()); };
    EXPECT_TRUE(inOrder(all));
    EXPECT_TRUE(inOrder(late));
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(all.back(), kReadings);
    EXPECT_EQ(late.back(), kReadings);
}

}  // namespace
