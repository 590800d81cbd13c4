// cnet-sim as a server under load: a client that sends without reading, a
// flood of noise, a log nobody reads, several clients at once, and the
// log's times when answers wait their turn.

#include <fstream>

#include "sim_exchange.h"

namespace {

using namespace simprocess;

void SendAll(int fd, const std::string &bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<std::size_t>(n);
    }
}

// The peak resident memory of a process, in kB.
[[maybe_unused]] long PeakKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Milliseconds since midnight of a log line's "YYYY-MM-DD HH:MM:SS.mmm".
long TimeOf(const std::string &line)
{
    return std::stol(line.substr(11, 2)) * 3'600'000 + std::stol(line.substr(14, 2)) * 60'000 +
           std::stol(line.substr(17, 2)) * 1000 + std::stol(line.substr(20, 3));
}

TEST(CnetSimServer, AClientThatSendsWithoutReadingHoldsItToBoundedMemory)
{
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--quiet"});
    const std::string address = sim.FirstLine();
    const int flooder = Connect(address);
    std::string flood;
    for (int i = 0; i < 400'000; ++i) flood += Frame("<ENQ>01RSB08%DW0010001<EOT>");  // 8.8 MB, never read
    SendAll(flooder, flood);
    // Another client takes the line over and is answered at once.
    const int second = Connect(address);
    EXPECT_EQ(Exchange(second, "<ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB01020000<ETX>"),
              Frame("<ACK>01RSB01020000<ETX>"));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(PeakKilobytes(sim.Pid()), 16'000);  // 6 MB at rest; the unbounded queue took 35 MB here, 400 MB for 100 MB
#endif
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0);
    EXPECT_NE(sim.Stderr().find("requests dropped unanswered"), std::string::npos);
    close(flooder);
    close(second);
}

TEST(CnetSimServer, AFloodOfNoiseIsSummarisedInTheLogAndServiceGoesOn)
{
    const TempFolder scratch;
    const std::string log = scratch.File("frames.log");
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--log", log});
    const int line = Connect(sim.FirstLine());
    SendAll(line, std::string(1 << 20, '\x05') + std::string(300'000, 'x'));
    EXPECT_EQ(Exchange(line, "<ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB01020000<ETX>"),
              Frame("<ACK>01RSB01020000<ETX>"));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0);
    close(line);
    const std::vector<std::string> lines = Lines(Contents(log));
    // A few drops in full, then one summary line per tick while the flood
    // lasts (two a second): a handful of lines, where there were a million.
    EXPECT_LE(lines.size(), 40u) << Contents(log).substr(0, 2000);
    std::uint64_t hidden = 0;  // "[dropped: N more frames and runs of noise, B bytes, ..."
    for (const std::string &text : lines) {
        const std::size_t at = text.find(" more frames and runs of noise, ");
        if (at != std::string::npos) hidden += std::stoull(text.substr(at + 32));
    }
    EXPECT_GT(hidden, 1'000'000u);  // every byte is accounted for, in a few lines
}

TEST(CnetSimServer, ALogNobodyReadsNeverStopsTheLine)
{
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0"});  // the log goes to a pipe the test does not read
    const int line = Connect(sim.FirstLine());
    int answered = 0;
    while (answered < 12'000 && Exchange(line, "<ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB01020000<ETX>") ==
                                    Frame("<ACK>01RSB01020000<ETX>"))
        ++answered;
    EXPECT_EQ(answered, 12'000);  // the log fills the pipe after a few hundred
    // Once the log is read again, it says how many lines it had to drop.
    const std::string dropped = "lines dropped here: the log could not keep up";
    for (int round = 0; round < 50 && sim.Stderr().find(dropped) == std::string::npos; ++round) {
        Exchange(line, "<ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB01020000<ETX>");
        sim.ReadFor(100ms);
    }
    EXPECT_NE(sim.Stderr().find(dropped), std::string::npos);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0);
    close(line);
}

TEST(CnetSimServer, ServesSeveralClientsOneTransactionAtATime)
{
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--clients", "3", "--quiet", "--fault", "delay:20ms"});
    const std::string address = sim.FirstLine();
    const int a = Connect(address), b = Connect(address), c = Connect(address);
    // Each sends three requests at once; each gets its own three answers, in order.
    for (int fd : {a, b, c}) {
        const char name = fd == a ? 'A' : fd == b ? 'B' : 'C';
        SendAll(fd, Frame(std::string("<ENQ>01WSB08%DW0000101") + name + name + "00<EOT>" +
                          "<ENQ>01RSB08%DW0000101<EOT><ENQ>01RSB06%DW00001<EOT>"));
    }
    for (int fd : {a, b, c}) {
        const char name = fd == a ? 'A' : fd == b ? 'B' : 'C';
        const std::string expected = Frame(std::string("<ACK>01WSB<ETX><ACK>01RSB0102") + name + name +
                                           "00<ETX><ACK>01RSB01020000<ETX>");
        EXPECT_EQ(ReadUntil(fd, [&](const std::string &t) { return t.size() >= expected.size(); }), expected) << name;
    }
    // A fourth connection takes the line over from the oldest.
    const int d = Connect(address);
    EXPECT_EQ(Exchange(d, "<ENQ>01RSB08%DW0000101<EOT>", "<ACK>01RSB0102CC00<ETX>"), Frame("<ACK>01RSB0102CC00<ETX>"));
    EXPECT_EQ(ReadUntil(a, [](const std::string &) { return false; }), "");  // closed by the simulator
    EXPECT_EQ(Exchange(b, "<ENQ>01RSB08%DW0000101<EOT>", "<ACK>01RSB0102CC00<ETX>"), Frame("<ACK>01RSB0102CC00<ETX>"));
    for (int fd : {a, b, c, d}) close(fd);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0) << sim.Stderr();
}

TEST(CnetSimServer, TheLogShowsAnswersSentWhenTheyWereWritten)
{
    const TempFolder scratch;
    const std::string log = scratch.File("frames.log");
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--log", log, "--fault", "delay:200ms"});
    const int line = Connect(sim.FirstLine());
    const std::string replies = Frame("<ACK>01RSB01020000<ETX><ACK>01RSB01020000<ETX>");
    SendAll(line, Frame("<ENQ>01RSB08%DW0010001<EOT><ENQ>01RSB08%DW0010001<EOT>"));
    EXPECT_EQ(ReadUntil(line, [&](const std::string &t) { return t.size() >= replies.size(); }), replies);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0);
    close(line);
    std::vector<long> received, sent;
    for (const std::string &text : Lines(Contents(log)))
        (text.find(" recv ") != std::string::npos ? received : sent).push_back(TimeOf(text));
    ASSERT_EQ(received.size(), 2u) << Contents(log);
    ASSERT_EQ(sent.size(), 2u) << Contents(log);
    // The second request waited for the first answer, then for its own delay.
    EXPECT_GE(sent[0] - received[0], 199);
    EXPECT_GE(sent[1] - received[1], 399);
    EXPECT_GE(sent[1] - sent[0], 199);
}

}  // namespace
