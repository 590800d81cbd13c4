/*
 * Fills rings below and beyond their capacity and reads them back by time, oldest first.
 */
#include "gateway/web/trend_ring.h"

#include <gtest/gtest.h>

namespace {

using cnetweb::TrendPoint;
using cnetweb::TrendRing;

std::vector<int64_t> Times(const std::vector<TrendPoint> &points)
{
    std::vector<int64_t> times;
    for (const TrendPoint &p : points) times.push_back(p.unixMs);
    return times;
}

TEST(TrendRing, KeepsTheNewestPointsInOrderOnceFull)
{
    TrendRing ring(3);
    // Seven points for three places: the ring wraps more than once and 1 to 4 are overwritten.
    for (int64_t t = 1; t <= 7; ++t) ring.Add({t, static_cast<double>(t) * 10});
    EXPECT_EQ(ring.Size(), 3u);
    const auto points = ring.Since(0);
    EXPECT_EQ(Times(points), (std::vector<int64_t>{5, 6, 7}));
    EXPECT_DOUBLE_EQ(points.back().value, 70);
}

TEST(TrendRing, SinceLeavesOutOlderPoints)
{
    TrendRing ring(10);
    for (int64_t t = 1; t <= 5; ++t) ring.Add({t * 100, 0});
    // The bound itself is included, so the point at 300 stays.
    EXPECT_EQ(Times(ring.Since(300)), (std::vector<int64_t>{300, 400, 500}));
    EXPECT_TRUE(ring.Since(600).empty());
    EXPECT_TRUE(TrendRing(4).Since(0).empty());
}

}  // namespace
