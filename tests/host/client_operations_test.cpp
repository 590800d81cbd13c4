// Every kind of operation against the simulator in the same process:
// values land where they should, come back as written, and requests larger
// than one driver operation (or one PLC frame) are split and put back
// together by address.

#include <algorithm>

#include "host/errors.h"
#include "sim_client_fixture.h"

namespace {

using cnethost::InvalidRequestError;
using hosttest::SimClientTest;

// The Cnet area behind each host letter.
char AreaOf(char letter)
{
    // Lower-case c and t share an area letter with C and T: the tests check the former through
    // Word and the latter through Contact.
    switch (letter) {
    case 'R': return 'S';
    case 'c': return 'C';
    case 't': return 'T';
    case 'H': return 'F';
    case 'Y': return 'P';
    default: return letter;
    }
}

// The product is worked out in 64 bits and cut to the low 16. Pattern(0) is 0x9E37, and
// neighbouring addresses get different values, so data put back in the wrong place shows up.
uint16_t Pattern(int64_t i) { return static_cast<uint16_t>(0x9E37 * (i + 1) ^ (i >> 3)); }

// The command is matched as text anywhere in the frame, such as rSB for a block read with a block
// check.
size_t CountFrames(const std::vector<std::string> &sent, const std::string &command)
{
    return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), [&](const std::string &frame) {
        return frame.find(command) != std::string::npos;
    }));
}

using OperationsTest = SimClientTest;

TEST_F(OperationsTest, WordsWrittenAreInMemoryAndReadBack)
{
    for (const char letter : {'D', 'R', 'c', 't'}) {
        // All ones, zero and a set top bit would expose a sign or width mistake on the way
        // through.
        const std::vector<uint16_t> words{0x1234, 0xFFFF, 0, 0x8001};
        client->WriteWords(letter, 500, words);
        for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(Memory().Word(AreaOf(letter), 500 + i), words[i]) << letter;
        const cnethost::WordRun run = client->ReadWords(letter, 500, 4);
        EXPECT_EQ(run.first, 500);
        EXPECT_EQ(run.words, words) << letter;
    }
}

TEST_F(OperationsTest, LongWordRequestsAreSplitWithinTheLimits)
{
    struct Case {
        char letter;
        int32_t first;
        int32_t count;
        const char *readCommand;
        size_t readFrames;   // D: block reads of 16 words a frame; others: at most 60 words a frame
        const char *writeCommand;
        size_t writeFrames;  // D: block writes of 16 words a frame; others: at most 32 words a frame
    };
    // Counts round up: 1000 words at 16 a frame take 63 frames, and 200 words take 4 at 60 a frame
    // or 7 at 32. The run from t99900 ends exactly on 99999.
    for (const Case &c : {Case{'D', 50, 1000, "rSB", 63, "wSB", 63}, Case{'D', 0, 2000, "rSB", 125, "wSB", 125},
                          Case{'R', 7, 200, "rSB", 4, "wSB", 7}, Case{'t', 99900, 100, "rSB", 2, "wSB", 4}}) {
        std::vector<uint16_t> words(static_cast<size_t>(c.count));
        // The value follows the address, not the position in the request, so a part written at the
        // wrong offset is noticed.
        for (size_t i = 0; i < words.size(); ++i) words[i] = Pattern(static_cast<int64_t>(i) + c.first);
        sent.clear();
        client->WriteWords(c.letter, c.first, words);
        EXPECT_EQ(CountFrames(sent, c.writeCommand), c.writeFrames) << c.letter << c.first;
        for (size_t i = 0; i < words.size(); ++i) {
            ASSERT_EQ(Memory().Word(AreaOf(c.letter), c.first + static_cast<uint32_t>(i)), words[i]) << c.letter << i;
        }
        // Forgets the write frames, leaving only those of the read to be counted.
        sent.clear();
        const cnethost::WordRun run = client->ReadWords(c.letter, c.first, c.count);
        EXPECT_EQ(CountFrames(sent, c.readCommand), c.readFrames) << c.letter << c.first;
        EXPECT_EQ(run.words, words) << c.letter << c.first;
    }
}

