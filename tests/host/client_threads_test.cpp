// Connections on different threads at the same time: the driver's slots
// and the host's bound records are per thread, so neither connection ever
// sees the other's buffers.

#include <thread>

#include "sim_client_fixture.h"

namespace {

// Writes and reads back words and bits that only this connection uses.
void Exercise(cnethost::Client &client, uint16_t seed, std::string &failure)
try {
    for (int round = 0; round < 40 && failure.empty(); ++round) {
        std::vector<uint16_t> words(40);
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(seed + round * 100 + i);
        client.WriteWords('D', 1000, words);
        client.WriteWords('R', 20, words);
        client.WriteBit('M', 100 + round, (seed & 1) != 0);
        if (client.ReadWords('D', 1000, 40).words != words) failure = "D words of another connection";
        if (client.ReadWords('R', 20, 40).words != words) failure = "R words of another connection";
        if (client.ReadBits('M', 100 + round, 1).bits[(100 + round) % 16] != (seed & 1)) failure = "M bit";
    }
} catch (const std::exception &e) {
    failure = e.what();
}

TEST(ThreadsTest, TwoConnectionsOnTwoThreadsAtOnce)
{
    auto simA = std::make_shared<cnetsim::Simulator>();
    auto simB = std::make_shared<cnetsim::Simulator>();
    cnethost::Client a(hosttest::LoadedDriver(), cnethost::OpenSimLink(simA));
    cnethost::Client b(hosttest::LoadedDriver(), cnethost::OpenSimLink(simB));
    std::string failureA;
    std::string failureB;
    std::thread ta([&] { Exercise(a, 0x1000, failureA); });
    std::thread tb([&] { Exercise(b, 0x5001, failureB); });
    ta.join();
    tb.join();
    EXPECT_EQ(failureA, "");
    EXPECT_EQ(failureB, "");
    EXPECT_EQ(simA->MemoryOf(1).Word('D', 1000), 0x1000 + 39 * 100);
    EXPECT_EQ(simB->MemoryOf(1).Word('D', 1039), 0x5001 + 39 * 100 + 39);
}

}  // namespace
