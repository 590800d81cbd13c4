// Replies delayed across and beyond the response time-out on real lines: a
// cnet-sim process over TCP and over a pseudo-terminal, with real timing
// (the sweep in virtual time covers the settings in between). Every run
// returns the values the PLC holds or fails with an error; a write reported
// done is in the memory the simulator saves when it stops; a write the PLC
// refuses (NAK 7132) is never reported done.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "host/client.h"
#include "host/errors.h"
#include "host/serial_link.h"
#include "host/tcp_link.h"
#include "sim/plc_memory.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::SimTransport;

constexpr int kWords = 120;  // R0 to R119: two word reads of 60, alike but for the address

uint16_t Stored(int i) { return static_cast<uint16_t>(0x2000 + i); }
uint16_t Written(int i) { return static_cast<uint16_t>(0x6100 + i); }

std::shared_ptr<const cnethost::Driver> LoadedDriver()
{
    static const auto driver = std::make_shared<const cnethost::Driver>(CNETDRV_PATH);
    return driver;
}

// cnet-sim with R0..R119 set, `delay` on every answer, saving its memory
// when it stops.
class DelayedSim {
public:
    DelayedSim(SimTransport transport, int delayMs, const testing_support::TempFolder &folder,
               const std::vector<std::string> &extra = {})
        : transport_(transport), saved_(folder.File("saved.mem")), child_(Argv(transport, delayMs, folder, extra)),
          address_(child_.FirstLine())
    {
    }

    std::unique_ptr<cnethost::Client> Connect(int writeRetries) const
    {
        std::unique_ptr<cnethost::Link> link;
        if (transport_ == SimTransport::Pty) {
            cnethost::SerialSettings serial;
            serial.device = address_;
            serial.baud = 115200;
            link = cnethost::OpenSerialLink(serial);
        } else {
            link = cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(address_), 5s);
        }
        cnethost::ClientOptions options;
        options.timing.responseTimeout = 200ms;
        options.timing.interByteTimeout = 100ms;
        options.readRetries = 2;
        options.writeRetries = writeRetries;
        return std::make_unique<cnethost::Client>(LoadedDriver(), std::move(link), options);
    }

    // Stops the simulator and returns the memory it saved.
    cnetsim::Memory Stop()
    {
        child_.Signal(SIGTERM);
        child_.Finish();
        std::ifstream in(saved_);
        cnetsim::Memory memory;
        memory.Load(in);
        return memory;
    }

private:
    static std::vector<std::string> Argv(SimTransport transport, int delayMs, const testing_support::TempFolder &folder,
                                         const std::vector<std::string> &extra)
    {
        const std::string memory = folder.File("start.mem");
        std::ofstream out(memory);
        // As many words as the R area holds, whatever size it is given.
        const bool small = std::find(extra.begin(), extra.end(), "--size") != extra.end();
        out << "S0 =";
        for (int i = 0; i < (small ? 20 : kWords); ++i) out << " " << Stored(i);
        out << "\n";
        out.close();
        std::vector<std::string> argv{CNET_SIM_PATH, "--quiet", "--memory", memory, "--save", folder.File("saved.mem"),
                                      "--fault", "delay:" + std::to_string(delayMs) + "ms"};
        if (transport == SimTransport::Pty) argv.push_back("--pty");
        else argv.insert(argv.end(), {"--tcp", "127.0.0.1:0"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    SimTransport transport_;
    std::string saved_;
    ChildProcess child_;
    std::string address_;
};

struct Param {
    SimTransport transport;
    int delayMs;
};

void PrintTo(const Param &p, std::ostream *out) { *out << testing_support::TransportName(p.transport) << " " << p.delayMs << " ms"; }

class LateReplyProcessTest : public ::testing::TestWithParam<Param> {
protected:
    DelayedSim Start(const std::vector<std::string> &extra = {})
    {
        return DelayedSim(GetParam().transport, GetParam().delayMs, folder, extra);
    }
    testing_support::TempFolder folder;
};

TEST_P(LateReplyProcessTest, AReadIsRightOrAnError)
{
    DelayedSim sim = Start();
    std::vector<uint16_t> words;
    try {
        words = sim.Connect(0)->ReadWords('R', 0, kWords).words;
    } catch (const cnethost::Error &e) {
        std::cout << "error: " << e.what() << "\n";
        return;
    }
    for (int i = 0; i < kWords; ++i) ASSERT_EQ(words[static_cast<size_t>(i)], Stored(i)) << "R" << i;
    std::cout << "right values\n";
}

TEST_P(LateReplyProcessTest, AWriteReportedDoneIsInMemory)
{
    for (const int writeRetries : {0, 2}) {
        testing_support::TempFolder runFolder;
        DelayedSim sim(GetParam().transport, GetParam().delayMs, runFolder);
        std::vector<uint16_t> words;
        for (int i = 0; i < 60; ++i) words.push_back(Written(i));
        bool done = true;
        try {
            sim.Connect(writeRetries)->WriteWords('R', 0, words);
        } catch (const cnethost::Error &) {
            done = false;
        }
        const cnetsim::Memory memory = sim.Stop();
        if (!done) continue;
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(memory.Word('S', static_cast<uint32_t>(i)), Written(i)) << "R" << i << ", write retries "
                                                                             << writeRetries;
        }
    }
}

TEST_P(LateReplyProcessTest, AWriteThePlcRefusesIsNeverReportedDone)
{
    // An R area of 60 words: the second frame (R52 on) is answered NAK 7132.
    for (const int writeRetries : {0, 2}) {
        testing_support::TempFolder runFolder;
        DelayedSim sim(GetParam().transport, GetParam().delayMs, runFolder, {"--size", "S=60"});
        const std::vector<uint16_t> words(60, 0x5555);
        EXPECT_THROW(sim.Connect(writeRetries)->WriteWords('R', 20, words), cnethost::Error)
            << "write retries " << writeRetries;
    }
}

std::vector<Param> Params()
{
    std::vector<Param> params;
    for (SimTransport t : {SimTransport::Tcp, SimTransport::Pty}) {
        for (int ms : {50, 150, 190, 210, 250, 300, 420, 450, 500, 590, 650, 800, 1000, 2500}) params.push_back({t, ms});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Delays, LateReplyProcessTest, ::testing::ValuesIn(Params()), [](const auto &info) {
    return std::string(testing_support::TransportName(info.param.transport)) + "_" +
           std::to_string(info.param.delayMs) + "ms";
});

}  // namespace
