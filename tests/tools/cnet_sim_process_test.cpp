// The cnet tool against cnet-sim over a pseudo-terminal and over TCP
// loopback: every operation kind, values written and read back, requests
// split across operations, and each fault the simulator can inject.

#include <gtest/gtest.h>

#include <sstream>

#include "cnet_tool.h"
#include "support/sim_process.h"

namespace {

using testing_support::Faults;
using testing_support::SimProcess;
using testing_support::SimTransport;
using tooltest::Count;
using tooltest::Lines;

// Drives the real tool, one process per call, against a simulator process that the test starts,
// and judges it by exit status, printed values and the frames that --trace logs. The simulator
// keeps its memory between calls, so one call can write and a later one read back, and a fault
// with a limit that one call uses up is gone for the next. Each " -> " in a trace is one frame
// sent, so counting them shows both splitting and retries. These tests run once per transport; the
// version test at the end needs no link.
class CnetOverALineTest : public ::testing::TestWithParam<SimTransport> {
protected:
    // cnet with the link to `sim` and generous time-outs for a loaded machine.
    testing_support::RunResult Cnet(const SimProcess &sim, std::vector<std::string> args,
                                    const std::string &timeout = "1s")
    {
        std::vector<std::string> all = sim.LinkArgs();
        all.insert(all.end(), {"--timeout", timeout, "--inter-byte-timeout", "300ms"});
        all.insert(all.end(), args.begin(), args.end());
        // Qualified because this member has the same name and would otherwise be the one found.
        return tooltest::Cnet(all);
    }
};

// One call reads the same addresses from several stations, each with its
// own memory, and every format says whose values they are; a station that
// does not answer is said and the others are still read.
TEST_P(CnetOverALineTest, ReadsGoToEveryStationNamed)
{
    SimProcess sim(GetParam(), {"--station", "1,2"});
    ASSERT_EQ(Cnet(sim, {"--station", "2", "write", "D10", "22"}).status, 0);
    ASSERT_EQ(Cnet(sim, {"--station", "1", "write", "D10", "11"}).status, 0);
    // Rows follow the order in which the stations are named, and the two values differ so that a
    // mixed-up station shows: 11 is 0x000B, 22 is 0x0016.
    EXPECT_EQ(Cnet(sim, {"--station", "1,2", "--format", "csv", "read", "D10"}).out,
              "station,address,hex,decimal\n1,D10,0x000B,11\n2,D10,0x0016,22\n");
    EXPECT_EQ(Cnet(sim, {"--station", "2,1", "read", "D10:i16"}).out,
              "-- station 2\naddress  value\nD10         22\n-- station 1\naddress  value\nD10         11\n");
    const auto json = Cnet(sim, {"--station", "1,2", "--format", "json", "read", "D10"});
    EXPECT_NE(json.out.find("{\"station\":2,\"device\":\"D\",\"first\":10"), std::string::npos) << json.out;
    // Station 7 is not simulated, so this call must run into its time-out; no retries and 150 ms
    // keep that wait short.
    const auto absent = Cnet(sim, {"--station", "1,7", "--retries", "0", "--format", "csv", "read", "D10"}, "150ms");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "station,address,hex,decimal\n1,D10,0x000B,11\n");
    EXPECT_NE(absent.err.find("no reply from station 7"), std::string::npos) << absent.err;
    // A write that names two stations is refused with status 2, unlike the status 1 of a station
    // that fails to answer.
    EXPECT_EQ(Cnet(sim, {"--station", "1,2", "write", "D10", "5"}).status, 2);
}

