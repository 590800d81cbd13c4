// Generators: their text in a memory file, the values they give at given
// times (as a host reads them), and their place in a saved file.

#include <set>
#include <sstream>

#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using cnetsim::DescribeGenerator;
using cnetsim::Generator;
using cnetsim::Memory;
using cnetsim::ParseGenerator;

// Parses one-line generator declarations, then runs them against a controlled clock. The text
// tests go from ParseGenerator to DescribeGenerator and back. The fixture sets the clock origin to
// now_, loads declarations into station 1 through Memory::Load, and reads values either as
// protocol replies at a chosen elapsed time or straight from memory after RunGenerators. The last
// tests cover saving the declarations and keeping them inside their area.
TEST(GeneratorText, ReadsToItsCanonicalLine)
{
    const struct {
        const char *text, *canonical;
    } cases[] = {
        {"D200 = counter every 1s", "D200 = counter 0 to 65535 step 1 every 1s"},
        {"d201=counter 10 to 20 step 2 every 100ms", "D201 = counter 10 to 20 step 2 every 100ms"},
        {"D210 = ramp 1000 to 0 every 10s", "D210 = ramp 1000 to 0 every 10s"},
        {"D220 = sine -10.5 to 1e3 every 60s", "D220 = sine -10.5 to 1000 every 1m"},
        {"D222 = sine every 1.5s", "D222 = sine -1 to 1 every 1.5s"},
        {"D230 = walk 400 to 600 every 1s seed 7 step 5", "D230 = walk 400 to 600 step 5 every 1s seed 7"},
        {"M10.3 = toggle every 500ms", "M10.3 = toggle every 500ms"},
        {"M10.F = toggle every 500", "M10.15 = toggle every 500ms"},
        {"contact T5 = toggle every 2s", "contact T5 = toggle every 2s"},
        {"D0 = counter 0x10 to 0x20 every 1h", "D0 = counter 16 to 32 step 1 every 1h"},
    };
    for (const auto &c : cases) {
        // Parsing fills in what the text leaves out and normalises the rest: "M10.F = toggle every
        // 500" has a hexadecimal bit and no unit, and comes back as bit 15 and 500ms.
        const Generator generator = ParseGenerator(c.text);
        EXPECT_EQ(DescribeGenerator(generator), c.canonical) << c.text;
        // The canonical text must parse to an equal generator, or a saved declaration would change
        // its meaning when loaded.
        EXPECT_EQ(ParseGenerator(c.canonical), generator) << c.canonical;
    }
}

TEST(GeneratorText, RefusesWhatItCannotMean)
{
    const char *bad[] = {
        "D200 = counter",                  "D200 = counter every 0ms",      "D200 = counter every 25h",
        "D200 = counter 5 to 1 every 1s",  "D200 = counter step 0 every 1s", "D200 = counter 0 to 70000 every 1s",
        "D200 = ramp step 2 every 1s",     "D200 = sine 0 to 1e39 every 1s", "D200 = walk every 1s seed x",
        "D200 = toggle every 1s",          "M1 = toggle every 1s",           "M1.3 = counter every 1s",
        "contact D5 = toggle every 1s",    "D200 = spin every 1s",           "D200 = counter every 1s every 2s",
        "D200 = counter every",            "D200 = counter 1 to every 1s",   "D200 = toggle every 1s seed 4",
        "D200 = counter 1.5 to 9 every 1s", "X1 = counter every 1s",
    };
    // Among these, 70000 does not fit a 16-bit word, 1e39 is beyond the range of a float, and a
    // toggle needs a bit or a contact rather than a whole word.
    for (const char *text : bad) EXPECT_THROW(ParseGenerator(text), std::invalid_argument) << text;
}

class Generators : public SimulatorTest {
protected:
    Generators() { sim_.SetClockOrigin(now_); }

    // The reply to `request` at `elapsed` after the simulator started.
    std::string AskAt(std::chrono::milliseconds elapsed, std::string_view request)
    {
        // now_ itself stays put, so each elapsed time counts from the same origin and calls do not
        // add up.
        const Bytes bytes = Frame(request);
        return Joined(sim_.Receive(bytes, now_ + elapsed));
    }

    void Declare(const char *text)
    {
        std::istringstream in(text);
        Station(1).Load(in);
    }
};

