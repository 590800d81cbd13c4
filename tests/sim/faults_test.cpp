// Fault rules: their text form, what each does to an answer, when they
// fire, and the pacing of answers at a baud rate.

#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using cnetsim::FaultRule;
using cnetsim::ParseFaultRule;

TEST(FaultRuleText, ParsesToItsCanonicalForm)
{
    // Omitted parts get defaults that the canonical form spells out: a bare nak carries 1132, and
    // a probability without a seed gets seed=1. Times print in milliseconds when they are whole
    // and in microseconds otherwise, so 0.5ms becomes 500us.
    const struct {
        const char *text, *canonical;
    } cases[] = {
        {"nak:7132,every=3,limit=2", "nak:7132,every=3,limit=2"},
        {" NAK : 12ab , Every = 2 ", "nak:12AB,every=2"},
        {"nak", "nak:1132"},
        {"noreply", "noreply"},
        {"delay:250ms,p=0.1,seed=7", "delay:250ms,p=0.1,seed=7"},
        {"delay:2s", "delay:2000ms"},
        {"delay:40", "delay:40ms"},
        {"delay:1.5s", "delay:1500ms"},
        {"delay:250us", "delay:250us"},
        {"split:0.5ms", "split:500us"},
        {"delay:0x10", "delay:16ms"},
        {"delay:1h", "delay:3600000ms"},
        {"corrupt,p=0.123456789", "corrupt,p=0.123456789,seed=1"},
        {"corrupt,probability=0.5", "corrupt,p=0.5,seed=1"},
        {"truncate,limit=1", "truncate,limit=1"},
        {"station:0x1F,for=1,cmd=rsb", "station:31,for=1,cmd=RSB"},
        {"split:20ms,cmd=WSS", "split:20ms,cmd=WSS"},
    };
    for (const auto &c : cases) {
        const FaultRule rule = ParseFaultRule(c.text);
        EXPECT_EQ(cnetsim::DescribeFaultRule(rule), c.canonical) << c.text;
        // The canonical form must describe itself, so a printed rule can be fed back unchanged.
        EXPECT_EQ(cnetsim::DescribeFaultRule(ParseFaultRule(c.canonical)), c.canonical);
    }
    const FaultRule rule = ParseFaultRule("delay:250ms,p=0.1,seed=7,for=2,limit=4");
    EXPECT_EQ(rule.kind, cnetsim::FaultKind::Delay);
    EXPECT_EQ(rule.delay, 250ms);
    EXPECT_DOUBLE_EQ(rule.probability, 0.1);
    EXPECT_EQ(rule.seed, 7u);
    EXPECT_EQ(rule.limit, 4u);
    // The for option chooses which station's requests the rule applies to; the station kind
    // instead changes the number in the answer.
    EXPECT_EQ(rule.matchStation, 2);
}

TEST(FaultRuleText, RejectsWhatItCannotMean)
{
    // The longest delay is bounded: 1h is taken in the table above, 1.5h is not. Counting with
    // every and drawing with p exclude each other, a probability of zero is refused, and so are
    // numbers with a leading zero.
    const char *bad[] = {"",          "bogus",          "nak:12",        "nak:12345",    "nak:GGGG",
                         "delay:fast", "delay:-5",      "delay:2h",      "noreply:3",    "station",
                         "station:256", "corrupt,every=0", "corrupt,p=0",  "corrupt,p=2",  "corrupt,p=x",
                         "split:5ms,every=2,p=0.5", "truncate,color=red", "corrupt,every", "nak,cmd=XYZ",
                         "nak,for=300", "nak,limit=-1", "delay:010",  "delay:1.5h",   "delay:-1s",
                         "delay:1e400s", "corrupt,p=0x1p-3", "corrupt,p=inf", "nak,every=010"};
    for (const char *text : bad) {
        try {
            ParseFaultRule(text);
            ADD_FAILURE() << "accepted: '" << text << "'";
        } catch (const std::invalid_argument &error) {
            // The message has to quote the rule, so that someone who passed several can tell which
            // one failed.
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
        }
    }
}