TEST_P(CnetOverALineTest, ValuesWrittenAreReadBack)
{
    SimProcess sim(GetParam());
    // The same word is given in hex and in decimal (0x1234 is 4660), and -2 is stored as 0xFFFE,
    // which reads back as 65534 when no type is named.
    EXPECT_EQ(Cnet(sim, {"write", "D10", "0x1234", "4660", "-2"}).status, 0);
    EXPECT_EQ(Cnet(sim, {"--format", "csv", "read", "D10", "3"}).out,
              "address,hex,decimal\nD10,0x1234,4660\nD11,0x1234,4660\nD12,0xFFFE,65534\n");
    EXPECT_EQ(Cnet(sim, {"write", "c7", "9"}).status, 0);
    EXPECT_EQ(Cnet(sim, {"--format", "csv", "read", "c7"}).out, "address,hex,decimal\nc7,0x0009,9\n");

    EXPECT_EQ(Cnet(sim, {"set", "M37", "1"}).status, 0);
    // The neighbours M36 and M38 must still be 0, which shows that setting one bit leaves the
    // others alone.
    const auto m = Cnet(sim, {"--format", "csv", "read", "M32", "16"});
    EXPECT_NE(m.out.find("M36,0\nM37,1\nM38,0\n"), std::string::npos) << m.out;

    EXPECT_EQ(Cnet(sim, {"set", "T12", "1"}).status, 0);
    EXPECT_EQ(Cnet(sim, {"set", "C3", "1"}).status, 0);
    // Starts at T5, not at a multiple of 8, so a shift in the bit positions would move the 1 away
    // from T12. The 17 lines are the header and 16 rows.
    const auto t = Cnet(sim, {"--format", "csv", "read", "T5", "16"});
    EXPECT_EQ(Lines(t.out), 17u);
    EXPECT_NE(t.out.find("T11,0\nT12,1\nT13,0\n"), std::string::npos) << t.out;
    EXPECT_NE(Cnet(sim, {"--format", "csv", "read", "C0", "8"}).out.find("C3,1\n"), std::string::npos);
}

TEST_P(CnetOverALineTest, LargeRequestsAreSplitAcrossOperations)
{
    SimProcess sim(GetParam());
    std::vector<std::string> write{"--trace", "write", "D100"};
    std::ostringstream expected;
    expected << "address,hex,decimal\n";
    // Each word gets its own value, so a frame written or read at the wrong address changes the
    // output. The largest is 2997, or 0x0BB5, whose six characters and terminator fit in `hex`.
    for (int i = 0; i < 1000; ++i) {
        write.push_back(std::to_string(i * 3));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", i * 3);
        expected << "D" << 100 + i << "," << hex << "," << i * 3 << "\n";
    }
    const auto wrote = Cnet(sim, write);
    EXPECT_EQ(wrote.status, 0) << wrote.err;
    // 1000 words make 62 full frames and one of 8 words.
    EXPECT_EQ(Count(wrote.err, " -> "), 63u);  // 16 words a frame
    const auto read = Cnet(sim, {"--trace", "--format", "csv", "read", "D100", "1000"});
    EXPECT_EQ(read.out, expected.str());
    EXPECT_EQ(Count(read.err, " -> "), 63u);
    const auto r = Cnet(sim, {"--trace", "read", "R0", "150"});  // 60 + 60 + 30 words
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, " -> "), 3u);
    const auto c = Cnet(sim, {"--trace", "read", "C0", "1000"});  // 125 frames, two operations
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(Count(c.err, " -> "), 125u);
    EXPECT_EQ(Lines(c.out), 1001u);
}

