// The gateway against a cnet-sim process, over TCP and a pseudo-terminal,
// that holds back three replies in ten for a second, five times the
// response time-out: tags of the same shape (one word each, each in a scan
// group of its own, so each in a frame of its own) are polled back to back,
// so a late reply to one would pass for another's. Or
// that damages a byte of three replies in ten, a hexadecimal digit among
// them, which only the block check shows. Not one value may be published as
// good that the PLC does not hold.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ChildProcess;
using testing_support::SimProcess;
using testing_support::SimTransport;

constexpr int kTags = 6;

int AddressOf(int tag) { return 100 * tag; }
int ValueOf(int tag) { return 0x1000 + 0x111 * tag; }

std::string MemoryFile()
{
    std::string text;
    for (int t = 0; t < kTags; ++t) text += "D" + std::to_string(AddressOf(t)) + " = " + std::to_string(ValueOf(t)) + "\n";
    return text;
}

std::string Map(SimTransport transport, const std::string &address)
{
    std::string map = "[gateway]\nname = \"late\"\nlinks_every = \"1s\"\n[[link]]\nname = \"l\"\n";
    map += transport == SimTransport::Tcp ? "tcp = \"" + address + "\"\n" : "port = \"" + address + "\"\nbaud = 115200\n";
    map += "timeout = \"200ms\"\nback_off = \"200ms\"\n";
    for (int t = 0; t < kTags; ++t) {
        map += "[[tag]]\nname = \"t" + std::to_string(t) + "\"\naddress = \"D" + std::to_string(AddressOf(t)) +
               "\"\ninterval = \"" + std::to_string(100 + 10 * t) + "ms\"\n";
    }
    return map;
}

struct Line {
    SimTransport transport;
    const char *fault;
    bool resyncs;  // the fault must make the line resynchronise
};

void PrintTo(const Line &line, std::ostream *out) { *out << TransportName(line.transport) << " " << line.fault; }

class LateRepliesThroughTheGateway : public testing::TestWithParam<Line> {};

TEST_P(LateRepliesThroughTheGateway, NoWrongValueIsEverPublishedAsGood)
{
    const testing_support::TempFolder dir;
    std::ofstream(dir.File("plc.mem")) << MemoryFile();
    const SimTransport transport = GetParam().transport;
    SimProcess sim(transport, {"--memory", dir.File("plc.mem"), "--baud", "115200", "--fault", GetParam().fault});
    std::ofstream(dir.File("map.toml")) << Map(transport, sim.Address());
    ChildProcess gateway({CNET_GATEWAY_PATH, dir.File("map.toml")});
    gateway.ReadFor(std::chrono::seconds(8));
    gateway.Signal(SIGTERM);
    ASSERT_EQ(gateway.Finish(std::chrono::seconds(10)), 0) << gateway.Stderr();

    int good = 0, bad = 0;
    uint64_t resyncs = 0;
    std::istringstream lines(gateway.Stdout());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        if (j.contains("link")) resyncs = j.value("resyncs", uint64_t{0});
        if (!j.contains("tag") || !j.contains("quality")) continue;
        if (j["quality"] != "good") {
            ++bad;
            continue;
        }
        ++good;
        const int tag = std::stoi(j["tag"].get<std::string>().substr(1));
        ASSERT_EQ(j["value"], ValueOf(tag)) << "published as good: " << line;
    }
    std::cout << TransportName(transport) << ", " << GetParam().fault << ": " << good
              << " good publications, all right; " << bad << " bad; " << resyncs << " resynchronising frames\n";
    EXPECT_GE(good, kTags);
    if (GetParam().resyncs) {
        EXPECT_GT(resyncs, 0u) << gateway.Stdout();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LateRepliesThroughTheGateway,
                         testing::Values(Line{SimTransport::Tcp, "delay:1s,p=0.3,seed=7", true},
                                         Line{SimTransport::Pty, "delay:1s,p=0.3,seed=7", true},
                                         Line{SimTransport::Tcp, "corrupt,p=0.3,seed=3", false}),
                         [](const testing::TestParamInfo<Line> &info) {
                             return std::string(TransportName(info.param.transport)) +
                                    (info.param.resyncs ? "_late" : "_corrupt");
                         });

}  // namespace
