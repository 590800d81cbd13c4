// cnet-sim as a host meets it: a process that prints where it serves,
// answers frames over TCP or a pseudo-terminal, and stops cleanly on
// SIGTERM or SIGINT. Every wait has a generous deadline, so a broken
// simulator fails the test instead of hanging it.

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include "sim_exchange.h"

namespace {

using namespace simprocess;

// The test runs in an order the checks depend on: the memory file is written before the start
// because it is loaded with --memory, and the saved file and the log are read after Finish, once
// the process has ended.
TEST(CnetSimProcess, ServesTcpThenSavesAndStopsOnSigterm)
{
    const TempFolder scratch;
    const std::string memory = scratch.File("in.mem"), saved = scratch.File("out.mem"), log = scratch.File("frames.log");
    Write(memory, "D100 = 0x00AB\n");
    // Port 0 lets the system pick a free port, so the real address has to come from the first line
    // of output. The fault is limited to station 2 and RSB, so writes to station 2 still succeed.
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--station", "1,2", "--memory", "1=" + memory, "--save", "2=" + saved,
                    "--log", log, "--fault", "nak:7132,for=2,cmd=RSB"});
    const std::string address = sim.FirstLine();
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    const int line = Connect(address);

    // The second row writes D5 of station 2 (%DW00005, one word, BEEF) and is acknowledged; the
    // third reads it back and meets the fault. In the last row the noise and the request to
    // station 03 get no reply. Exchange returns the first bytes that arrive, so an answer from 03
    // would show up in place of the one from 01.
    const char *const exchanges[][2] = {
        {"<ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB010200AB<ETX>"},
        {"<ENQ>02WSB08%DW0000501BEEF<EOT>", "<ACK>02WSB<ETX>"},
        {"<ENQ>02RSB08%DW0000501<EOT>", "<NAK>02RSB7132<ETX>"},
        {"noise<ENQ>03RSB08%DW0010001<EOT><ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB010200AB<ETX>"},
    };
    for (const auto &[request, reply] : exchanges) EXPECT_EQ(Exchange(line, request, reply), Frame(reply)) << request;

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0) << sim.Stderr();
    close(line);
    EXPECT_NE(Contents(saved).find("D5 = 0xBEEF"), std::string::npos) << Contents(saved);
    const std::string frames = Contents(log);
    EXPECT_NE(frames.find(" recv <ENQ>01RSB08%DW0010001<EOT>\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find(" sent <NAK>02RSB7132<ETX> [fault: nak:7132,for=2,cmd=RSB]\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find("[not answered: station 03 is not served here]"), std::string::npos) << frames;
}

TEST(CnetSimProcess, ANewTcpClientTakesTheLineOver)
{
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--quiet"});
    const std::string address = sim.FirstLine();
    const int first = Connect(address);
    EXPECT_EQ(Exchange(first, "<ENQ>01WSB08%DW0000101CAFE<EOT>", "<ACK>01WSB<ETX>"), Frame("<ACK>01WSB<ETX>"));
    const int second = Connect(address);
    // The new client reads the CAFE the first one wrote, so the memory outlives the connection.
    EXPECT_EQ(Exchange(second, "<ENQ>01RSB08%DW0000101<EOT>", "<ACK>01RSB0102CAFE<ETX>"),
              Frame("<ACK>01RSB0102CAFE<ETX>"));
    // The stop condition is never met, so ReadUntil goes on to the end of the stream; an empty
    // text means the first client got no stray bytes before it was closed.
    EXPECT_EQ(ReadUntil(first, [](const std::string &) { return false; }), "");  // closed by the simulator
    close(first);
    close(second);
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Finish(), 0) << sim.Stderr();
}

