// The frame plan: the least line time for a station's tags, found exactly
// (checked against an exhaustive search of every way to cover small maps),
// and a plan whose reads give every tag the value the PLC holds.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <random>

#include "gateway/config_loader.h"
#include "gateway/frame_plan.h"
#include "gateway/planned_read.h"
#include "host/sim_link.h"
#include "sim/simulator.h"

namespace cnetgw {
namespace {

// The three parts land in the tables they belong to by position alone: the gateway keys under
// [gateway], the link keys at the end of the [[link]] table, and the tags last because each opens
// its own table. Link keys placed after the tags would be read as keys of the last tag. Both
// stations are declared so that tags may name either.
std::string Map(const std::string &gatewayKeys, const std::string &linkKeys, const std::string &tags)
{
    return "[gateway]\n" + gatewayKeys + "\n[[link]]\nname = \"l\"\nsim = true\nstations = [1, 2]\n" + linkKeys + "\n" +
           tags;
}

// The static counter keeps tag names unique across every call in the process. The number a tag
// gets therefore depends on what ran before, so expectations must not spell out a full name. The
// extra text closes the tag's table and must end in a newline, or the next tag's header would run
// into it.
std::string T(const std::string &address, const std::string &extra = "")
{
    static int n = 0;
    return "[[tag]]\nname = \"t" + std::to_string(++n) + "\"\naddress = \"" + address + "\"\nstation = 1\n" + extra;
}

const std::string kBool = "type = \"bool\"\n";

// For individual reads the test does not compare first, and the cases write 0 there. The count and
// the tags differ where a tag takes several words: D100, an f32 at D104, D300 and R25 are 5
// variables but 4 tags.
struct Expected {
    ReadKind kind;
    char letter;
    int32_t first;
    int32_t count;  // runs: words or contacts; individual reads: variables
    int frames;
    size_t tags;
};

// The link keys come before the gateway keys here, the reverse of the order in which Map takes
// them.
struct PlanCase {
    const char *what;
    std::string linkKeys;
    std::string gatewayKeys;
    std::string tags;
    std::vector<Expected> reads;
};

// GoogleTest finds this overload by argument lookup and prints the case's description in a failure
// message instead of its raw bytes.
void PrintTo(const PlanCase &c, std::ostream *out) { *out << c.what; }

// A contact letter and the word letter beside it end at the same area: 'C' and 'c' both give 'C'.
// The caller tells them apart by asking the memory for a contact or for a word.
char AreaOf(char letter)
{
    switch (letter) {
    case 'R': return 'S';
    case 'c': return 'C';
    case 't': return 'T';
    case 'H': return 'F';
    case 'Y': return 'P';
    default: return letter;
    }
}

// What the simulator holds for the tag, decoded as the gateway decodes it.
Json HeldValue(cnetsim::Memory &memory, const TagConfig &tag)
{
    const char area = AreaOf(tag.letter);
    const auto n = static_cast<uint32_t>(tag.number);
    // Contacts must be handled before the general bit test, because they are addressed by their
    // own number. Other bits are split into word and bit: M21 is bit 5 of word 1.
    if (tag.letter == 'C' || tag.letter == 'T') return DecodeTagBit(memory.Contact(area, n)).value;
    if (tag.isBit) return DecodeTagBit(memory.Bit(area, n / 16, n % 16)).value;
    std::vector<uint16_t> words;
    for (int32_t i = 0; i < tag.Words(); ++i) words.push_back(memory.Word(area, n + static_cast<uint32_t>(i)));
    return DecodeTagWords(tag, words).value;
}

// Runs every read of the group against a simulator filled with a pattern;
// the frames sent.
int RunAgainstSimulator(const GatewayConfig &config, const ReadGroup &group)
{
    auto simulator = std::make_shared<cnetsim::Simulator>(cnetsim::Options{.stations = {1, 2}});
    cnetsim::Memory &memory = simulator->MemoryOf(1);
    for (const TagConfig &tag : config.tags) {
        const char area = AreaOf(tag.letter);
        const auto n = static_cast<uint32_t>(tag.number);
        // Neighbouring addresses get different patterns, so a read shifted by one is noticed. Of
        // any three consecutive bits one is off: for M16, 16 * 7 + 77 = 189 divides by 3 and is
        // off, while M17 and M18 are on. Words rise by 0x0101 per address: D0 holds 0x4100 and D1
        // holds 0x4201.
        const bool on = (n * 7 + static_cast<uint32_t>(tag.letter)) % 3 != 0;
        if (tag.letter == 'C' || tag.letter == 'T') memory.SetContact(area, n, on);
        else if (tag.isBit) memory.SetBit(area, n / 16, n % 16, on);
        else for (int32_t i = 0; i < tag.Words(); ++i) memory.SetWord(area, n + i, static_cast<uint16_t>(0x4100 + 0x0101 * (n + i)));
    }
    // The trace callback holds a reference to this counter, so it is declared before the client
    // and outlives it.
    int sent = 0;
    cnethost::ClientOptions options;
    options.trace = [&](const cnethost::TraceEvent &e) { sent += e.direction == cnethost::TraceDirection::Sent; };
    cnethost::Client client(std::make_shared<cnethost::Driver>(CNETDRV_PATH), cnethost::OpenSimLink(simulator), options);
    // The values are compared inside the callback, so a tag that no read reports would go
    // unnoticed there. Counting the readings catches that, and also a tag covered by two reads:
    // each count must end at exactly 1.
    std::vector<int> readings(config.tags.size());
    for (const PlannedRead &r : group.reads) {
        RunPlannedRead(client, config, r, [&](size_t t, const Reading &reading) {
            ++readings[t];
            EXPECT_FALSE(reading.problem) << config.tags[t].name;
            EXPECT_EQ(reading.value, HeldValue(memory, config.tags[t])) << config.tags[t].name;
        });
    }
    for (size_t t = 0; t < readings.size(); ++t) EXPECT_EQ(readings[t], 1) << config.tags[t].name;
    return sent;
}

class FramePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(FramePlan, TakesTheLeastLineTimeAndEveryTagReadsAsHeld)
{
    const PlanCase &c = GetParam();
    const GatewayConfig config = ParseConfig(Map(c.gatewayKeys, c.linkKeys, c.tags), "m");
    const auto plans = PlanFrames(config);
    // One link, one station and one interval must give one plan with one group. These size checks
    // stop the test before the indexing below could run past the end.
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_EQ(plans[0].groups.size(), 1u);
    const auto &reads = plans[0].groups[0].reads;
    ASSERT_EQ(reads.size(), c.reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].kind, c.reads[i].kind) << i;
        EXPECT_EQ(reads[i].letter, c.reads[i].letter) << i;
        // Individual reads name scattered variables, so they have no start address to compare.
        if (reads[i].kind != ReadKind::IndividualWords && reads[i].kind != ReadKind::IndividualBits) {
            EXPECT_EQ(reads[i].first, c.reads[i].first) << i;
        }
        EXPECT_EQ(reads[i].count, c.reads[i].count) << i;
        EXPECT_EQ(reads[i].frames, c.reads[i].frames) << i;
        EXPECT_EQ(reads[i].tags.size(), c.reads[i].tags) << i;
    }
    // What the plan says is what goes on the line.
    EXPECT_EQ(RunAgainstSimulator(config, plans[0].groups[0]), plans[0].groups[0].Frames());
}

