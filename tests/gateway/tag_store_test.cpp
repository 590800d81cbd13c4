// The tag store's clock rules, in virtual time: a good tag turns stale once
// no reading has come for more than two of its intervals (not three), and
// every known tag is published again every publish_every.

#include <gtest/gtest.h>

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

}  // namespace
