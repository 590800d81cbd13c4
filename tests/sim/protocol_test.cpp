// The PLC's answers to well-formed and faulty requests: the protocol
// note's worked examples, one case for each negative-reply code, the
// driver's own frames, the data types, case and BCC, and several stations.

#include <cstdio>

#include "sim_fixture.h"

namespace simtest {
namespace {

using cnetsim::Options;

// Zero or fewer times gives an empty string.
std::string Repeat(const std::string &text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

class WorkedExamples : public SimulatorTest {
protected:
    // The base class is built first with the three stations, so their memories exist when the body
    // fills them.
    WorkedExamples() : SimulatorTest(Options{{0x20, 0x01, 0x10}})
    {
        Station(0x20).SetWord('M', 100, 0xA9F3);
        Station(0x01).SetWord('M', 20, 0x1234);
        Station(0x01).SetWord('P', 1, 0x5678);
    }
};

// A block starts with the length of its name in two hex digits: 06%MW020 is a name of six
// characters. In the fourth case the reply gives 02 blocks, each with a byte count of 02 and its
// word: 1234, then 5678. The writes are checked in memory after the loop, since an acknowledgement
// alone doesn't show where the data went.
TEST_F(WorkedExamples, ComeOutExactly)
{
    const struct {
        const char *request, *reply;
    } cases[] = {
        {"<ENQ>20RSS0106%MW100<EOT>", "<ACK>20RSS0102A9F3<ETX>"},
        {"<ENQ>20RSS0106%QW100<EOT>", "<NAK>20RSS1132<ETX>"},
        {"<ENQ>20rSS0106%MW100<EOT>A4", "<ACK>20rSS0102A9F3<ETX>39"},
        {"<ENQ>01RSS0206%MW02006%PW001<EOT>", "<ACK>01RSS02021234025678<ETX>"},
        {"<ENQ>10WSB06%MW1000211112222<EOT>", "<ACK>10WSB<ETX>"},
        {"<ENQ>01WSS0106%MW23000FF<EOT>", "<ACK>01WSS<ETX>"},
    };
    for (const auto &c : cases) EXPECT_EQ(Ask(c.request), c.reply) << c.request;
    EXPECT_EQ(Station(0x10).Word('M', 100), 0x1111);
    EXPECT_EQ(Station(0x10).Word('M', 101), 0x2222);
    EXPECT_EQ(Station(0x01).Word('M', 230), 0x00FF);
}

using NegativeReplies = SimulatorTest;

// Counts are hexadecimal: 11 is 17 blocks, 3D is 61 words, 79 is 121 bytes and 1F is 31 double
// words (124 bytes), the last three just over the limit of 120 bytes. The last address is 99999,
// so two words from there fail, as does A0000, where A counts as ten in the ten-thousands place.
// The character / comes just before 0, so it stands for -1.
TEST_F(NegativeReplies, EveryCodeOfTheTable)
{
    const struct {
        const char *what;
        std::string request;
        const char *code;
    } cases[] = {
        {"17 blocks", "<ENQ>01RSS11" + Repeat("06%MW100", 17) + "<EOT>", "0003"},
        {"no block", "<ENQ>01RSS00<EOT>", "0003"},
        {"name of 17", "<ENQ>01RSS0111%MW00000000000001<EOT>", "0004"},
        {"no %", "<ENQ>01RSS0106MW1000<EOT>", "0007"},
        {"type Z", "<ENQ>01RSS0106%MZ100<EOT>", "0007"},
        {"bits in a run", "<ENQ>01RSB06%MX10001<EOT>", "0007"},
        {"bit of D", "<ENQ>01RSS0106%DX100<EOT>", "0007"},
        {"name past the frame", "<ENQ>01RSS0109%MW100<EOT>", "0007"},
        {"data past the frame", "<ENQ>01WSB06%DW10002ABCD<EOT>", "0007"},
        {"unknown type", "<ENQ>01RSC0106%MW100<EOT>", "0007"},
        {"bit value 02", "<ENQ>01WSS0107%MX100002<EOT>", "0011"},
        {"area R", "<ENQ>01RSB06%RW10001<EOT>", "1132"},
        {"61 words", "<ENQ>01RSB06%DW1003D<EOT>", "1232"},
        {"121 bytes", "<ENQ>01RSB06%DB10079<EOT>", "1232"},
        {"31 double words", "<ENQ>01RSB06%DD1001F<EOT>", "1232"},
        {"a character more", "<ENQ>01RSB06%DW10001X<EOT>", "1234"},
        {"W then B", "<ENQ>01RSS0206%MW10006%MB100<EOT>", "1332"},
        {"data 1G34", "<ENQ>01WSB06%DW100011G34<EOT>", "1432"},
        {"count G1", "<ENQ>01RSB06%DW100G1<EOT>", "1432"},
        {"past the last word", "<ENQ>01RSB08%DW9999902<EOT>", "7132"},
        {"first digit A (100000)", "<ENQ>01RSB08%DWA000001<EOT>", "7132"},
        {"negative address", "<ENQ>01RSB08%DW////101<EOT>", "7132"},
        {"contact 100000", "<ENQ>01RSS0109%TX100000<EOT>", "7132"},
        {"bit digit G", "<ENQ>01WSS0109%MX00002G01<EOT>", "7132"},
    };
    for (const auto &c : cases) {
        // The text "<ENQ>" takes the first five characters, so the next five are, for example,
        // 01RSS. A refusal repeats them before its code.
        const std::string echo = c.request.substr(5, 5);  // station and command
        EXPECT_EQ(Ask(c.request), "<NAK>" + echo + c.code + "<ETX>") << c.what;
    }
}

// The first two requests start with a valid block for MW10 and fail on the second: one address is
// too high, the other block has a different type. The third starts at D99999, which exists, and
// runs one word past it. The zeros afterwards show that the whole request is checked before any of
// it is stored.
TEST_F(NegativeReplies, ARefusedWriteChangesNothing)
{
    EXPECT_EQ(Ask("<ENQ>01WSS02" "05%MW10" "1234" "09%MW100000" "5678<EOT>"), "<NAK>01WSS7132<ETX>");
    EXPECT_EQ(Ask("<ENQ>01WSS02" "05%MW10" "1234" "05%MB20" "56<EOT>"), "<NAK>01WSS1332<ETX>");
    EXPECT_EQ(Ask("<ENQ>01WSB08%DW9999902" "11112222<EOT>"), "<NAK>01WSB7132<ETX>");
    EXPECT_EQ(Station(1).Word('M', 10), 0);
    EXPECT_EQ(Station(1).Word('D', 99999), 0);
}

class DriverFrames : public SimulatorTest {
protected:
    DriverFrames() : SimulatorTest(Options{{0x01, 0x1F}}) {}
};

// Ten words are 0A in the request and 14 (20 bytes) in the reply. ACK, station and command, block
// count and byte count take 1 + 5 + 2 + 2 = 10 bytes, then come 40 digits and ETX: 51 in all.
TEST_F(DriverFrames, WordReadAnswers4nPlus11BytesWithTheDataAtOffset10)
{
    std::string words;
    for (std::uint16_t i = 0; i < 10; ++i) {
        Station(1).SetWord('D', 100 + i, static_cast<std::uint16_t>(0xA000 + i));
        words += "A00" + std::to_string(i);
    }
    const Bytes reply = Frame(Ask("<ENQ>01RSB08%DW001000A<EOT>"));
    ASSERT_EQ(reply.size(), 51u);
    // The literal is split because a hex escape takes in all the hex digits that follow it: joined
    // up, the 01 would become part of \x06.
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 10), "\x06" "01RSB0114");
    EXPECT_EQ(std::string(reply.begin() + 10, reply.end() - 1), words);
    EXPECT_EQ(reply.back(), 0x03);
}

// The header is 8 bytes (ACK, 01RSS, 08) and each contact adds four: a byte count of 01 and a
// value of two digits. The digit that changes is the last of the four, so contact j is at 8 + 3 +
// 4j, and the total is 8 + 32 + 1 = 41.
TEST_F(DriverFrames, ContactReadAnswers41BytesOneStridePerContact)
{
    for (std::uint32_t contact : {5, 7, 12}) Station(1).SetContact('T', contact, true);
    Station(1).SetWord('T', 6, 0xFFFF);  // the current value is not the contact
    std::string blocks;
    // The padding keeps four digits on both sides of 10, so the name length stays 07.
    for (int contact = 5; contact <= 12; ++contact) blocks += "07%TX" + std::string(contact < 10 ? "000" : "00") + std::to_string(contact);
    const std::string reply = Ask("<ENQ>01RSS08" + blocks + "<EOT>");
    EXPECT_EQ(reply, "<ACK>01RSS08" "0101" "0100" "0101" "0100" "0100" "0100" "0100" "0101" "<ETX>");
    const Bytes bytes = Frame(reply);
    ASSERT_EQ(bytes.size(), 41u);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(bytes[11 + 4 * j], "10100001"[j]) << "stride " << j;
}

// For M and K the last character is a hex bit and the digits before it are the word: 00001F is
// word 1, bit 15, and clearing it turns FFFF into 7FFF. For T and C all six digits are the number,
// so 000012 is contact 12. Setting a contact leaves the current value alone.
TEST_F(DriverFrames, BitWritesNameAWordAndAHexBitOrAContact)
{
    EXPECT_EQ(Ask("<ENQ>01WSS0109%MX00002501<EOT>"), "<ACK>01WSS<ETX>");
    EXPECT_EQ(Station(1).Word('M', 2), 0x0020);
    Station(1).SetWord('M', 1, 0xFFFF);
    EXPECT_EQ(Ask("<ENQ>01WSS0109%MX00001F00<EOT>"), "<ACK>01WSS<ETX>");
    EXPECT_EQ(Station(1).Word('M', 1), 0x7FFF);
    EXPECT_EQ(Ask("<ENQ>01WSS0109%KX06250001<EOT>"), "<ACK>01WSS<ETX>");
    EXPECT_TRUE(Station(1).Bit('K', 6250, 0));
    EXPECT_EQ(Ask("<ENQ>01WSS0109%TX00001201<EOT>"), "<ACK>01WSS<ETX>");
    EXPECT_TRUE(Station(1).Contact('T', 12));
    EXPECT_EQ(Station(1).Word('T', 12), 0);
    // The contact starts out set, so that the write of 00 has something to clear.
    Station(0x1F).SetContact('C', 5, true);
    EXPECT_EQ(Ask("<ENQ>1FWSS0109%CX00000500<EOT>"), "<ACK>1FWSS<ETX>");
    EXPECT_FALSE(Station(0x1F).Contact('C', 5));
}

// %DW00010 with count 02 fills D10 and D11 in the order of the data. Station 02 isn't served, so
// the same write gets silence there and an acknowledgement from 1F. Writing the current value of
// T1234 doesn't set its contact.
TEST_F(DriverFrames, WordWritesAnswerSevenBytes)
{
    EXPECT_EQ(Ask("<ENQ>01WSB08%DW00010021234ABCD<EOT>"), "<ACK>01WSB<ETX>");
    EXPECT_EQ(Station(1).Word('D', 10), 0x1234);
    EXPECT_EQ(Station(1).Word('D', 11), 0xABCD);
    EXPECT_EQ(Ask("<ENQ>02WSB08%TW0123401000F<EOT>"), "");
    EXPECT_EQ(Ask("<ENQ>1FWSB08%TW0123401000F<EOT>"), "<ACK>1FWSB<ETX>");
    EXPECT_EQ(Station(0x1F).Word('T', 1234), 0x000F);
    EXPECT_FALSE(Station(0x1F).Contact('T', 1234));
}

// A count of zero is accepted and gives one block of zero bytes, unlike an RSS request with zero
// blocks, which is refused with 0003.
TEST_F(DriverFrames, AReadOfNoWordsAnswersNoData)
{
    EXPECT_EQ(Ask("<ENQ>01RSB08%SW0005000<EOT>"), "<ACK>01RSB0100<ETX>");
}

class DataTypes : public SimulatorTest {
protected:
    DataTypes()
    {
        const std::uint16_t words[] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
        for (std::uint32_t i = 0; i < 4; ++i) Station(1).SetWord('M', i, words[i]);
    }
};

// Byte 2n is the low half of word n and byte 2n+1 the high half, so MB0 is 34 and MB1 is 12.
// Double word n covers words 2n and 2n+1 and is sent high word first: MD0 is 5678 1234. The limits
// follow from 100000 words: MD49999 is the last double word, and two bytes from MB199999 run one
// past the end. In %MX1C the C is bit 12 of word 1.
TEST_F(DataTypes, BytesDoubleAndLongWordsAreLaidOverTheWords)
{
    const struct {
        const char *request, *reply;
    } cases[] = {
        {"<ENQ>01RSS0204%MB004%MB1<EOT>", "<ACK>01RSS0201340112<ETX>"},
        {"<ENQ>01RSS0104%MD0<EOT>", "<ACK>01RSS010456781234<ETX>"},
        {"<ENQ>01RSS0104%MD1<EOT>", "<ACK>01RSS0104DEF09ABC<ETX>"},
        {"<ENQ>01RSS0104%ML0<EOT>", "<ACK>01RSS0108DEF09ABC56781234<ETX>"},
        {"<ENQ>01RSB04%MB003<EOT>", "<ACK>01RSB0103341278<ETX>"},
        {"<ENQ>01RSB04%MD002<EOT>", "<ACK>01RSB010856781234DEF09ABC<ETX>"},
        {"<ENQ>01RSS0304%MX405%MX1C04%MX0<EOT>", "<ACK>01RSS03010101010100<ETX>"},
        {"<ENQ>01RSS0108%MD49999<EOT>", "<ACK>01RSS010400000000<ETX>"},
        {"<ENQ>01RSS0108%MD50000<EOT>", "<NAK>01RSS7132<ETX>"},
        {"<ENQ>01RSB09%MB19999902<EOT>", "<NAK>01RSB7132<ETX>"},
    };
    for (const auto &c : cases) EXPECT_EQ(Ask(c.request), c.reply) << c.request;
}

// Two bytes from MB1 straddle two words: AA becomes the high half of M0 (1234 to AA34) and BB the
// low half of M1 (5678 to 56BB), with the other halves kept. The long word is stored lowest word
// first, so D0 to D3 are 0708, 0506, 0304 and 0102, each 0x0202 less than the one before.
TEST_F(DataTypes, WritesOfEachTypeLandInTheirWords)
{
    EXPECT_EQ(Ask("<ENQ>01WSB04%MB102AABB<EOT>"), "<ACK>01WSB<ETX>");
    EXPECT_EQ(Station(1).Word('M', 0), 0xAA34);
    EXPECT_EQ(Station(1).Word('M', 1), 0x56BB);
    EXPECT_EQ(Ask("<ENQ>01WSS0104%MD111223344<EOT>"), "<ACK>01WSS<ETX>");
    EXPECT_EQ(Station(1).Word('M', 2), 0x3344);
    EXPECT_EQ(Station(1).Word('M', 3), 0x1122);
    EXPECT_EQ(Ask("<ENQ>01WSB04%DL0010102030405060708<EOT>"), "<ACK>01WSB<ETX>");
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Station(1).Word('D', i), 0x0708 - 0x0202 * i) << "D" << i;
}