TEST_P(CnetOverALineTest, ANegativeReplyNamesTheCodeAndItsMeaning)
{
    SimProcess sim(GetParam(), {"--size", "D=100"});
    const auto r = Cnet(sim, {"--trace", "read", "D200", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cnet: negative reply 7132 from station 1: address beyond the area that the device supports\n"),
              std::string::npos)
        << r.err;
    // No --retries is given, and a corrupted reply is sent again under that same default, so a
    // single send shows that a negative reply is final.
    EXPECT_EQ(Count(r.err, " -> "), 1u);
}

TEST_P(CnetOverALineTest, NoReplyIsATimeOutAfterTheRetries)
{
    SimProcess sim(GetParam(), Faults({"noreply"}));
    const auto r = Cnet(sim, {"--trace", "--retries", "2", "read", "D0"}, "150ms");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cnet: no reply from station 1 within 150 ms"), std::string::npos) << r.err;
    // The first send and two retries.
    EXPECT_EQ(Count(r.err, " -> "), 3u) << r.err;
}

TEST_P(CnetOverALineTest, ACorruptedReplyIsRetriedAndTheReadSucceeds)
{
    // Without a block check, a digit turned into another digit cannot show;
    // every other corruption must be caught and the read sent again.
    int caught = 0;
    // A new simulator for each seed renews the limit of one corrupted reply, so the retry is
    // answered properly.
    for (int seed = 1; seed <= 6; ++seed) {
        SimProcess sim(GetParam(), Faults({"corrupt,limit=1,seed=" + std::to_string(seed)}));
        const auto r = Cnet(sim, {"--trace", "--format", "csv", "read", "D0"}, "300ms");
        // A single send means that the tool accepted the altered reply, the undetectable case, so
        // its value is not checked.
        if (Count(r.err, " -> ") == 1) continue;
        ++caught;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Count(r.err, " -> "), 2u) << r.err;
        EXPECT_EQ(r.out, "address,hex,decimal\nD0,0x0000,0\n") << r.err;
    }
    // Without this floor the test would pass even if every seed took the `continue` above.
    EXPECT_GE(caught, 3);
}

TEST_P(CnetOverALineTest, ALateReplyIsDiscardedNeverTakenAsAnAnswer)
{
    // R0 120 is two frames alike but for the address. The first answer comes
    // 450 ms late, after the 300 ms time-out: it answers the first send, the
    // reply to the second send is thrown away, and only then does the second
    // frame go out.
    SimProcess sim(GetParam(), Faults({"delay:450ms,limit=1"}));
    // The late answer arrives at 450 ms, about 150 ms into the wait that follows the second send,
    // so one retry is enough. The three sends are the first frame twice and the second frame once.
    const auto r = Cnet(sim, {"--trace", "--retries", "1", "--format", "csv", "read", "R0", "120"}, "300ms");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, " -> "), 3u) << r.err;
    EXPECT_EQ(Count(r.err, " <- discarded <ACK>01rSB"), 1u) << r.err;
    EXPECT_NE(r.err.find("#2 <- discarded <ACK>01rSB"), std::string::npos) << r.err;
    // The second frame went out after the discard, and its reply is the last.
    EXPECT_GT(r.err.find(" -> <ENQ>01rSB08%SW000603C"), r.err.find(" <- discarded")) << r.err;
    // " <- <ACK>" does not match a discarded reply, so this finds the last one accepted.
    EXPECT_GT(r.err.rfind(" <- <ACK>"), r.err.rfind(" -> ")) << r.err;
}

TEST_P(CnetOverALineTest, AWriteIsNeverSentTwice)
{
    // The limit is used up by the write, so the read further down gets its reply.
    SimProcess sim(GetParam(), Faults({"noreply,limit=1"}));
    const auto r = Cnet(sim, {"--trace", "write", "R5", "1", "2"}, "150ms");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no reply"), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, " -> "), 1u) << r.err;
    // The write was done; only its acknowledgement was lost.
    EXPECT_EQ(Cnet(sim, {"--format", "csv", "read", "R5", "2"}).out, "address,hex,decimal\nR5,0x0001,1\nR6,0x0002,2\n");
}