TEST_F(Generators, GiveTheirValuesAtTheTimeARequestIsCarriedOut)
{
    Declare("D0 = counter 10 to 14 step 2 every 1s\n"
            "D1 = ramp 0 to 1000 every 10s\n"
            "D2 = sine -10 to 10 every 4s\n"
            "M10.3 = toggle every 500ms\n"
            "contact T5 = toggle every 500ms\n");
    // Worked values: the counter goes 10, 12, 14 and wraps, so at 3000 ms it is 10 again (000A).
    // The ramp gains 100 a second, so 1500 ms gives 150 (0096). The sine peaks a quarter of the
    // way through its 4 s period, at 1000 ms. The toggle is on in odd half-seconds: 1500 / 500 is
    // 3, so bit 3 is set (0008).
    const struct {
        std::chrono::milliseconds at;
        const char *counterAndRamp, *sine, *bits, *contact;  // D0 D1, D2 D3 (low word first), M10, T5
    } cases[] = {
        {0ms, "000A0000", "00000000", "0000", "00"},
        {1000ms, "000C0064", "00004120", "0000", "00"},  // 10.0f is 0x41200000
        {1500ms, "000C0096", nullptr, "0008", "01"},
        {3000ms, "000A012C", "0000C120", "0000", "00"},  // -10.0f is 0xC1200000
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AskAt(c.at, "<ENQ>01RSB06%DW00002<EOT>"), std::string("<ACK>01RSB0104") + c.counterAndRamp + "<ETX>")
            << c.at.count();
        // A null sine means no check: at 1500 ms the value is about 7.07, which has no neat bit
        // pattern to write down.
        if (c.sine) {
            EXPECT_EQ(AskAt(c.at, "<ENQ>01RSB06%DW00202<EOT>"), std::string("<ACK>01RSB0104") + c.sine + "<ETX>")
                << c.at.count();
        }
        EXPECT_EQ(AskAt(c.at, "<ENQ>01RSB06%MW01001<EOT>"), std::string("<ACK>01RSB0102") + c.bits + "<ETX>")
            << c.at.count();
        EXPECT_EQ(AskAt(c.at, "<ENQ>01RSS0107%TX0005<EOT>"), std::string("<ACK>01RSS0101") + c.contact + "<ETX>")
            << c.at.count();
    }
}

TEST_F(Generators, ARandomWalkStaysInItsRangeAndIsTheSameForTheSameTime)
{
    Declare("D5 = walk 400 to 600 step 50 every 10ms seed 3\n");
    // A second simulator with the same origin, declaration and seed. It is run at the same times
    // as sim_, so any difference would mean the walk depends on something else.
    cnetsim::Simulator twin;
    twin.SetClockOrigin(now_);
    std::istringstream in("D5 = walk 400 to 600 step 50 every 10ms seed 3\n");
    twin.MemoryOf(1).Load(in);
    std::set<std::uint16_t> seen;
    // Out of order on purpose: going back in time starts the walk over.
    for (int at : {0, 10, 500, 20'000, 30, 20'000, 100'000}) {
        sim_.RunGenerators(now_ + std::chrono::milliseconds(at));
        twin.RunGenerators(now_ + std::chrono::milliseconds(at));
        const std::uint16_t value = Station(1).Word('D', 5);
        EXPECT_EQ(value, twin.MemoryOf(1).Word('D', 5)) << at;
        EXPECT_GE(value, 400);
        EXPECT_LE(value, 600);
        seen.insert(value);
    }
    // Midway between 400 and 600 is 500, the value at time 0.
    EXPECT_EQ(seen.count(500), 1u);  // it starts midway...
    EXPECT_GT(seen.size(), 3u);      // ...and moves
}

TEST_F(Generators, ASavedFileKeepsTheirDeclarations)
{
    Declare("size D 100\nD10 = 7\nD20 = sine 0 to 5 every 2s\ncontact C3 = toggle every 1s\n");
    // Puts a generated value into D20 and D21 before the save, so the test shows that the
    // declaration is written even when the words hold data.
    sim_.RunGenerators(now_ + 500ms);
    std::ostringstream saved;
    Station(1).Save(saved);
    // Declarations come after the values and directly before the closing "end" line.
    EXPECT_NE(saved.str().find("\nD20 = sine 0 to 5 every 2s\ncontact C3 = toggle every 1s\nend\n"), std::string::npos)
        << saved.str();
    Memory loaded;
    std::istringstream back(saved.str());
    loaded.Load(back);
    EXPECT_EQ(loaded.Generators(), Station(1).Generators());
    std::ostringstream again;
    loaded.Save(again);
    EXPECT_EQ(again.str(), saved.str());
}

TEST_F(Generators, MustFitTheirAreaAndLeaveWhenItShrinks)
{
    Memory memory(100);
    // A sine is a float of two words. With 100 words the last index is 99, so D98 is the highest
    // address that fits.
    EXPECT_THROW(memory.AddGenerator(ParseGenerator("D99 = sine every 1s")), std::out_of_range);  // needs D100 too
    memory.AddGenerator(ParseGenerator("D98 = sine every 1s"));
    memory.AddGenerator(ParseGenerator("D10 = counter every 1s"));
    memory.AddGenerator(ParseGenerator("D10 = ramp 0 to 5 every 1s"));  // replaces the counter
    // Two, not three: a declaration for an address that already has one takes its place.
    ASSERT_EQ(memory.Generators().size(), 2u);
    EXPECT_EQ(memory.Generators()[1].kind, cnetsim::GeneratorKind::Ramp);
    // The area now ends at D98, so the sine at D98 loses its second word and is removed, while the
    // ramp at D10 stays.
    memory.Resize('D', 99);
    EXPECT_EQ(memory.Generators().size(), 1u);
    // ParseGenerator already refuses a zero period, so the field is cleared by hand to reach the
    // check in AddGenerator.
    Generator broken = ParseGenerator("D1 = counter every 1s");
    broken.period = 0ms;
    EXPECT_THROW(memory.AddGenerator(broken), std::invalid_argument);
    std::istringstream in("D99 = counter every 1s\n");
    // D99 no longer exists. From a file this is a std::runtime_error, unlike the std::out_of_range
    // that AddGenerator throws for the same kind of misfit.
    EXPECT_THROW(memory.Load(in), std::runtime_error);
}

}  // namespace
}  // namespace simtest