using NamesAndCase = SimulatorTest;

// The first name is 16 characters long, length 10 in hex, and still means D100. A name without
// digits is refused with 0007, but %Q gets 1132 although its type is missing too: the area is
// judged first.
TEST_F(NamesAndCase, NamesOfAnyLengthWithLeadingZeros)
{
    Station(1).SetWord('D', 100, 0x0BAD);
    const struct {
        const char *request, *reply;
    } cases[] = {
        {"<ENQ>01RSS0110%DW0000000000100<EOT>", "<ACK>01RSS01020BAD<ETX>"},
        {"<ENQ>01RSS0104%DW0<EOT>", "<ACK>01RSS01020000<ETX>"},
        {"<ENQ>01RSS0101%<EOT>", "<NAK>01RSS0007<ETX>"},
        {"<ENQ>01RSS0103%DW<EOT>", "<NAK>01RSS0007<ETX>"},
        {"<ENQ>01RSS0102%Q<EOT>", "<NAK>01RSS1132<ETX>"},
    };
    for (const auto &c : cases) EXPECT_EQ(Ask(c.request), c.reply) << c.request;
}

// The first letter of the command decides on the BCC and keeps its case in the reply; the other
// letters come back in upper case, so wss is answered as wSS. Refusals carry a BCC as well.
TEST_F(NamesAndCase, LowerCaseCommandsCarryABccBothWays)
{
    Station(1).SetWord('D', 100, 0x00AB);
    EXPECT_EQ(Ask(WithBcc("<ENQ>01rSB08%dw0010001<EOT>")), WithBcc("<ACK>01rSB010200AB<ETX>"));
    EXPECT_EQ(Ask(WithBcc("<ENQ>01wss0106%mw100beef<EOT>")), WithBcc("<ACK>01wSS<ETX>"));
    EXPECT_EQ(Station(1).Word('M', 100), 0xBEEF);
    EXPECT_EQ(Ask(WithBcc("<ENQ>01rSS0106%MW100<EOT>")), WithBcc("<ACK>01rSS0102BEEF<ETX>"));
    EXPECT_EQ(Ask(WithBcc("<ENQ>01rSB06%RW10001<EOT>")), WithBcc("<NAK>01rSB1132<ETX>"));
}

