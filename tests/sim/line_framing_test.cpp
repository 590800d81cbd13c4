// The simulator as the far end of a line: requests arrive in any chunking,
// among noise, cut short, overlong or stale, and the PLC still answers
// every good frame and nothing else.

#include <random>

#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using cnetsim::Options;

// Sends request bytes to the simulator in awkward ways and compares the joined replies with exact
// text. Most tests append kRead to the bad input and expect kReadReply alone, which shows both
// that the bad part got no answer and that the parser recovered. sim_ keeps partial input between
// calls to Receive, so tests that cut a frame in pieces depend on this state. Tests needing other
// limits or timeouts build the simulator with their own Options.
const std::string kRead = "<ENQ>01RSB08%DW0010001<EOT>";
const std::string kReadReply = "<ACK>01RSB01020000<ETX>";
// The lowercase r asks for a BCC after EOT: the bytes from ENQ through EOT add up to 0x3A4, of
// which A4 is sent.
const std::string kBccRead = "<ENQ>20rSS0106%MW100<EOT>A4";  // the protocol note's example

// Each cut is the end of a piece, not its length. The cuts must ascend and finish with
// bytes.size(), or the tail is never sent.
std::string FeedInPieces(cnetsim::Simulator &sim, const Bytes &bytes, const std::vector<std::size_t> &cuts,
                         Clock::time_point now)
{
    std::vector<cnetsim::Emission> all;
    std::size_t start = 0;
    for (std::size_t end : cuts) {
        for (auto &e : sim.Receive(std::span(bytes).subspan(start, end - start), now)) all.push_back(std::move(e));
        start = end;
    }
    return Joined(all);
}

class Chunking : public SimulatorTest {
protected:
    // Station 0x20 is served as well because kBccRead is addressed to 20, in hexadecimal.
    Chunking() : SimulatorTest(Options{{0x01, 0x20}}) {}
};

TEST_F(Chunking, EveryCutAndEveryByteAloneGiveTheSameAnswers)
{
    const Bytes two = Frame(kRead + kBccRead);
    const std::string whole = kReadReply + "<ACK>20rSS01020000<ETX>06";
    EXPECT_EQ(AskBytes(two), whole);
    // Starts at 1 and stops before the end so that neither piece is empty. The cuts include those
    // between EOT and the BCC and inside the BCC. One simulator serves them all, so bytes left
    // over from one round would spoil the next.
    for (std::size_t cut = 1; cut < two.size(); ++cut)
        EXPECT_EQ(FeedInPieces(sim_, two, {cut, two.size()}, now_), whole) << "cut at " << cut;
    std::vector<std::size_t> eachByte(two.size());
    for (std::size_t i = 0; i < two.size(); ++i) eachByte[i] = i + 1;
    EXPECT_EQ(FeedInPieces(sim_, two, eachByte, now_), whole);
}

using Noise = SimulatorTest;

TEST_F(Noise, BytesBeforeEnqAreSkipped)
{
    EXPECT_EQ(Ask("garbage<EOT><ETX><ACK>01RSB" + kRead), kReadReply);
    EXPECT_EQ(Ask("<ACK>01RSB01020000<ETX>" + kRead), kReadReply);  // another slave's reply on the bus
}

TEST_F(Noise, ANewEnqAbandonsTheFrameBeforeIt)
{
    EXPECT_EQ(Ask("<ENQ>01RSB08%DW00" + kRead), kReadReply);
    EXPECT_EQ(Ask("<ENQ>20rSS0106%MW100<EOT>A" + kRead), kReadReply);  // half a BCC
}

TEST_F(Noise, FramesThatNameNoStationOrCommandGetNoReply)
{
    const char *frames[] = {"<ENQ><EOT>", "<ENQ>0<EOT>", "<ENQ>01<EOT>", "<ENQ>01R<EOT>", "<ENQ>01RS<EOT>",
                            "<ENQ>0GRSB08%DW0010001<EOT>", "<ENQ>01R<ACK>B08%DW0010001<EOT>",
                            "<ENQ>01<ETX>SB08%DW0010001<EOT>"};
    // The good read follows directly, so any reply to the bad frame would show up in front of
    // kReadReply.
    for (const char *frame : frames) EXPECT_EQ(Ask(frame + kRead), kReadReply) << frame;
}