const std::string kNoTurnaround = "turnaround = \"0ms\"\n";

// Reads are compared by index, so each case lists them in the planner's order, runs before
// individual reads. With no turnaround, bytes alone decide: reading R0 to R4 as a run takes 54
// bytes and naming R900 and t7 takes 48, 102 in all, against 108 for naming all seven. With a
// turnaround, saved frames count too: joining D0 to D59 costs 274 bytes against 148 for two runs,
// but the extra 126 bytes take about 131 ms at 9600 baud, less than the 200 ms saved. For a bit
// word read, first is the word number, so M16 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Tags, FramePlan,
    testing::Values(
        PlanCase{"scattered words of two areas in one individual read", kNoTurnaround, "",
                 T("D100") + T("D104", "type = \"f32\"\n") + T("D300") + T("R25"),
                 {{ReadKind::IndividualWords, 'D', 0, 5, 1, 4}}},
        PlanCase{"a dense D run by one word read, not block frames of 16", kNoTurnaround, "",
                 [] {
                     // Ten tags on every second word from D0 to D18. The run also carries nine
                     // unwanted words, yet takes 110 bytes with its check, where naming the ten
                     // takes 147.
                     std::string tags;
                     for (int i = 0; i < 10; ++i) tags += T("D" + std::to_string(2 * i));
                     return tags;
                 }(),
                 {{ReadKind::WordRead, 'D', 0, 19, 1, 10}}},
        PlanCase{"runs next to individual reads", kNoTurnaround, "",
                 T("R0") + T("R1") + T("R2") + T("R3") + T("R4") + T("R900") + T("t7"),
                 {{ReadKind::WordRead, 'R', 0, 5, 1, 5}, {ReadKind::IndividualWords, 'R', 0, 2, 1, 2}}},
        PlanCase{"bits: a full word by its word, lone bits and contacts named", kNoTurnaround, "",
                 T("M16", kBool) + T("M17", kBool) + T("M18", kBool) + T("M19", kBool) + T("M20", kBool) +
                     T("M21", kBool) + T("M100", kBool) + T("K5", kBool) + T("T5", kBool) + T("C9999", kBool),
                 {{ReadKind::BitWordRead, 'M', 1, 1, 1, 6}, {ReadKind::IndividualBits, 'C', 0, 4, 1, 4}}},
        PlanCase{"a long turnaround joins two runs into one frame", "turnaround = \"200ms\"\n", "",
                 T("D0", "type = \"str\"\nlength = 20\n") + T("D50", "type = \"str\"\nlength = 20\n"),
                 {{ReadKind::WordRead, 'D', 0, 60, 1, 2}}},
        PlanCase{"without a turnaround the same runs stay apart", kNoTurnaround, "",
                 T("D0", "type = \"str\"\nlength = 20\n") + T("D50", "type = \"str\"\nlength = 20\n"),
                 {{ReadKind::WordRead, 'D', 0, 10, 1, 1}, {ReadKind::WordRead, 'D', 50, 10, 1, 1}}},
        PlanCase{"one word more than block_gap keeps the runs apart", "turnaround = \"500ms\"\n",
                 "block_gap = 2",
                 T("R0", "type = \"str\"\nlength = 40\n") + T("R23", "type = \"str\"\nlength = 40\n"),
                 {{ReadKind::WordRead, 'R', 0, 20, 1, 1}, {ReadKind::WordRead, 'R', 23, 20, 1, 1}}},
        PlanCase{"a gap of exactly block_gap words still joins the runs", "turnaround = \"500ms\"\n",
                 "block_gap = 3",
                 T("R0", "type = \"str\"\nlength = 40\n") + T("R23", "type = \"str\"\nlength = 40\n"),
                 {{ReadKind::WordRead, 'R', 0, 43, 1, 2}}},
        PlanCase{"a tag of sixty words in one frame", kNoTurnaround, "",
                 T("t10", "type = \"str\"\nlength = 120\n"), {{ReadKind::WordRead, 't', 10, 60, 1, 1}}},
        PlanCase{"more than sixteen scattered words in as few individual reads", kNoTurnaround, "",
                 [] {
                     // Twenty lone words and a two-word f32 make 22 variables, more than the 16
                     // one frame holds. They split into 16 and 6, and the second frame serves 5
                     // tags because the f32 counts twice.
                     std::string tags;
                     for (int i = 0; i < 20; ++i) tags += T("D" + std::to_string(100 * i));
                     return tags + T("R5", "type = \"f32\"\n");
                 }(),
                 {{ReadKind::IndividualWords, 'D', 0, 16, 1, 16}, {ReadKind::IndividualWords, 'D', 0, 6, 1, 5}}}),
    [](const testing::TestParamInfo<PlanCase> &info) { return "case" + std::to_string(info.index); });