TEST_P(CnetOverALineTest, PollCountsOkErrorsAndTimeOuts)
{
    SimProcess sim(GetParam(), Faults({"noreply,every=3", "nak:1132,every=4,limit=1"}));
    // Without retries, six polls are six requests, and losing every third gives two time-outs. A
    // retry would add requests and shift which ones the faults hit.
    const auto r = Cnet(sim, {"--retries", "0", "poll", "D100", "2", "--count", "6", "--interval", "0"}, "150ms");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("sent 6, ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("time-outs 2, retries 0\n"), std::string::npos) << r.out;
}

TEST_P(CnetOverALineTest, EveryTypeInEitherWordOrderIsWrittenAndReadBack)
{
    SimProcess sim(GetParam());
    struct Case {
        const char *type;
        std::vector<std::string> values;
    };
    // Values are compared as text with what the tool prints, so a new one must be spelled the way
    // it is printed, such as 0x00FF with its leading zeros.
    const std::vector<Case> cases{
        {"u16", {"0", "65535"}},
        {"i16", {"-2", "32767", "-32768"}},
        {"hex", {"0x00FF", "0xBEEF"}},
        {"i32", {"-2", "2147483647"}},
        {"u32", {"4294967295", "305419896"}},
        {"f32", {"3.5", "-1.25", "0.1"}},
        {"i64", {"-9223372036854775808", "1234567890123"}},
        {"f64", {"0.1", "-2.5e-300"}},
        {"bcd16", {"1234", "9999"}},
        {"bcd32", {"12345678"}},
        {"str", {"PUMP-1"}},
    };
    // Every case gets its own 20 words, more than the 8 that the longest needs, so values left by
    // an earlier layout cannot make a later one pass.
    int address = 1000;
    for (const char *order : {"low-first", "high-first"}) {
        for (const bool swap : {false, true}) {
            for (const Case &c : cases) {
                const std::string at = "D" + std::to_string(address) + ":" + c.type;
                std::vector<std::string> layout{"--word-order", order};
                if (swap) layout.push_back("--byte-swap");
                std::vector<std::string> write = layout;
                write.insert(write.end(), {"write", at});
                write.insert(write.end(), c.values.begin(), c.values.end());
                const auto wrote = Cnet(sim, write);
                ASSERT_EQ(wrote.status, 0) << at << ": " << wrote.err;
                std::string expected = "address,value\n";
                std::vector<std::string> read = layout;
                read.insert(read.end(), {"--format", "csv", "read", at});
                if (std::string(c.type) == "str") {
                    // For a string the count is in characters, 6 for PUMP-1; for the other types
                    // it is the number of values.
                    read.push_back(std::to_string(c.values[0].size()));
                    expected += "D" + std::to_string(address) + "," + c.values[0] + "\n";
                } else {
                    read.push_back(std::to_string(c.values.size()));
                    // Words per value, which sets the address of each row: the second i64 value
                    // written at D1000 would be listed as D1004.
                    const int per = std::string(c.type).find("64") != std::string::npos ? 4
                                    : std::string(c.type).find("32") != std::string::npos ? 2 : 1;
                    for (size_t i = 0; i < c.values.size(); ++i) {
                        expected += "D" + std::to_string(address + per * static_cast<int>(i)) + "," + c.values[i] + "\n";
                    }
                }
                EXPECT_EQ(Cnet(sim, read).out, expected) << at << " " << order << (swap ? " swapped" : "");
                address += 20;
            }
        }
    }
    // The order and the swap reach the PLC's words.
    ASSERT_EQ(Cnet(sim, {"write", "D10:u32", "0x12345678"}).status, 0);
    ASSERT_EQ(Cnet(sim, {"--word-order", "high-first", "write", "D12:u32", "0x12345678"}).status, 0);
    ASSERT_EQ(Cnet(sim, {"--byte-swap", "write", "D14:u32", "0x12345678"}).status, 0);
    // A round trip alone would also pass if both directions ignored the options, so the raw words
    // are read. Low-first, the default, puts 0x5678 in D10; high-first puts 0x1234 in D12; the
    // swap turns 0x5678 into 0x7856 in D14.
    EXPECT_EQ(Cnet(sim, {"--format", "csv", "read", "D10:hex", "6"}).out,
              "address,value\nD10,0x5678\nD11,0x1234\nD12,0x1234\nD13,0x5678\nD14,0x7856\nD15,0x3412\n");
}

TEST(CnetSimVersionTest, NamesTheBuild)
{
    const auto r = testing_support::Run({CNET_SIM_PATH, "--version"});
    EXPECT_EQ(r.status, 0);
    // CNET_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(r.out, "cnet-sim " CNET_VERSION "\n");
}

// The lambda's result becomes part of the test name, so it must be unique for each transport and
// hold only characters that GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Transports, CnetOverALineTest, ::testing::Values(SimTransport::Pty, SimTransport::Tcp),
                         [](const auto &info) { return std::string(testing_support::TransportName(info.param)); });

}  // namespace
