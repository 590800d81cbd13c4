// Connections to cnet-sim processes on two threads at once, over a
// pseudo-terminal and TCP: neither ever sees the other's words.

#include <gtest/gtest.h>

#include <thread>

#include "host/client.h"
#include "host/errors.h"
#include "host/serial_link.h"
#include "host/tcp_link.h"
#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;
using testing_support::SimTransport;

std::shared_ptr<const cnethost::Driver> LoadedDriver()
{
    static const auto driver = std::make_shared<const cnethost::Driver>(CNETDRV_PATH);
    return driver;
}

std::unique_ptr<cnethost::Client> ClientOf(const SimProcess &sim, int retries = 2)
{
    std::unique_ptr<cnethost::Link> link;
    if (sim.Transport() == SimTransport::Pty) {
        cnethost::SerialSettings serial;
        serial.device = sim.Address();
        serial.baud = 115200;
        link = cnethost::OpenSerialLink(serial);
    } else {
        link = cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(sim.Address()), std::chrono::seconds(5));
    }
    cnethost::ClientOptions options;
    // Generous: these peers are processes on a loaded machine.
    options.timing.responseTimeout = std::chrono::milliseconds(1000);
    options.timing.interByteTimeout = std::chrono::milliseconds(300);
    options.readRetries = retries;
    return std::make_unique<cnethost::Client>(LoadedDriver(), std::move(link), options);
}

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
                for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(seed + 1000 * round + i);
                client.WriteWords('D', 0, words);
                if (client.ReadWords('D', 0, 100).words != words) failure = "words of the other connection";
            }
        } catch (const std::exception &e) {
            failure = e.what();
        }
    };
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
