// Connections to cnet-sim processes on two threads at once, over a
// pseudo-terminal and TCP: neither ever sees the other's words.

#include <gtest/gtest.h>

#include <thread>

#include "host/client.h"
#include "host/errors.h"
#include "sim_process_client.h"
#include "support/sim_process.h"

namespace {

using hosttest::ClientOf;
using testing_support::SimProcess;
using testing_support::SimTransport;

// Runs two clients at the same time, each on its own simulator process, and checks that every
// block read back is the one the same client just wrote. Each thread owns one client and one
// failure text; the driver library is what they share.
TEST(SimProcessThreadsTest, TwoConnectionsOnTwoThreadsAtOnce)
{
    SimProcess pty(SimTransport::Pty);
    SimProcess tcp(SimTransport::Tcp);
    auto a = ClientOf(pty);
    auto b = ClientOf(tcp);
    auto exercise = [](cnethost::Client &client, uint16_t seed, std::string &failure) {
        try {
            for (int round = 0; round < 15 && failure.empty(); ++round) {
                std::vector<uint16_t> words(100);
                // The seeds keep the two value ranges apart: 1 to 14100 over 15 rounds for one,
                // 30001 to 44100 for the other, so a stray word cannot pass as the client's own.
                for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(seed + 1000 * round + i);
                client.WriteWords('D', 0, words);
                if (client.ReadWords('D', 0, 100).words != words) failure = "words of the other connection";
            }
        } catch (const std::exception &e) {
            failure = e.what();
        }
    };
    // Each text is written by one thread and read only after the joins, so no lock is needed.
    std::string failureA;
    std::string failureB;
    std::thread ta([&] { exercise(*a, 1, failureA); });
    std::thread tb([&] { exercise(*b, 30001, failureB); });
    ta.join();
    tb.join();
    EXPECT_EQ(failureA, "");
    EXPECT_EQ(failureB, "");
}

}  // namespace