class Faults : public SimulatorTest {
protected:
    // D100 holds the value that kRead asks for and that kReply carries, so the tests can compare
    // whole answers. Station 2 is there for the filter test.
    Faults() : SimulatorTest(cnetsim::Options{{1, 2}}) { Station(1).SetWord('D', 100, 0x00AB); }

    std::vector<cnetsim::Emission> Read(std::string_view request = kRead)
    {
        // An empty result means that no answer was sent.
        return sim_.Receive(Frame(request), now_);
    }

    // Which of `frames` reads got no answer, counting from 1.
    std::vector<int> Silent(int frames)
    {
        std::vector<int> silent;
        for (int i = 1; i <= frames; ++i)
            if (Read().empty()) silent.push_back(i);
        return silent;
    }

    // The 08 is the length of the name %DW00100, and the 01 after it asks for one word.
    static constexpr std::string_view kRead = "<ENQ>01RSB08%DW0010001<EOT>";
    static constexpr std::string_view kReply = "<ACK>01RSB010200AB<ETX>";  // 15 bytes
};

TEST_F(Faults, EachKindChangesTheAnswerAsNamed)
{
    const struct {
        const char *rule, *answer;
    } cases[] = {
        {"nak:7132", "<NAK>01RSB7132<ETX>"},
        {"noreply", ""},
        {"station:5", "<ACK>05RSB010200AB<ETX>"},
        {"truncate", "<ACK>01RSB0"},
        {"delay:250ms", "<ACK>01RSB010200AB<ETX>"},
    };
    for (const auto &c : cases) {
        // Rules add up, so the previous case's rule would otherwise still change this answer.
        sim_.ClearFaults();
        sim_.AddFault(ParseFaultRule(c.rule));
        // Only the bytes are compared here, so the delay case expects the plain answer. Truncating
        // keeps 7 of the 15 bytes.
        EXPECT_EQ(Joined(Read()), c.answer) << c.rule;
    }
}

TEST_F(Faults, DelaySplitAndCorruptShapeTheBytesOnTheLine)
{
    sim_.AddFault(ParseFaultRule("delay:250ms"));
    sim_.AddFault(ParseFaultRule("split:20ms"));
    const std::vector<cnetsim::Emission> split = Read();
    // Both rules act on the same answer. The delay goes before the first piece, and the gap of the
    // second is counted from the first, which is why it is 20ms and not 270ms.
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].delay, 250ms);
    EXPECT_EQ(split[1].delay, 20ms);
    EXPECT_EQ(cnetsim::ShowFrame(split[0].bytes) + cnetsim::ShowFrame(split[1].bytes), kReply);

    sim_.ClearFaults();
    sim_.AddFault(ParseFaultRule("corrupt,seed=3"));
    const Bytes good = Frame(kReply);
    // The place of the damage is drawn from the seed, so a single answer would prove little. Each
    // time exactly one byte must really differ, and it is not the first, so the answer still
    // starts as an ACK.
    for (int i = 0; i < 20; ++i) {
        const std::vector<cnetsim::Emission> answer = Read();
        ASSERT_EQ(answer.size(), 1u);
        const Bytes &corrupted = answer[0].bytes;
        ASSERT_EQ(corrupted.size(), good.size());
        int differences = 0;
        for (std::size_t k = 0; k < good.size(); ++k) differences += corrupted[k] != good[k];
        EXPECT_EQ(differences, 1);
        EXPECT_EQ(corrupted[0], good[0]);
    }
}

TEST_F(Faults, TheRequestIsCarriedOutWhateverTheAnswer)
{
    sim_.AddFault(ParseFaultRule("noreply"));
    EXPECT_TRUE(sim_.Receive(Frame("<ENQ>01WSB06%DW20001BEEF<EOT>"), now_).empty());
    // Silence does not mean that nothing was written: the rule affects only the answer, as it
    // would if a reply were lost on the line.
    EXPECT_EQ(Station(1).Word('D', 200), 0xBEEF);
}

