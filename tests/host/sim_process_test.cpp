// The host library against cnet-sim processes: a real pseudo-terminal
// (through the serial link) and a real TCP connection, with real timing.

#include <gtest/gtest.h>

#include <thread>

#include "host/client.h"
#include "host/errors.h"
#include "sim_process_client.h"
#include "support/sim_process.h"

namespace {

using hosttest::ClientOf;
using testing_support::Faults;
using testing_support::SimProcess;
using testing_support::SimTransport;

// Runs each test twice, once over a pseudo-terminal and once over TCP, against a simulator started
// as a separate process. The parameter picks the transport, the process object is built from it,
// and ClientOf opens the matching link. Each process starts with its own memory and faults, so no
// state passes from one case to the next.
class SimProcessTest : public ::testing::TestWithParam<SimTransport> {};

TEST_P(SimProcessTest, EveryOperationKindRoundTrips)
{
    SimProcess sim(GetParam());
    auto client = ClientOf(sim);

    std::vector<uint16_t> words(1000);
    // The product is cut to 16 bits, so i = 9 gives 71271 - 65536 = 5735. As 7919 is odd, all 1000
    // words differ, and a block that is lost, swapped or shifted shows up.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 7919);
    client->WriteWords('D', 100, words);  // block writes
    EXPECT_EQ(client->ReadWords('D', 100, 1000).words, words);  // block reads, four operations

    const std::vector<uint16_t> few(words.begin(), words.begin() + 70);
    client->WriteWords('R', 5, few);  // word writes of 32, 32, 6
    EXPECT_EQ(client->ReadWords('R', 5, 70).words, few);  // word reads of 60, 10

    client->WriteBit('M', 37, true);
    const cnethost::BitRun m = client->ReadBits('M', 37, 3);
    // Bits of M come back in whole words: asking for 37 to 39 returns 32 to 47, and `first` says
    // where the run starts. M37 is therefore at index 37 - 32 = 5.
    EXPECT_EQ(m.first, 32);
    EXPECT_EQ(m.bits, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    client->WriteBit('T', 12, true);
    const cnethost::BitRun t = client->ReadBits('T', 5, 16);
    EXPECT_EQ(t.first, 5);
    ASSERT_EQ(t.bits.size(), 16u);
    // T is read bit by bit, so the run starts exactly at 5 and T12 is at index 12 - 5 = 7.
    for (size_t i = 0; i < t.bits.size(); ++i) EXPECT_EQ(t.bits[i], i == 7) << "T" << 5 + i;
}

TEST_P(SimProcessTest, FaultsOnARealLine)
{
    {
        SimProcess sim(GetParam(), Faults({"nak:7132,limit=1"}));
        auto client = ClientOf(sim);
        // The client may retry reads twice, yet the refusal is reported at once: a retry would
        // have found the fault used up and succeeded.
        EXPECT_THROW(client->ReadWords('D', 0, 1), cnethost::NegativeReplyError);
        EXPECT_NO_THROW(client->ReadWords('D', 0, 1));
    }
    {
        SimProcess sim(GetParam(), Faults({"station:9,limit=1"}));
        auto client = ClientOf(sim);
        EXPECT_EQ(client->ReadWords('D', 0, 1).words.at(0), 0);  // the wrong station's answer is retried
    }
    {
        SimProcess sim(GetParam(), Faults({"noreply"}));
        // The fault has no limit, so the one retry goes unanswered as well; the shorter time-out
        // set below keeps the two waits brief.
        auto client = ClientOf(sim, 1);
        client->Options().timing.responseTimeout = std::chrono::milliseconds(200);
        EXPECT_THROW(client->ReadWords('D', 0, 1), cnethost::TimeoutError);
    }
}

// The name generator puts the transport's name in the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Transports, SimProcessTest, ::testing::Values(SimTransport::Pty, SimTransport::Tcp),
                         [](const auto &info) { return std::string(testing_support::TransportName(info.param)); });

}  // namespace