TEST_F(NamesAndCase, ABadOrMissingBccGetsNoReply)
{
    EXPECT_EQ(Ask("<ENQ>20rSS0106%MW100<EOT>A5"), "");
    EXPECT_EQ(Ask("<ENQ>01rSB08%DW0010001<EOT>"), "");  // the BCC never comes...
    EXPECT_EQ(Ask("<ENQ>01RSB08%DW0010001<EOT>"), "<ACK>01RSB01020000<ETX>");  // ...and the next ENQ ends the wait
}

TEST_F(NamesAndCase, StationDigitsInLowerCaseAreEchoedInUpperCase)
{
    // Assigning a new simulator replaces the stations and the memory of the one the fixture made.
    sim_ = cnetsim::Simulator(Options{{0xAB}});
    EXPECT_EQ(Ask("<ENQ>abRSB08%DW0010001<EOT>"), "<ACK>ABRSB01020000<ETX>");
}

class Stations : public SimulatorTest {
protected:
    Stations() : SimulatorTest(Options{{1, 2, 5}}) {}
};

// Silence means the station isn't served, while a served station with untouched memory answers
// 0000, as 05 does. Reading 05 and 02 after the write shows that BEEF reached station 2 alone.
// MemoryOf throws for an unknown station instead of creating it.
TEST_F(Stations, EachHasItsOwnMemoryAndOthersAreSilent)
{
    EXPECT_EQ(Ask("<ENQ>02WSB06%DW10001BEEF<EOT>"), "<ACK>02WSB<ETX>");
    EXPECT_EQ(Ask("<ENQ>03WSB06%DW10001DEAD<EOT>"), "");
    EXPECT_EQ(Ask("<ENQ>00RSB06%DW10001<EOT>"), "");
    EXPECT_EQ(Ask("<ENQ>05RSB06%DW10001<EOT>"), "<ACK>05RSB01020000<ETX>");
    EXPECT_EQ(Ask("<ENQ>02RSB06%DW10001<EOT>"), "<ACK>02RSB0102BEEF<ETX>");
    EXPECT_EQ(Station(1).Word('D', 100), 0);
    EXPECT_FALSE(sim_.Serves(3));
    EXPECT_THROW(sim_.MemoryOf(3), std::out_of_range);
}