TEST_F(OperationsTest, BitAreasReadWholeWordsAndShowEveryBitWithItsAddress)
{
    struct Case {
        char letter;
        int32_t first;
        int32_t count;
        int32_t firstShown;
        size_t bitsShown;
        size_t frames;
    };
    // The run is widened to whole words of 16 bits. M37 to M39 lie in word 2, so bits 32 to 47 are
    // shown; sixteen bits from M37 reach word 3 and show 32. Y5 to Y2004 touch words 0 to 125,
    // which is 2016 bits, and 126 words at 60 a frame need 3 frames.
    for (const Case &c : {Case{'M', 37, 3, 32, 16, 1}, Case{'M', 37, 16, 32, 32, 1}, Case{'K', 15, 1, 0, 16, 1},
                          Case{'H', 256, 128, 256, 128, 1}, Case{'L', 0, 16, 0, 16, 1},
                          Case{'Y', 5, 2000, 0, 2016, 3}}) {
        for (uint32_t w = 0; w < 200; ++w) Memory().SetWord(AreaOf(c.letter), w, Pattern(w));
        sent.clear();
        const cnethost::BitRun run = client->ReadBits(c.letter, c.first, c.count);
        EXPECT_EQ(run.first, c.firstShown) << c.letter << c.first;
        ASSERT_EQ(run.bits.size(), c.bitsShown) << c.letter << c.first;
        EXPECT_EQ(sent.size(), c.frames) << c.letter << c.first;
        for (size_t i = 0; i < run.bits.size(); ++i) {
            const uint32_t bit = static_cast<uint32_t>(run.first) + static_cast<uint32_t>(i);
            // Bit 37 is bit 5 of word 2, counted from the lowest bit.
            ASSERT_EQ(run.bits[i], (Pattern(bit / 16) >> (bit % 16)) & 1) << c.letter << bit;
        }
    }
}

TEST_F(OperationsTest, ContactsReadEightToAFrame)
{
    struct Case {
        char letter;
        int32_t first;
        int32_t count;
        // Usually the contact asked for, as no word boundary applies. Near the end of the area the
        // start moves back: T9999 is read as 9992 to 9999, so that all eight contacts exist.
        int32_t firstShown;
        size_t contactsShown;
    };
    // 900 contacts take 113 frames: more than one driver operation holds.
    for (const Case &c : {Case{'T', 5, 16, 5, 16}, Case{'C', 0, 1, 0, 8}, Case{'C', 100, 900, 100, 904},
                          Case{'T', 9999, 1, 9992, 8}}) {
        // The lowest bit of Pattern alternates, and flips its phase every eight contacts, so
        // groups of eight swapped with their neighbours do not look right.
        for (uint32_t n = 0; n < 10000; ++n) Memory().SetContact(c.letter, n, Pattern(n) & 1);
        sent.clear();
        const cnethost::BitRun run = client->ReadBits(c.letter, c.first, c.count);
        EXPECT_EQ(run.first, c.firstShown) << c.letter << c.first;
        ASSERT_EQ(run.bits.size(), c.contactsShown) << c.letter << c.first;
        // Each frame brings eight contacts, so 900 asked for become 113 frames and 904 shown.
        EXPECT_EQ(sent.size(), c.contactsShown / 8) << c.letter << c.first;
        for (size_t i = 0; i < run.bits.size(); ++i) {
            const uint32_t n = static_cast<uint32_t>(run.first) + static_cast<uint32_t>(i);
            ASSERT_EQ(run.bits[i], Pattern(n) & 1) << c.letter << n;
        }
    }
}

TEST_F(OperationsTest, OneBitIsSetAndClearedAndReadBack)
{
    for (const char letter : {'M', 'K', 'L', 'Y'}) {
        client->WriteBit(letter, 37, true);
        // Address 37 is word 2, bit 5, since 37 = 2 * 16 + 5.
        EXPECT_TRUE(Memory().Bit(AreaOf(letter), 2, 5)) << letter;
        // The read starts at bit 32, the beginning of the word, which puts bit 37 at index 5.
        EXPECT_EQ(client->ReadBits(letter, 37, 1).bits[5], 1) << letter;
        client->WriteBit(letter, 37, false);
        EXPECT_FALSE(Memory().Bit(AreaOf(letter), 2, 5)) << letter;
    }
    for (const char letter : {'T', 'C'}) {
        client->WriteBit(letter, 12, true);
        EXPECT_TRUE(Memory().Contact(letter, 12)) << letter;
        // Contacts are not aligned to words, so the one asked for comes first.
        EXPECT_EQ(client->ReadBits(letter, 12, 1).bits[0], 1) << letter;
    }
}

TEST_F(OperationsTest, RequestsNoFrameCanCarryAreRefusedBeforeAnythingIsSent)
{
    EXPECT_THROW(client->WriteBit('H', 3, true), InvalidRequestError);   // the driver writes no H bit
    EXPECT_THROW(client->WriteBit('D', 3, true), InvalidRequestError);
    EXPECT_THROW(client->ReadWords('M', 0, 1), InvalidRequestError);
    EXPECT_THROW(client->ReadBits('D', 0, 1), InvalidRequestError);
    // The first word is the last valid one; the second would be D100000.
    EXPECT_THROW(client->ReadWords('D', 99999, 2), InvalidRequestError);
    EXPECT_THROW(client->ReadWords('R', 0, 0), InvalidRequestError);
    const std::vector<uint16_t> one{1};
    EXPECT_THROW(client->WriteWords('M', 0, one), InvalidRequestError);
    // One check covers every refusal above, because sent is not cleared between them.
    EXPECT_TRUE(sent.empty());
}

TEST(DriverTest, AMissingLibraryIsALoadError)
{
    // The error comes from the constructor, so no Driver object exists without its library.
    EXPECT_THROW(cnethost::Driver("/nonexistent/libcnetdrv.so"), cnethost::DriverLoadError);
}

}  // namespace