// ----------------------------------------------------------------------
// An exhaustive search, written apart from the planner: every unit of every
// area either named alone or in a run, runs cut at every place, and the
// cheapest found by trying them all. Single-word tags only, so individual
// reads take exactly ceil(blocks / 16) frames.

// The link is in the checked form (the default): a frame carries four
// characters of block check more.
struct Line {
    double baud;
    double turnaround;
    // A character takes ten bit times on the line. The cost is linear in bytes and frames, so the
    // search can add it up piece by piece, passing 0 frames for variables whose frame is charged
    // later.
    double Seconds(double bytes, double frames) const { return (bytes + 4 * frames) * 10 / baud + frames * turnaround; }
};

size_t Digits(int32_t n) { return std::to_string(n).size(); }

// Bytes a variable adds to an individual read, both ways.
double NamedBytes(char letter, int32_t number)
{
    const bool contact = letter == 'C' || letter == 'T';
    const bool bit = contact || letter == 'M' || letter == 'K';
    // Words and contacts are named by their decimal number, other bits by the word number and one
    // more character for the bit within it: M100 is word 6 and gives a name of 5 characters.
    const size_t name = 3 + (bit && !contact ? Digits(number / 16) + 1 : Digits(number));
    // The request carries two characters and the name, the reply two characters and the data. D100
    // costs 2 + 6 in the request and 2 + 4 in the reply, 14 bytes.
    return static_cast<double>(2 + name + 2 + (bit ? 2 : 4));
}