TEST_F(Stations, AnyStationUpTo255CanBeServed)
{
    // 0 and 0xFF are the two ends of what two hex digits can name.
    sim_ = cnetsim::Simulator(Options{{0, 0xFF}});
    EXPECT_EQ(Ask("<ENQ>FFRSB06%DW10001<EOT>"), "<ACK>FFRSB01020000<ETX>");
    EXPECT_EQ(Ask("<ENQ>00RSB06%DW10001<EOT>"), "<ACK>00RSB01020000<ETX>");
}

using RunLimits = SimulatorTest;

// 3C is 60 words. The write takes ENQ, 01WSB, 04, %DW0, 3C, 240 digits and EOT: 1 + 5 + 2 + 4 + 2
// + 240 + 1 = 255 bytes. A name of eight characters would make it 259.
TEST_F(RunLimits, SixtyWordsReadAndWrite)
{
    const Bytes read = Frame(Ask("<ENQ>01RSB06%DW1003C<EOT>"));
    ASSERT_EQ(read.size(), 4u * 60 + 11);
    EXPECT_EQ(std::string(read.begin() + 6, read.begin() + 10), "0178");  // 120 bytes
    // With a short name sixty words fit in a frame of at most 256 bytes.
    std::string data;
    for (int i = 0; i < 60; ++i) {
        // Four digits and the terminating null; the values stop at 003B, so nothing is cut off.
        char word[5];
        std::snprintf(word, sizeof word, "%04X", i);
        data += word;
    }
    EXPECT_EQ(Ask("<ENQ>01WSB04%DW03C" + data + "<EOT>"), "<ACK>01WSB<ETX>");
    // Word 59 is the last of the run, so its value shows that the data was stored to the end.
    EXPECT_EQ(Station(1).Word('D', 59), 59);
}

}  // namespace
}  // namespace simtest