// Random bytes from the protocol's own alphabet, so they reach deep into
// the parser; whatever they do, the next good frame is answered.
TEST_F(Noise, RandomBytesNeverStallTheLine)
{
    // The literal is split because a hexadecimal escape takes every hex digit after it: joined up,
    // \x04 would swallow the digits that follow.
    const std::string alphabet = "\x05\x04\x05\x04" "0123456789ABCDEFabcdef%RWrwSBXDLPMKTCQ#";
    // A fixed seed gives the same junk on each run, so a failing round can be repeated.
    std::mt19937 random(2024);
    for (int round = 0; round < 300; ++round) {
        Bytes junk(random() % 120);
        // About one byte in three is any value at all; the others come from the alphabet.
        for (auto &b : junk) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 256 : alphabet[random() % alphabet.size()]);
        sim_.Receive(junk, now_);
        EXPECT_EQ(Ask("<ENQ>" + kRead), kReadReply) << "round " << round;  // the extra ENQ ends any pending frame
    }
}

class FrameLength : public SimulatorTest {
protected:
    // WSB of 60 words with a name of `length` characters: 4 * 60 + 11 + length bytes.
    static std::string SixtyWordWrite(std::size_t nameLength)
    {
        // nameLength must be at least 3, the size of "%DW"; a smaller value would wrap around to a
        // huge count.
        const std::string name = "%DW" + std::string(nameLength - 3, '0');
        char length[3];
        std::snprintf(length, sizeof length, "%02zX", nameLength);
        return "<ENQ>01WSB" + std::string(length) + name + "3C" + std::string(240, '1') + "<EOT>";
    }
};

TEST_F(FrameLength, AFrameIsAtMost256BytesUpToEot)
{
    // 4 * 60 + 11 + 5 is 256, exactly the limit. One more character in the name makes 257, and
    // that frame gets no reply.
    ASSERT_EQ(Frame(SixtyWordWrite(5)).size(), 256u);
    EXPECT_EQ(Ask(SixtyWordWrite(5)), "<ACK>01WSB<ETX>");
    EXPECT_EQ(Ask(SixtyWordWrite(6)), "");
    EXPECT_EQ(Ask("<ENQ>" + std::string(1000, '0') + "<EOT>" + kRead), kReadReply);
}

TEST_F(FrameLength, TheLimitCanBeRaised)
{
    Options options;
    options.maxFrameBytes = 300;
    sim_ = cnetsim::Simulator(options);
    // The frame is 4 * 60 + 11 + 8 = 259 bytes, over the default limit but under 300.
    EXPECT_EQ(Ask(SixtyWordWrite(8)), "<ACK>01WSB<ETX>");
}

class InterCharacterTimeout : public SimulatorTest {
protected:
    InterCharacterTimeout() : SimulatorTest([] {
        Options options;
        options.interCharacterTimeout = 50ms;
        return options;
    }()) {}

    // Sends the two halves gap + 1 ms apart. With tickBetween, an empty Receive at gap lets the
    // timeout take effect without new bytes. now_ then moves beyond the times used, so that time
    // never runs backwards for the next call.
    std::string HalvesApart(std::chrono::milliseconds gap, bool tickBetween = false)
    {
        const Bytes frame = Frame(kRead);
        const std::size_t half = frame.size() / 2;
        sim_.Receive(std::span(frame).first(half), now_);
        if (tickBetween) sim_.Receive({}, now_ + gap);
        const std::string answer = Joined(sim_.Receive(std::span(frame).subspan(half), now_ + gap + 1ms));
        now_ += gap + 1s;
        return answer;
    }
};

TEST_F(InterCharacterTimeout, AStalePartialFrameIsDropped)
{
    EXPECT_EQ(HalvesApart(10ms), kReadReply);
    // 61 ms of silence exceeds the 50 ms timeout. The second half has no ENQ of its own, so it is
    // skipped as noise.
    EXPECT_EQ(HalvesApart(60ms), "");
    EXPECT_EQ(HalvesApart(60ms, true), "");
    EXPECT_EQ(Ask(kRead), kReadReply);  // and the line carries on
}

TEST_F(InterCharacterTimeout, ZeroWaitsForever)
{
    Options options;
    options.interCharacterTimeout = 0ms;
    sim_ = cnetsim::Simulator(options);
    EXPECT_EQ(HalvesApart(std::chrono::hours(2)), kReadReply);
}

}  // namespace
}  // namespace simtest
