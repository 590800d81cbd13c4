// A poll over TCP goes on when the gateway behind it is killed and started
// again on the same port, and its summary counts the reconnects.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cnet_tool.h"
#include "support/child_process.h"

namespace {

using testing_support::ChildProcess;

std::unique_ptr<ChildProcess> StartSim(const std::string &address)
{
    return std::make_unique<ChildProcess>(std::vector<std::string>{CNET_SIM_PATH, "--quiet", "--tcp", address});
}

TEST(CnetReconnectTest, APollRecoversWhenTheGatewayComesBack)
{
    auto sim = StartSim("127.0.0.1:0");
    const std::string address = sim->FirstLine();
    ChildProcess poll({CNET_TOOL_PATH, "--tcp", address, "--timeout", "300ms", "--format", "csv", "poll", "D0",
                       "--interval", "100ms", "--count", "30"});
    EXPECT_EQ(poll.FirstLine(), "time,address,hex,decimal,error");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sim.reset();  // killed: the connection is reset
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sim = StartSim(address);
    EXPECT_EQ(sim->FirstLine(), address);
    poll.Finish();
    const std::string &out = poll.Stdout();
    // The last poll, after the gateway came back, succeeded.
    const std::string lastRow = ",D0,0x0000,0,\n";
    ASSERT_GE(out.size(), lastRow.size());
    EXPECT_EQ(out.substr(out.size() - lastRow.size()), lastRow) << out;
    const size_t at = poll.Stderr().find("reconnects ");
    ASSERT_NE(at, std::string::npos) << poll.Stderr();
    EXPECT_GE(std::stoi(poll.Stderr().substr(at + 11)), 1) << poll.Stderr();
}

}  // namespace
