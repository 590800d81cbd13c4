// The cnet tool against its embedded simulator: what it prints, how it
// refuses bad input (status 2), and how a PLC error looks (status 1).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "cnet_tool.h"
#include "support/closed_port.h"

namespace {

using tooltest::Cnet;
using tooltest::Count;
using tooltest::Lines;

// The tests run the cnet tool through Cnet() and compare its exit status, stdout and stderr with
// exact text or telling fragments. Bad input must end in status 2 and link, PLC or driver failures
// in status 1, while the later tests cover output formats, polling, tracing and retries. Simulator
// contents pass from one run to another only where both name the same --sim-memory file, so the
// other reads expect zeros. Faults are injected with --sim-fault, and short time-outs keep the
// unanswered frames quick. The Ctrl-C test starts the tool as a ChildProcess instead, because it
// has to signal it while it runs.
TEST(CnetBadInputTest, OneLineNamingTheProblemAndStatus2)
{
    struct Case {
        std::vector<std::string> args;
        const char *names;
    };
    // Each case pairs arguments with a fragment the message must contain. Several sit just past a
    // limit: D99999 is a valid address, but a count of 2 would need D100000, and 0x10000 is 65536,
    // one more than a 16-bit word holds.
    const std::vector<Case> cases{
        {{"read", "X100"}, "unknown device letter"},
        {{"read", "D100000"}, "out of range"},
        {{"read", "D99999", "2"}, "run past D99999"},
        {{"read", "D1", "0"}, "count"},
        {{"read", "T9999", "2"}, "run past T9999"},
        {{"write", "D1", "70000"}, "does not fit a 16-bit word"},
        {{"write", "D1", "0x10000"}, "does not fit a 16-bit word"},
        {{"write", "D1", "12abc"}, "not a number"},
        {{"write", "M1", "1"}, "is a bit"},
        {{"set", "M37", "2"}, "must be 0 or 1"},
        {{"set", "D1", "1"}, "is a word"},
        {{"set", "H1", "1"}, "H bits"},
        {{"poll", "D1", "--interval", "5parsecs"}, "not a duration"},
        {{"--format", "xml", "read", "D1"}, "format"},
        {{"--station", "32", "read", "D1"}, "station"},
        {{"--timeout", "soon", "read", "D1"}, "--timeout"},
        {{"--sim-fault", "bogus", "read", "D1"}, "--sim-fault"},
        {{"--port", "/dev/null", "--tcp", "localhost:1", "read", "D1"}, "excludes"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
    };
    for (const Case &c : cases) {
        const auto r = Cnet(c.args);
        const std::string what = c.args.back();
        EXPECT_EQ(r.status, 2) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(Lines(r.err), 1u) << what << ": " << r.err;
        // rfind with position 0 can match only at the start, so a result of 0 means that the line
        // begins with the prefix.
        EXPECT_EQ(r.err.rfind("cnet: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << what << ": " << r.err;
    }
}

TEST(CnetBadInputTest, NoCommandGivesTheUsageInTheToolsOwnWords)
{
    const auto r = Cnet({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("cnet: say what to do: read, write, set or poll\nusage: cnet [OPTIONS] read", 0), 0u) << r.err;
    // The word must not appear anywhere in the message, not just be missing from its first line.
    EXPECT_EQ(r.err.find("subcommand"), std::string::npos) << r.err;
}

TEST(CnetPlcErrorTest, AMessageAndStatus1)
{
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const std::string closed = testing_support::ClosedLoopbackEndpoint();
    // These requests are well formed, so they end in status 1 and not 2. The nak:1232 text speaks
    // of 60 words although one is written, because it explains the injected code and not the
    // request. In 9600 8O2 the O and the 2 come from the options given; the speed and the 8 data
    // bits are defaults.
    const std::vector<Case> cases{
        {{"--sim-fault", "nak:7132", "read", "D1"}, "7132 from station 1: address beyond the area that the device supports"},
        {{"--sim-fault", "nak:1232", "write", "R1", "5"}, "more than 60 words"},
        {{"--sim-fault", "noreply", "--timeout", "50ms", "read", "D1"}, "no reply from station 1 within 50 ms"},
        {{"--tcp", closed, "read", "D1"}, "cannot connect"},
        {{"--port", "/nonexistent/tty", "--parity", "o", "--stop-bits", "2", "read", "D1"},
         "cannot open /nonexistent/tty 9600 8O2"},
        {{"--driver", "/nonexistent/libcnetdrv.so", "read", "D1"}, "cannot load the driver"},
    };
    for (const Case &c : cases) {
        const auto r = Cnet(c.args);
        EXPECT_EQ(r.status, 1) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(CnetEmbeddedTest, SimulatorMemoryLastsFromOneRunToTheNext)
{
    const std::string memory = ::testing::TempDir() + "cnet_tour_memory";
    // The file name is fixed, so a file left by an interrupted run would otherwise supply old
    // values.
    std::filesystem::remove(memory);
    const std::vector<std::string> m{"--sim-memory", memory};
    // The arguments are taken by value, so putting the memory option in front changes only this
    // call's copy.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), m.begin(), m.end());
        return Cnet(args);
    };
    // 0x1234 and 4660 are the same number in two notations, so D10 and D11 must read back alike.
    // -1 is stored as 0xFFFF and reads back as the unsigned 65535.
    EXPECT_EQ(with({"write", "D10", "0x1234", "4660", "-1"}).out, "wrote D10..D12 (3 words)\n");
    EXPECT_EQ(with({"set", "M37", "1"}).out, "wrote M37 (1 bit)\n");
    const auto words = with({"read", "D10", "3"});
    EXPECT_EQ(words.status, 0) << words.err;
    EXPECT_EQ(words.out,
              "address     hex  decimal\n"
              "D10      0x1234     4660\n"
              "D11      0x1234     4660\n"
              "D12      0xFFFF    65535\n");
    const auto bits = with({"--format", "csv", "read", "M32", "16"});
    // One header line and 16 bits make 17 lines.
    EXPECT_EQ(Lines(bits.out), 17u);
    EXPECT_NE(bits.out.find("M36,0\nM37,1\nM38,0\n"), std::string::npos) << bits.out;
    std::filesystem::remove(memory);
}

TEST(CnetEmbeddedTest, BitReadsShowTheBitsAskedForWithTheirAddresses)
{
    // M37 3 reads the word holding M37 and shows M37 to M39; --whole-words
    // shows the word, M32 to M47. T5 16: two frames of eight.
    const auto m = Cnet({"--format", "csv", "read", "M37", "3"});
    EXPECT_EQ(m.out, "address,value\nM37,0\nM38,0\nM39,0\n");
    EXPECT_EQ(Cnet({"read", "M37"}).out, "address  value\nM37          0\n");
    const auto whole = Cnet({"--format", "csv", "--whole-words", "read", "M37", "3"});
    // The header takes 14 characters and each of the two rows 6, which makes the 26 compared here.
    EXPECT_EQ(whole.out.substr(0, 26), "address,value\nM32,0\nM33,0\n");
    EXPECT_EQ(Lines(whole.out), 17u);
    // M47 is the last bit of the word M32 to M47 and M48 the first of the next, so this read
    // crosses a word boundary.
    const auto json = Cnet({"--format", "json", "read", "M47", "2"});
    EXPECT_EQ(json.out, "{\"device\":\"M\",\"first\":47,\"count\":2,\"values\":[{\"address\":\"M47\",\"value\":0},"
                        "{\"address\":\"M48\",\"value\":0}]}\n");
    const auto t = Cnet({"--format", "json", "read", "T5", "16"});
    EXPECT_EQ(t.out.rfind("{\"device\":\"T\",\"first\":5,\"count\":16,\"values\":[{\"address\":\"T5\",\"value\":0},", 0),
              0u)
        << t.out;
    // Sixteen timers from T5 end at T20; the closing brackets in the pattern make sure that
    // nothing follows it.
    EXPECT_NE(t.out.find("{\"address\":\"T20\",\"value\":0}]}\n"), std::string::npos) << t.out;
}

TEST(CnetEmbeddedTest, JsonWordsCarryAddressHexAndDecimal)
{
    const auto r = Cnet({"--format", "json", "read", "R7", "1"});
    EXPECT_EQ(r.out, "{\"device\":\"R\",\"first\":7,\"count\":1,\"values\":[{\"address\":\"R7\",\"hex\":\"0x0000\","
                     "\"decimal\":0}]}\n");
}

// Every option goes before the command or after it; poll's own options
// with another command are refused, nothing sent.
TEST(CnetEmbeddedTest, OptionsComeBeforeOrAfterTheCommand)
{
    // The element type is spelled out because a range-for cannot deduce it from nested brace lists
    // alone.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--interval", "10ms", "--count", "2", "poll", "D0"},
          std::vector<std::string>{"poll", "--count", "2", "D0", "--interval", "10ms"},
          std::vector<std::string>{"--format", "csv", "poll", "D0", "--count", "2", "--interval", "10ms"}}) {
        const auto r = Cnet(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Count(r.out, "D0"), 2u) << r.out;
    }
    const auto wrong = Cnet({"--interval", "10ms", "read", "D0"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--interval and --count are options of poll"), std::string::npos) << wrong.err;
}

TEST(CnetEmbeddedTest, PollRepeatsThenPrintsTheCounts)
{
    const auto ok = Cnet({"poll", "D100", "2", "--count", "3", "--interval", "10ms"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(Count(ok.out, "-- poll "), 3u);
    EXPECT_NE(ok.out.find("sent 3, ok 3, errors 0, time-outs 0, retries 0\n"), std::string::npos) << ok.out;

    // Every second frame goes unanswered: polls 2 and 4 time out.
    const auto bad = Cnet({"--sim-fault", "noreply,every=2", "--retries", "0", "--timeout", "30ms", "--format", "json",
                           "poll", "D100", "--count", "4", "--interval", "0"});
    // With --retries 0 each poll is a single frame, so every=2 falls on whole polls. A retry would
    // be a frame of its own and shift the pattern. Two good polls out of four do not make the run
    // a success.
    EXPECT_EQ(bad.status, 1);
    // A failed poll is a record too, with its error.
    EXPECT_EQ(Count(bad.out, "\"poll\":"), 4u);
    EXPECT_EQ(Count(bad.out, "\"error\":\"no reply from station 1 within 30 ms"), 2u) << bad.out;
    // Time-outs are counted apart from errors, which stay at 0 here.
    EXPECT_NE(bad.out.find("{\"summary\":{\"sent\":4,\"ok\":2,\"errors\":0,\"timeouts\":2,"), std::string::npos)
        << bad.out;
    EXPECT_EQ(Count(bad.err, "cnet: poll "), 2u) << bad.err;
}

// The summary counts what the trace shows: every frame's time-out (the
// retried ones too, and a reply cut short) and every retry.
TEST(CnetEmbeddedTest, PollSummaryCountsTheTimeOutsAndRetriesTheTraceShows)
{
    struct Case {
        std::vector<std::string> faults;
        const char *summary;
    };
    // With limit=2 the first poll loses its frame and its first retry, then succeeds: 2 time-outs,
    // 2 retries. With no limit each poll sends one frame and the two default retries, so two polls
    // give 6 time-outs and 4 retries.
    const Case cases[] = {
        {{"noreply,limit=2"}, "sent 2, ok 2, errors 0, time-outs 2, retries 2\n"},
        {{"truncate,limit=1"}, "sent 2, ok 2, errors 0, time-outs 1, retries 1\n"},
        {{"noreply"}, "sent 2, ok 0, errors 0, time-outs 6, retries 4\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"--timeout", "30ms", "--inter-byte-timeout", "20ms", "--trace"};
        for (const std::string &fault : c.faults) args.insert(args.end(), {"--sim-fault", fault});
        args.insert(args.end(), {"poll", "D0", "--count", "2", "--interval", "0"});
        const auto r = Cnet(args);
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << c.faults.front() << "\n" << r.out;
        const std::string counted = c.summary;
        // The offsets 10 and 8 are the lengths of the labels, and stoul stops at the first
        // character that is no digit. The trace is thus held to the same numbers as the summary.
        const size_t timeouts = std::stoul(counted.substr(counted.find("time-outs ") + 10));
        const size_t retries = std::stoul(counted.substr(counted.find("retries ") + 8));
        EXPECT_EQ(Count(r.err, " time-out: "), timeouts) << r.err;
        EXPECT_EQ(Count(r.err, " retry: "), retries) << r.err;
    }
}

TEST(CnetEmbeddedTest, CtrlCEndsAPollWithItsCountsAndKeepsTheMemory)
{
    const std::string memory = ::testing::TempDir() + "cnet_poll_memory";
    std::filesystem::remove(memory);
    ASSERT_EQ(Cnet({"--sim-memory", memory, "write", "D100", "77"}).status, 0);
    testing_support::ChildProcess poll(
        {CNET_TOOL_PATH, "--sim-memory", memory, "--format", "csv", "poll", "D100", "--interval", "20ms"});
    // Waiting for the CSV header makes sure the signal meets a poll under way and not a process
    // still starting.
    EXPECT_EQ(poll.FirstLine(), "time,address,hex,decimal,error");
    poll.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(poll.Finish(), 130) << poll.Stderr();
    // 77 is 0x4D; the comma at the end leaves the error column empty.
    EXPECT_NE(poll.Stdout().find(",D100,0x004D,77,\n"), std::string::npos) << poll.Stdout();
    // In CSV the summary goes to stderr, which keeps stdout to records.
    EXPECT_NE(poll.Stderr().find(", errors 0, time-outs 0, retries 0\n"), std::string::npos) << poll.Stderr();
    EXPECT_NE(Cnet({"--sim-memory", memory, "read", "D100"}).out.find("77"), std::string::npos);
    std::filesystem::remove(memory);
}

TEST(CnetEmbeddedTest, TraceShowsEachFrameWithControlBytesNamed)
{
    const auto r = Cnet({"--trace", "read", "D100", "2"});
    // 08 is the length of %DW00100 and the next 02 the number of words. EC is the low byte of the
    // sum of all bytes from ENQ to EOT, 0x3EC.
    EXPECT_NE(r.err.find(" -> <ENQ>01rSB08%DW0010002<EOT>EC\n"), std::string::npos) << r.err;
    // 01 block of 04 bytes is followed by two words as eight hex digits; the bytes from ACK to ETX
    // add up to 0x3B6, hence B6.
    EXPECT_NE(r.err.find(" <- <ACK>01rSB010400000000<ETX>B6\n"), std::string::npos) << r.err;
}

TEST(CnetEmbeddedTest, WritesAreSentOnceUnlessRetriesAreAskedFor)
{
    // limit=1 loses one reply in each run, so a second frame, if one is sent, gets its answer.
    const std::vector<std::string> common{"--trace", "--timeout", "50ms", "--sim-fault", "noreply,limit=1"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), common.begin(), common.end());
        return Cnet(args);
    };
    const auto once = with({"write", "D10", "7"});
    EXPECT_EQ(once.status, 1);
    // A write whose reply is lost may have taken effect, so by default it must not be repeated:
    // one frame, then failure.
    EXPECT_EQ(Count(once.err, " -> "), 1u) << once.err;
    const auto again = with({"--retry-writes", "set", "M3", "1"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Count(again.err, " -> "), 2u) << again.err;
}

}  // namespace