// The two lists run in parallel: named[i] holds the tag numbers inside units[i]. For words and
// contacts that is the unit itself, for M and K the wanted bits of that word.
struct SearchArea {
    char letter;
    std::vector<int32_t> units;  // words, bit words or contacts, sorted, distinct
    std::vector<std::vector<int32_t>> named;  // what each unit names
};

double Exhaustive(const std::vector<SearchArea> &words, const std::vector<SearchArea> &bits, const Line &line)
{
    // One type: the cheapest over every choice, of runs plus ceil(blocks/16) frames.
    const auto type = [&](const std::vector<SearchArea> &areas) {
        double best = INFINITY;
        // Here a is the current area, u its first unit not yet covered, cost the seconds so far
        // and blocks the variables named so far. The blocks carry over from one area to the next
        // because an individual read may mix areas.
        std::function<void(size_t, size_t, double, size_t)> area = [&](size_t a, size_t u, double cost, size_t blocks) {
            if (a == areas.size()) {
                // The number of individual frames is known only once every unit is placed, so
                // their fixed 18 bytes are charged here. 17 blocks need 2 frames, and no blocks
                // cost nothing.
                const double frames = std::ceil(static_cast<double>(blocks) / 16);
                best = std::min(best, cost + line.Seconds(18 * frames, frames));
                return;
            }
            const SearchArea &s = areas[a];
            if (u == s.units.size()) return area(a + 1, 0, cost, blocks);
            double named = 0;
            for (const int32_t n : s.named[u]) named += NamedBytes(s.letter, n);
            area(a, u + 1, cost + line.Seconds(named, 0), blocks + s.named[u].size());
            const bool contact = s.letter == 'C' || s.letter == 'T';
            // A run covers units u to v, and the search goes on behind it. The units are sorted,
            // so the span only grows with v and the first one over the limit ends the loop. Gaps
            // count in the span: units 3 and 7 make a run of 5. A contact run costs the same 122
            // bytes whatever its span.
            for (size_t v = u; v < s.units.size(); ++v) {
                const int32_t span = s.units[v] - s.units[u] + 1;
                if (contact ? span > 8 : span > 60) break;
                const double bytes = contact ? 122 : 30 + 4.0 * span;
                area(a, v + 1, cost + line.Seconds(bytes, 1), blocks);
            }
        };
        area(0, 0, 0, 0);
        return best;
    };
    // Words and bits never share an individual read, so each type has its own minimum and the two
    // add up.
    return type(words) + type(bits);
}

