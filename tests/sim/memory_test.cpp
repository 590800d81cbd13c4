// PLC memory: areas, bits and contacts, sizes, and the memory file.

#include <sstream>

#include "sim_fixture.h"

namespace simtest {
namespace {

using cnetsim::Memory;

// Reads and writes a Memory directly, through protocol requests, and through its text form. A word
// and its bits are two views of the same storage, while the contacts of T and C are stored apart
// under the same numbers. Addresses are checked against the current size of their area, which
// Resize or a "size" line can change. The file tests load a hand-written scenario, save it, and
// load the result into a memory of another size.
TEST(Memory, BitsLieInWordsAndContactsBesideThem)
{
    Memory memory;
    memory.SetBit('M', 2, 5, true);
    memory.SetBit('M', 2, 15, true);
    // Bit 0 is the lowest: bit 5 gives 0x0020 and bit 15 gives 0x8000, together 0x8020.
    EXPECT_EQ(memory.Word('M', 2), 0x8020);
    memory.SetBit('M', 2, 5, false);
    EXPECT_EQ(memory.Word('M', 2), 0x8000);
    EXPECT_TRUE(memory.Bit('M', 2, 15));
    memory.SetContact('T', 7, true);
    memory.SetWord('T', 8, 0xFFFF);
    // Checked both ways: setting contact 7 leaves word 7 at zero, and filling word 8 leaves
    // contact 8 off.
    EXPECT_EQ(memory.Word('T', 7), 0);
    EXPECT_FALSE(memory.Contact('T', 8));
    EXPECT_TRUE(memory.Contact('T', 7));
    EXPECT_FALSE(memory.Contact('C', 7));
}

TEST(Memory, AccessOutsideTheAreasThrows)
{
    // 1000 words are numbered 0 to 999. Besides bad numbers, the calls below try an area that does
    // not exist (R), bits in an area without them (D), bit 16 of a 16-bit word, and contacts
    // outside T and C.
    Memory memory(1000);
    EXPECT_THROW(memory.Word('D', 1000), std::out_of_range);
    EXPECT_THROW(memory.SetWord('R', 0, 1), std::out_of_range);
    EXPECT_THROW(memory.Bit('D', 0, 0), std::out_of_range);
    EXPECT_THROW(memory.Bit('M', 0, 16), std::out_of_range);
    EXPECT_THROW(memory.SetBit('M', 1000, 0, true), std::out_of_range);
    EXPECT_THROW(memory.Contact('M', 0), std::out_of_range);
    EXPECT_THROW(memory.SetContact('C', 1000, true), std::out_of_range);
    EXPECT_EQ(memory.Size('R'), 0u);
    EXPECT_NO_THROW(memory.Word('D', 999));
}

TEST(Memory, ResizeKeepsWhatFits)
{
    Memory memory(10);
    memory.SetWord('C', 3, 7);
    memory.SetContact('C', 3, true);
    memory.Resize('C', 4);
    EXPECT_THROW(memory.Word('C', 4), std::out_of_range);
    // Growing again keeps index 3, which survived the cut to four words, and fills the new words
    // with zero.
    memory.Resize('C', 20);
    EXPECT_EQ(memory.Word('C', 3), 7);
    EXPECT_TRUE(memory.Contact('C', 3));
    EXPECT_EQ(memory.Word('C', 19), 0);
}

TEST(Memory, IsAValueNotAShare)
{
    Memory original;
    Memory copy = original;
    // A write to the copy must not reach the original.
    copy.SetWord('D', 1, 1);
    EXPECT_EQ(original.Word('D', 1), 0);
}

using AreaSizes = SimulatorTest;

TEST_F(AreaSizes, AnAreaResizedToNothingIsOneThePlcLacks)
{
    Station(1).Resize('K', 0);
    Station(1).Resize('D', 200);
    // A missing area and an address past the end have different error codes: 1132 for K with no
    // words, 7132 for a read of D199 and D200 when D ends at D199.
    EXPECT_EQ(Ask("<ENQ>01RSB06%KW00001<EOT>"), "<NAK>01RSB1132<ETX>");
    EXPECT_EQ(Ask("<ENQ>01RSB06%DW19902<EOT>"), "<NAK>01RSB7132<ETX>");
    EXPECT_EQ(Ask("<ENQ>01RSB06%DW19801<EOT>"), "<ACK>01RSB01020000<ETX>");
}

// Mixes the accepted spellings: lowercase letters, missing spaces, comments after a value, and
// bits as a hexadecimal digit (M2.F is 15) or in decimal (M3.10 is ten). Several values on a line
// fill consecutive addresses, so "contact T5 = 1 0 1" sets T5 and T7 and clears T6.
const char *const kScenario = R"(# a hand-written scenario
size D 2000          # D0 to D1999
size K 0             # this CPU has no K
D100 = 0x1234 0x5678 42
m2.5 = 1
M2.F = 1
M3.10=1
T5 = 300
contact T5 = 1 0 1
contact c0 = 1
)";

TEST(MemoryFile, LoadsWordsBitsContactsAndSizes)
{
    Memory memory;
    std::istringstream in(kScenario);
    memory.Load(in);
    EXPECT_EQ(memory.Size('D'), 2000u);
    EXPECT_EQ(memory.Size('K'), 0u);
    EXPECT_EQ(memory.Size('M'), Memory::kDefaultWords);
    EXPECT_EQ(memory.Word('D', 100), 0x1234);
    EXPECT_EQ(memory.Word('D', 101), 0x5678);
    EXPECT_EQ(memory.Word('D', 102), 42);
    EXPECT_EQ(memory.Word('M', 2), 0x8020);
    // Bit 10 alone is 0x0400.
    EXPECT_EQ(memory.Word('M', 3), 0x0400);
    EXPECT_EQ(memory.Word('T', 5), 300);
    EXPECT_TRUE(memory.Contact('T', 5));
    EXPECT_FALSE(memory.Contact('T', 6));
    EXPECT_TRUE(memory.Contact('T', 7));
    EXPECT_TRUE(memory.Contact('C', 0));
}

TEST(MemoryFile, WhatIsSavedLoadsBackTheSame)
{
    Memory memory(5000);
    std::istringstream in(kScenario);
    memory.Load(in);
    // Fills S up to its last word, 4999, so that a save which stops one short would be noticed.
    for (std::uint32_t i = 0; i < 20; ++i) memory.SetWord('S', 4980 + i, static_cast<std::uint16_t>(i * 0x0101));
    for (std::uint32_t i = 0; i < 40; ++i) memory.SetContact('C', 100 + i, true);
    std::ostringstream saved;
    memory.Save(saved);

    // Starts with only 7 words, so the load can succeed only if the sizes in the file are applied
    // before the values.
    Memory loaded(7);
    std::istringstream back(saved.str());
    loaded.Load(back);
    std::ostringstream again;
    loaded.Save(again);
    EXPECT_EQ(again.str(), saved.str());
    EXPECT_EQ(loaded.Word('S', 4999), 19 * 0x0101);
    EXPECT_TRUE(loaded.Contact('C', 139));
}

TEST(MemoryFile, ABadLineIsNamedByItsNumber)
{
    const char *bad[] = {
        "D100 = 0x10000",  "X5 = 1",      "D100",          "D100 =",        "M2.16 = 1",    "D2.5 = 1",
        "contact D5 = 1",  "D99999 = 1 2", "size D -1",     "M2.5 = 2",      "contact T1 = 2", "size Q 5",
        "D1x = 5",         "D = 5",       "M2.5 = 1 1",    "= 5",           "contact",
    };
    for (const char *line : bad) {
        Memory memory;
        std::istringstream in(std::string("# first\nD0 = 1\n") + line + "\n");
        try {
            memory.Load(in);
            // Reached only when Load accepts the bad line. The test then goes on to the next case.
            ADD_FAILURE() << "loaded: " << line;
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(std::string(error.what()).rfind("line 3: ", 0), 0u) << line << " -> " << error.what();
        }
    }
}

}  // namespace
}  // namespace simtest
