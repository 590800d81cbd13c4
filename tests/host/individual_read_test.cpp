// Individual reads of scattered variables: the frames named as the protocol
// names them, every value read through them the value the simulator holds,
// and a reply taken only once every block of it checks out.

#include <string>
#include <vector>

#include "host/errors.h"
#include "host/individual_read.h"
#include "sim_client_fixture.h"

namespace {

using cnethost::Address;
using cnethost::IndividualType;
using hosttest::SimClientTest;

// Builds raw frame bytes from the readable form used in the reply tables: a bracketed name becomes
// one control byte, every other character its own code. Each '<' needs a closing '>', because the
// scan goes on from the position where that was found.
std::vector<uint8_t> Bytes(const std::string &text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            const size_t end = text.find('>', i);
            const std::string name = text.substr(i, end - i + 1);
            bytes.push_back(name == "<ACK>" ? 0x06 : name == "<ETX>" ? 0x03 : name == "<ENQ>" ? 0x05 : 0x04);
            // Leaves i on the '>', so the loop's own increment lands on the first character after
            // the name.
            i = end;
        } else {
            bytes.push_back(static_cast<uint8_t>(text[i]));
        }
    }
    return bytes;
}

// After the command come the number of variables in two digits, then for each one the length of
// its name and the name itself: D100 gives 06 and %DW100. The letters of the request are not
// always those of the frame: R is named S, H is F, Y is P, and the small c and t are the word
// areas C and T.
TEST(IndividualReadFrame, NamesEachVariableInItsAreaWithoutLeadingZeros)
{
    struct Case {
        IndividualType type;
        std::vector<Address> variables;
        const char *frame;
    };
    // M40 is bit 8 of word 2, hence %MX28, and H31 is bit 15 of word 1, hence %FX1F. T and C
    // contacts are not split this way: their number stays decimal, as in %CX9999.
    const Case cases[] = {
        {IndividualType::Words, {{'D', 100}}, "<ENQ>01RSS0106%DW100<EOT>"},
        {IndividualType::Words, {{'D', 0}, {'R', 25}, {'c', 7}, {'t', 99999}},
         "<ENQ>01RSS0404%DW005%SW2504%CW708%TW99999<EOT>"},
        // A bit of a word-held area: its word in decimal, the bit in one hex digit.
        {IndividualType::Bits, {{'M', 3}, {'M', 40}, {'H', 31}, {'K', 16}, {'L', 1599999}, {'Y', 255}},
         "<ENQ>01RSS0605%MX0305%MX2805%FX1F05%KX1009%LX99999F06%PX15F<EOT>"},
        {IndividualType::Bits, {{'T', 5}, {'C', 9999}}, "<ENQ>01RSS0204%TX507%CX9999<EOT>"},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> frame = cnethost::IndividualReadFrame(1, c.type, c.variables);
        EXPECT_EQ(cnetprotocol::FrameText(frame), c.frame);
        // The size worked out beforehand must agree with the frame really built, byte for byte.
        EXPECT_EQ(cnethost::IndividualRequestBytes(c.type, c.variables), frame.size()) << c.frame;
    }
}

// A frame takes 1 to 16 variables, so both an empty list and seventeen are refused before anything
// could be sent.
TEST(IndividualReadFrame, RefusesWhatNoFrameCanName)
{
    const std::vector<Address> seventeen(17, Address{'D', 1});
    const std::vector<std::vector<Address>> refused{{}, seventeen};
    for (const auto &variables : refused) {
        EXPECT_THROW(cnethost::IndividualReadFrame(1, IndividualType::Words, variables), cnethost::InvalidRequestError);
    }
    // A letter must suit the type asked for, and numbers stop at 99999 for D words and 9999 for T
    // contacts; the two upper cases here are one past those ends.
    const std::pair<IndividualType, Address> wrong[] = {
        {IndividualType::Words, {'M', 3}},     {IndividualType::Bits, {'D', 3}},
        {IndividualType::Words, {'D', 100000}}, {IndividualType::Bits, {'T', 10000}},
        {IndividualType::Bits, {'M', -1}},     {IndividualType::Words, {'Z', 1}},
    };
    for (const auto &[type, v] : wrong) {
        const std::vector<Address> one{v};
        EXPECT_THROW(cnethost::IndividualReadFrame(1, type, one), cnethost::InvalidRequestError) << v.letter << v.number;
    }
}

