// The frame plan: the fewest frames for a station's tags, and a plan whose
// frame count is what a poll round really sends.

#include <gtest/gtest.h>

#include "gateway/config_loader.h"
#include "gateway/frame_plan.h"
#include "gateway/planned_read.h"
#include "host/sim_link.h"
#include "sim/simulator.h"

namespace cnetgw {
namespace {

std::string Map(int gap, const std::string &tags)
{
    return "[gateway]\nblock_gap = " + std::to_string(gap) +
           "\n[[link]]\nname = \"l\"\nsim = true\nstations = [1, 2]\n" + tags;
}

std::string T(const std::string &address, const std::string &extra = "")
{
    static int n = 0;
    return "[[tag]]\nname = \"t" + std::to_string(++n) + "\"\naddress = \"" + address + "\"\nstation = 1\n" + extra;
}

struct Expected {
    ReadKind kind;
    char letter;
    int32_t first;
    int32_t count;
    int frames;
    size_t tags;
};

struct PlanCase {
    const char *what;
    int gap;
    std::string tags;
    std::vector<Expected> reads;
};

void PrintTo(const PlanCase &c, std::ostream *out) { *out << c.what; }

class FramePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(FramePlan, UsesTheFewestFrames)
{
    const PlanCase &c = GetParam();
    const GatewayConfig config = ParseConfig(Map(c.gap, c.tags), "m");
    const auto plans = PlanFrames(config);
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_EQ(plans[0].groups.size(), 1u);
    const auto &reads = plans[0].groups[0].reads;
    ASSERT_EQ(reads.size(), c.reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].kind, c.reads[i].kind) << i;
        EXPECT_EQ(reads[i].letter, c.reads[i].letter) << i;
        EXPECT_EQ(reads[i].first, c.reads[i].first) << i;
        EXPECT_EQ(reads[i].count, c.reads[i].count) << i;
        EXPECT_EQ(reads[i].frames, c.reads[i].frames) << i;
        EXPECT_EQ(reads[i].tags.size(), c.reads[i].tags) << i;
    }

    // What the plan says is what goes on the line, and every tag gets its value.
    auto simulator = std::make_shared<cnetsim::Simulator>(cnetsim::Options{.stations = {1, 2}});
    int sent = 0;
    cnethost::ClientOptions options;
    options.trace = [&](const cnethost::TraceEvent &e) { sent += e.direction == cnethost::TraceDirection::Sent; };
    cnethost::Client client(std::make_shared<cnethost::Driver>(CNETDRV_PATH), cnethost::OpenSimLink(simulator),
                            options);
    size_t values = 0;
    for (const PlannedRead &r : reads) {
        RunPlannedRead(client, config, r, [&](size_t, const Reading &reading) { values += !reading.problem; });
    }
    EXPECT_EQ(sent, plans[0].groups[0].Frames());
    EXPECT_EQ(values, config.tags.size());
}

INSTANTIATE_TEST_SUITE_P(
    Tags, FramePlan,
    testing::Values(
        PlanCase{"D neighbours within the gap by block read",
                 4,
                 T("D100") + T("D104", "type = \"f32\"\n") + T("D111") + T("D200"),
                 {{ReadKind::BlockRead, 'D', 100, 6, 1, 2},
                  {ReadKind::BlockRead, 'D', 111, 1, 1, 1},
                  {ReadKind::BlockRead, 'D', 200, 1, 1, 1}}},
        PlanCase{"a long D run in frames of 16", 20, T("D0") + T("D20") + T("D33"),
                 {{ReadKind::BlockRead, 'D', 0, 34, 3, 3}}},
        PlanCase{"other words by word reads of at most 60", 60, T("R0") + T("R50") + T("R70", "type = \"f64\"\n"),
                 {{ReadKind::WordRead, 'R', 0, 51, 1, 2}, {ReadKind::WordRead, 'R', 70, 4, 1, 1}}},
        PlanCase{"bits by their words", 4, T("M37") + T("M40") + T("M100") + T("K5"),
                 {{ReadKind::BitWordRead, 'K', 0, 1, 1, 1}, {ReadKind::BitWordRead, 'M', 2, 5, 1, 3}}},
        PlanCase{"contacts by frames of eight", 4, T("T5") + T("T12") + T("T13") + T("T30") + T("T9998"),
                 {{ReadKind::ContactRead, 'T', 5, 16, 2, 3},
                  {ReadKind::ContactRead, 'T', 30, 8, 1, 1},
                  {ReadKind::ContactRead, 'T', 9992, 8, 1, 1}}}),
    [](const testing::TestParamInfo<PlanCase> &info) { return "case" + std::to_string(info.index); });

TEST(FramePlanGroups, OneGroupPerStationAndInterval)
{
    const GatewayConfig config = ParseConfig(
        Map(4, T("D0") + T("D1", "interval = \"200ms\"\n") +
                   "[[tag]]\nname = \"s2\"\naddress = \"D0\"\nstation = 2\n"),
        "m");
    const auto plans = PlanFrames(config);
    ASSERT_EQ(plans[0].groups.size(), 3u);
    std::ostringstream printed;
    PrintPlan(printed, config, plans);
    EXPECT_NE(printed.str().find("station 2 every 1s: 1 read, 1 frame"), std::string::npos) << printed.str();
    EXPECT_NE(printed.str().find("block read D0..D0 (1 word), 1 frame: t"), std::string::npos) << printed.str();
}

}  // namespace
}  // namespace cnetgw