TEST(CnetSimProcess, ServesAPseudoTerminalThatHostsCanReopenAndStopsOnSigint)
{
    ChildProcess sim = StartSim({"--pty", "--baud", "115200", "--station", "0x20", "--timeout", "1.5s", "--quiet"});
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    // The second round opens the same path again after a close, so the simulator has to survive a
    // host hanging up.
    for (int opening = 0; opening < 2; ++opening) {
        const int line = open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0) << path;
        termios mode{};
        tcgetattr(line, &mode);
        // Without raw mode the terminal would act on the frame's control bytes (0x04 is its
        // end-of-file character, 0x03 its interrupt character) and hold input back until a
        // newline.
        cfmakeraw(&mode);
        tcsetattr(line, TCSANOW, &mode);
        // The lower-case r asks for a BCC after the frame: the low byte of the sum from ENQ
        // through EOT. Here the sum is 0x3A4, hence A4; the reply, ACK through ETX, sums to 0x306,
        // hence 06.
        EXPECT_EQ(Exchange(line, "<ENQ>20rSS0106%MW100<EOT>A4", "<ACK>20rSS01020000<ETX>06"),
                  Frame("<ACK>20rSS01020000<ETX>06"));
        close(line);
    }
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Finish(), 0) << sim.Stderr();
}

// A pseudo-terminal stands in for the serial port: cnet-sim opens the
// device end like a real port, and the test talks over the other end.
TEST(CnetSimProcess, ServesASerialPort)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The device end can't be opened until grantpt and unlockpt have succeeded, so both come
    // before the simulator starts.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    ChildProcess sim = StartSim({"--port", device, "--baud", "19200", "--station", "5", "--quiet"});
    EXPECT_EQ(sim.FirstLine(), device);
    // %MX000025 is word 2, bit 5, so writing 01 makes M2 equal 0x0020, which the next request
    // reads back as a word.
    EXPECT_EQ(Exchange(master, "<ENQ>05WSS0109%MX00002501<EOT>", "<ACK>05WSS<ETX>"), Frame("<ACK>05WSS<ETX>"));
    EXPECT_EQ(Exchange(master, "<ENQ>05RSB08%MW0000201<EOT>", "<ACK>05RSB01020020<ETX>"),
              Frame("<ACK>05RSB01020020<ETX>"));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0) << sim.Stderr();
    close(master);
}

TEST(CnetSimProcess, BadCommandLinesExitWithStatus2AndSayWhy)
{
    const TempFolder scratch;
    const std::string badMemory = scratch.File("bad.mem");
    Write(badMemory, "# fine\nD1 = nonsense\n");
    // The rows sit close to valid input: 99999 is past the last TCP port, 256 past the last
    // station, and 1.5ms is refused although another test passes 1.5s. Two stations make a bare
    // --save file ambiguous, and --clients is refused along with --pty.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--tcp", "127.0.0.1:99999"},
        {"--pty", "--tcp", "0"},
        {"--pty", "--station", "256"},
        {"--pty", "--station", "1,1"},
        {"--pty", "--station", "1,"},
        {"--pty", "--fault", "bogus"},
        {"--pty", "--baud", "fast"},
        {"--pty", "--size", "Q=5"},
        {"--pty", "--timeout", "-1"},
        {"--pty", "--timeout", "010"},
        {"--pty", "--timeout", "1.5ms"},
        {"--pty", "--clients", "2"},
        {"--tcp", "0", "--clients", "0"},
        {"--pty", "--memory", "/nonexistent/setup.mem"},
        {"--pty", "--memory", badMemory},
        {"--pty", "--station", "1,2", "--save", "out.mem"},
        {"--pty", "--memory", "9=" + badMemory},
        {"--pty", "--unknown"},
    };
    for (const auto &args : cases) {
        // The joined arguments are the failure message, the only thing that tells which row
        // failed.
        std::string shown;
        for (const std::string &arg : args) shown += arg + " ";
        ChildProcess sim = StartSim(args);
        EXPECT_EQ(sim.Finish(), 2) << shown;
        EXPECT_NE(sim.Stderr(), "") << shown;
    }
    ChildProcess sim = StartSim({"--pty", "--memory", badMemory});
    EXPECT_EQ(sim.Finish(), 2);
    EXPECT_NE(sim.Stderr().find("line 2"), std::string::npos);
}

TEST(CnetSimProcess, HelpExitsWithStatus0)
{
    ChildProcess sim = StartSim({"--help"});
    EXPECT_NE(sim.FirstLine(), "");
    EXPECT_EQ(sim.Finish(), 0) << sim.Stderr();
}

}  // namespace