TEST_F(Faults, ANegativeOrReStationedReplyKeepsItsBcc)
{
    // The fixture's simulator has no station 0x20, so a new one takes its place, without any
    // rules.
    sim_ = cnetsim::Simulator(cnetsim::Options{{0x20}});
    sim_.AddFault(ParseFaultRule("station:2"));
    sim_.AddFault(ParseFaultRule("nak:7132"));
    // The lower-case r asks for a check value. The request's bytes from ENQ to EOT add up to
    // 0x3A4, of which the low byte A4 is sent. The answer's own sum has to be made after both
    // rules have changed it, or it would not match the new station and NAK.
    EXPECT_EQ(Joined(Read("<ENQ>20rSS0106%MW100<EOT>A4")), WithBcc("<NAK>02rSS7132<ETX>"));
}

TEST_F(Faults, EveryNthUpToALimit)
{
    sim_.AddFault(ParseFaultRule("noreply,every=3,limit=2"));
    // Every third request would be 3, 6, 9 and 12; the limit ends the rule after two.
    EXPECT_EQ(Silent(12), (std::vector<int>{3, 6}));
}

TEST_F(Faults, ProbabilityFollowsItsSeed)
{
    sim_.AddFault(ParseFaultRule("noreply,p=0.25,seed=7"));
    const std::vector<int> first = Silent(400);
    // About 100 of 400 are expected, with a standard deviation near 9, so these bounds are wide
    // enough for any reasonable sequence of draws.
    EXPECT_GT(first.size(), 50u);
    EXPECT_LT(first.size(), 150u);
    sim_.ClearFaults();
    sim_.AddFault(ParseFaultRule("noreply,p=0.25,seed=7"));
    // Adding the rule again restarts its draws from the seed, so the same requests go unanswered.
    EXPECT_EQ(Silent(400), first);
    sim_.ClearFaults();
    sim_.AddFault(ParseFaultRule("noreply,p=0.25,seed=8"));
    EXPECT_NE(Silent(400), first);
}

TEST_F(Faults, FiltersByStationAndCommand)
{
    sim_.AddFault(ParseFaultRule("nak:1234,for=2"));
    sim_.AddFault(ParseFaultRule("noreply,cmd=WSB"));
    // Station 1 with RSB matches neither rule, so the answer is untouched.
    EXPECT_EQ(Joined(Read()), kReply);
    EXPECT_EQ(Joined(Read("<ENQ>02RSB08%DW0010001<EOT>")), "<NAK>02RSB1234<ETX>");
    EXPECT_EQ(Joined(Read("<ENQ>01WSB06%DW20001BEEF<EOT>")), "");
    // WSS is a write as well, but the filter compares the whole command and leaves it alone.
    EXPECT_EQ(Joined(Read("<ENQ>01WSS0106%DW200BEEF<EOT>")), "<ACK>01WSS<ETX>");
}

TEST(Pacing, AnswersTakeTheirTimeOnTheLineAtTenBitsAByte)
{
    cnetsim::Options options;
    options.baud = 9600;
    cnetsim::Simulator sim(options);
    sim.AddFault(ParseFaultRule("split:20ms"));
    const std::vector<cnetsim::Emission> answer = sim.Receive(Frame("<ENQ>01RSB08%DW0010001<EOT>"), Clock::now());
    ASSERT_EQ(answer.size(), 2u);  // 7 and 8 of the 15 bytes
    EXPECT_EQ(answer[0].delay, std::chrono::microseconds(7 * 10 * 1'000'000 / 9600 + 1));  // 7291.67 rounded up
    // Eight bytes are 80 bits, or 8333.33 microseconds, rounded up to 8334. The split gap is added
    // to the line time, giving 28334 in all.
    EXPECT_EQ(answer[1].delay, 20ms + std::chrono::microseconds(8 * 10 * 1'000'000 / 9600 + 1));
}

}  // namespace
}  // namespace simtest