TEST(IndividualReply, IsTakenOnlyWhenEveryBlockChecksOut)
{
    struct Case {
        const char *name;
        IndividualType type;
        // How many variables the request named; the block count in the reply has to equal it.
        size_t variables;
        const char *reply;
        bool taken;
    };
    // The first reply reads as station 01, command RSS, 02 blocks, then 02 bytes 1234 and 02 bytes
    // 5678. Most of the refused ones differ from a good reply in a single place. The "no ETX" case
    // has a digit where ETX belongs, so its length is right and only the end byte gives it away.
    const Case cases[] = {
        {"two words", IndividualType::Words, 2, "<ACK>01RSS02021234025678<ETX>", true},
        {"two bits", IndividualType::Bits, 2, "<ACK>01RSS0201010100<ETX>", true},
        {"lower-case command letter", IndividualType::Words, 1, "<ACK>01rSS0102A9F3<ETX>", true},
        {"other station", IndividualType::Words, 2, "<ACK>02RSS02021234025678<ETX>", false},
        {"other command", IndividualType::Words, 2, "<ACK>01RSB02021234025678<ETX>", false},
        {"block count", IndividualType::Words, 2, "<ACK>01RSS03021234025678<ETX>", false},
        {"byte count", IndividualType::Words, 2, "<ACK>01RSS02021234015678<ETX>", false},
        {"bit byte count", IndividualType::Bits, 2, "<ACK>01RSS0202010100<ETX>", false},
        {"lower-case digit", IndividualType::Words, 2, "<ACK>01RSS0202123a025678<ETX>", false},
        {"not a digit", IndividualType::Words, 2, "<ACK>01RSS0202123G025678<ETX>", false},
        {"bit not 0 or 1", IndividualType::Bits, 2, "<ACK>01RSS0201020100<ETX>", false},
        {"one block short", IndividualType::Words, 2, "<ACK>01RSS020212340256<ETX>", false},
        {"a byte more", IndividualType::Words, 2, "<ACK>01RSS020212340256780<ETX>", false},
        {"no ETX", IndividualType::Words, 2, "<ACK>01RSS020212340256780", false},
        {"NAK", IndividualType::Words, 2, "<NAK>01RSS02021234025678<ETX>", false},
    };
    for (const Case &c : cases) {
        std::string why;
        const auto values = cnethost::TakeIndividualValues(Bytes(c.reply), 1, c.type, c.variables, why);
        EXPECT_EQ(values.has_value(), c.taken) << c.name << ": " << why;
        // A reason is given exactly when the reply is refused.
        EXPECT_EQ(why.empty(), c.taken) << c.name;
    }
    std::string why;
    EXPECT_EQ(*cnethost::TakeIndividualValues(Bytes("<ACK>01RSS02021234025678<ETX>"), 1, IndividualType::Words, 2, why),
              (std::vector<uint16_t>{0x1234, 0x5678}));
}

using IndividualReadTest = SimClientTest;

TEST_F(IndividualReadTest, EveryVariableReadsAsTheSimulatorHoldsIt)
{
    // Scattered over every area, more than one frame's worth of each type.
    std::vector<Address> words, bits;
    std::vector<uint16_t> heldWords, heldBits;
    // The two arrays run in parallel: the letter a client asks with, and the simulator area at the
    // same index that holds it.
    const char wordLetters[] = {'D', 'R', 'c', 't'};
    const char wordAreas[] = {'D', 'S', 'C', 'T'};
    for (int i = 0; i < 37; ++i) {
        const uint32_t at = static_cast<uint32_t>(i * 2711 % 100000);
        // The product is unsigned and cut to 16 bits, 0x9E37 then 0x3C6E and so on; the odd factor
        // keeps all 37 values different, so a swapped variable shows up.
        const uint16_t value = static_cast<uint16_t>(0x9E37u * (i + 1));
        Memory().SetWord(wordAreas[i % 4], at, value);
        words.push_back({wordLetters[i % 4], static_cast<int32_t>(at)});
        heldWords.push_back(value);
    }
    const char bitLetters[] = {'H', 'K', 'L', 'M', 'Y', 'C', 'T'};
    const char bitAreas[] = {'F', 'K', 'L', 'M', 'P', 'C', 'T'};
    for (int i = 0; i < 40; ++i) {
        const char letter = bitLetters[i % 7];
        const bool contact = letter == 'C' || letter == 'T';
        const uint32_t at = static_cast<uint32_t>(i * 7919 % (contact ? 10000 : 1600000));
        const bool value = (i * 5 + i / 7) % 3 != 0;
        // Contacts are stored by number, the other bits by word and bit: K7919 is bit 15 of word
        // 494.
        if (contact) Memory().SetContact(bitAreas[i % 7], at, value);
        else Memory().SetBit(bitAreas[i % 7], at / 16, at % 16, value);
        bits.push_back({letter, static_cast<int32_t>(at)});
        heldBits.push_back(value);
    }
    // Starts the count afresh, so the frames checked below are those of these two reads alone.
    sent.clear();
    EXPECT_EQ(client->ReadIndividual(IndividualType::Words, words), heldWords);
    EXPECT_EQ(client->ReadIndividual(IndividualType::Bits, bits), heldBits);
    EXPECT_EQ(sent.size(), 6u);  // 16 + 16 + 5 words, 16 + 16 + 8 bits
    // Index 7 is just past the five characters of <ENQ> and the two station digits.
    for (const std::string &frame : sent) EXPECT_EQ(frame.substr(7, 3), "rSS") << frame;  // the checked form
}

TEST_F(IndividualReadTest, AFaultyLineNeverYieldsAWrongValue)
{
    const std::vector<Address> words{{'D', 10}, {'R', 20}, {'t', 30}};
    Memory().SetWord('D', 10, 0x1234);
    Memory().SetWord('S', 20, 0xABCD);
    Memory().SetWord('T', 30, 0x0F0F);
    const std::vector<uint16_t> held{0x1234, 0xABCD, 0x0F0F};
    // Each rule spoils one reply only. The three variables fit in one frame, so two frames sent
    // means the first answer was thrown away and the second gave the values.
    for (const char *rule : {"truncate,limit=1", "station:5,limit=1", "split:70ms,limit=1"}) {
        // Drops the rule of the round before, so that one fault at a time is in force.
        sim->ClearFaults();
        Fault(rule);
        sent.clear();
        EXPECT_EQ(client->ReadIndividual(IndividualType::Words, words), held) << rule;
        EXPECT_EQ(sent.size(), 2u) << rule;
    }
    sim->ClearFaults();
    // A second try would get through with limit=1, so the exception shows that a NAK is reported
    // at once and not retried.
    Fault("nak:7132,limit=1");
    EXPECT_THROW(client->ReadIndividual(IndividualType::Words, words), cnethost::NegativeReplyError);
    // Without a limit every try goes unanswered, and the read ends in a time-out instead of
    // values.
    Fault("noreply");
    EXPECT_THROW(client->ReadIndividual(IndividualType::Words, words), cnethost::TimeoutError);
}

}  // namespace