TEST(FramePlanOptimum, MatchesAnExhaustiveSearchOnSmallMaps)
{
    // The fixed seed gives the same 200 maps on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    const char letters[] = {'D', 'R', 'M', 'K', 'T', 'C'};
    for (int round = 0; round < 200; ++round) {
        const int turnaroundMs[] = {0, 4, 50};
        const Line line{round % 2 ? 9600.0 : 115200.0, turnaroundMs[round % 3] / 1000.0};
        // The ordered maps deliver each area's units sorted and distinct, as the search requires.
        std::map<char, std::map<int32_t, std::vector<int32_t>>> byArea;
        std::string tags;
        const bool crowded = round % 4 == 3;
        const int count = crowded ? 15 : 3 + static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i) {
            // Some rounds crowd one area, where long runs pay.
            const char letter = crowded ? 'D' : letters[random() % 6];
            const bool contact = letter == 'C' || letter == 'T';
            const bool bit = contact || letter == 'M' || letter == 'K';
            const int32_t number = static_cast<int32_t>(random() % (bit && !contact ? 200 : crowded ? 36 : 40));
            const int32_t unit = bit && !contact ? number / 16 : number;
            auto &named = byArea[letter][unit];
            // A number drawn twice is dropped from both the search's input and the configuration.
            // Otherwise the search would charge for naming it twice.
            if (std::find(named.begin(), named.end(), number) != named.end()) continue;
            named.push_back(number);
            tags += T(std::string(1, letter) + std::to_string(number), bit ? kBool : "");
        }
        std::vector<SearchArea> words, bits;
        for (const auto &[letter, units] : byArea) {
            SearchArea area{letter, {}, {}};
            for (const auto &[unit, named] : units) {
                area.units.push_back(unit);
                area.named.push_back(named);
            }
            (letter == 'D' || letter == 'R' ? words : bits).push_back(area);
        }
        const std::string turnaround = "turnaround = \"" + std::to_string(turnaroundMs[round % 3]) + "ms\"\nbaud = " +
                                       std::to_string(static_cast<int>(line.baud)) + "\n";
        const GatewayConfig config = ParseConfig(Map("", turnaround, tags), "m");
        const auto plans = PlanFrames(config);
        const double planned = plans[0].Seconds(plans[0].groups[0]);
        // Just the cost is compared, since different plans can tie for the minimum. The tolerance
        // absorbs rounding from adding the same terms in another order.
        EXPECT_NEAR(planned, Exhaustive(words, bits, line), 1e-9) << "round " << round << "\n" << tags;
    }
}

TEST(FramePlanPrint, ShowsBytesAndTimeAndWarnsOfARoundLongerThanItsInterval)
{
    const GatewayConfig config = ParseConfig(
        Map("", "baud = 9600\n", T("D100", "interval = \"100ms\"\n") + T("R10", "interval = \"100ms\"\n") +
                                       "[[tag]]\nname = \"s2\"\naddress = \"D0\"\nstation = 2\n"),
        "m");
    const auto plans = PlanFrames(config);
    ASSERT_EQ(plans[0].groups.size(), 2u);
    std::ostringstream printed;
    PrintPlan(printed, config, plans);
    const std::string text = printed.str();
    // 9 + 8 + 7 request bytes, 9 + 12 reply bytes, 4 of block check: 49
    // bytes, 51.0 ms, and a 5 ms turnaround.
    EXPECT_NE(text.find("link l (9600 baud, turnaround 5ms until measured)"), std::string::npos) << text;
    EXPECT_NE(text.find("station 1 every 100ms: 1 read, 1 frame, 49 bytes, 56.0 ms a round"), std::string::npos) << text;
    // The expected text stops at the "t" because the number in the tag's name depends on earlier
    // calls of T.
    EXPECT_NE(text.find("individual read of words D100 R10, 1 frame, 49 bytes, 56.0 ms: t"), std::string::npos) << text;
    EXPECT_TRUE(PlanWarnings(config, plans).empty());

    // Naming D100 takes 18 + 14 + 4 = 36 bytes, which is 300 ms at 1200 baud even before the
    // turnaround, far over the 50 ms interval.
    const GatewayConfig slow = ParseConfig(Map("", "baud = 1200\n", T("D100", "interval = \"50ms\"\n")), "m");
    const std::vector<std::string> warnings = PlanWarnings(slow, PlanFrames(slow));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("station 1 every 50ms: a round takes"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("longer than its interval"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace cnetgw
