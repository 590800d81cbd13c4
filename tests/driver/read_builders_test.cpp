// Word reads, bit areas read as words, and timer/counter contacts read
// eight to a frame.

#include "driver_fixture.h"

namespace drivertest {
namespace {

// One read request with the frame and record fields expected after its build. The name becomes
// part of the test name, so it must be unique and hold only letters, digits and underscores.
struct ReadCase {
    const char *name;
    uint8_t letter;
    int32_t address;
    uint16_t count;
    uint8_t station;
    std::string frame;       // frame 0
    // Ten characters before the data, the data itself and the closing control byte: ten words give
    // 10 + 40 + 1 = 51.
    int replyLength;
    int replyDataLength;
    int32_t addressAfter;    // the request's address after the build
    // Words for word devices, bytes for bit areas, where it is rounded up to an even number.
    uint16_t countAfter;
    int32_t frameAddress;    // frameAddress[0]
    int decodeKind;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class SingleFrameRead : public DriverTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SingleFrameRead, BuildsTheRsbFrameAndItsReplyFigures)
{
    const ReadCase &c = GetParam();
    ASSERT_EQ(Build(MODE_READ, c.letter, c.address, c.count, c.station), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), Cnet(c.frame));
    EXPECT_EQ(request.sendOffset[0], 0);
    // The length does not depend on the request, since address and count have fixed widths of five
    // and two characters.
    EXPECT_EQ(request.sendLength[0], 19);
    EXPECT_EQ(send[19], kFill) << "nothing past the frame";
    EXPECT_EQ(request.replyLength[0], c.replyLength);
    EXPECT_EQ(request.replyDataOffset[0], 10);
    EXPECT_EQ(request.replyDataLength[0], c.replyDataLength);
    EXPECT_EQ(request.address, c.addressAfter);
    EXPECT_EQ(request.count, c.countAfter);
    EXPECT_EQ(request.frameAddress[0], c.frameAddress);
    EXPECT_EQ(request.frameCount, 1);
    EXPECT_EQ(request.currentFrame, 0);
    EXPECT_EQ(request.decodeKind, c.decodeKind);
    // Two fill bytes read as one 16-bit value, so the build did not touch the second entry.
    EXPECT_EQ(request.sendLength[1], 0xA5A5) << "entries past frameCount keep their values";
    // Plain reads leave frameWords alone; the block read is what fills it.
    EXPECT_EQ(request.frameWords[0], kFill);
}

// Bit areas round the address down to a multiple of 16 and, separately, the byte count up to even.
// M37x3 becomes bit 32 and 4 bytes, so the frame names word 2 and asks for 2 words; L40x2 stays at
// 2 bytes and reads word 2 alone. Rounding goes down for negatives too, so -1 becomes -16, though
// the frame then shows 00000. An address of 100000 needs a leading digit of ten, written 'A'. A
// count of 0 still builds a frame for word devices.
INSTANTIATE_TEST_SUITE_P(Reads, SingleFrameRead, ::testing::Values(
    ReadCase{"D100x10", 'D', 100, 10, 1, "<ENQ>01RSB08%DW001000A<EOT>", 51, 40, 100, 10, 100, DECODE_WORDS},
    ReadCase{"R50x3", 'R', 50, 3, 1, "<ENQ>01RSB08%SW0005003<EOT>", 23, 12, 50, 3, 50, DECODE_WORDS},
    ReadCase{"c7station31", 'c', 7, 1, 31, "<ENQ>1FRSB08%CW0000701<EOT>", 15, 4, 7, 1, 7, DECODE_WORDS},
    ReadCase{"t_count0", 't', 9, 0, 1, "<ENQ>01RSB08%TW0000900<EOT>", 11, 0, 9, 0, 9, DECODE_WORDS},
    ReadCase{"D255words", 'D', 0, 255, 1, "<ENQ>01RSB08%DW00000FF<EOT>", 1031, 1020, 0, 255, 0, DECODE_WORDS},
    ReadCase{"DbeyondDigits", 'D', 100000, 1, 1, "<ENQ>01RSB08%DWA000001<EOT>", 15, 4, 100000, 1, 100000, DECODE_WORDS},
    ReadCase{"M37x3", 'M', 37, 3, 1, "<ENQ>01RSB08%MW0000202<EOT>", 19, 8, 32, 4, 32, DECODE_BIT_WORDS},
    ReadCase{"H256x16", 'H', 256, 16, 2, "<ENQ>02RSB08%FW0001608<EOT>", 43, 32, 256, 16, 256, DECODE_BIT_WORDS},
    ReadCase{"Y100x5", 'Y', 100, 5, 1, "<ENQ>01RSB08%PW0000603<EOT>", 23, 12, 96, 6, 96, DECODE_BIT_WORDS},
    ReadCase{"K15x1", 'K', 15, 1, 1, "<ENQ>01RSB08%KW0000001<EOT>", 15, 4, 0, 2, 0, DECODE_BIT_WORDS},
    ReadCase{"L40x2", 'L', 40, 2, 1, "<ENQ>01RSB08%LW0000201<EOT>", 15, 4, 32, 2, 32, DECODE_BIT_WORDS},
    ReadCase{"M510bytes", 'M', 0, 510, 1, "<ENQ>01RSB08%MW00000FF<EOT>", 1031, 1020, 0, 510, 0, DECODE_BIT_WORDS},
    ReadCase{"Mnegative", 'M', -1, 1, 1, "<ENQ>01RSB08%MW0000001<EOT>", 15, 4, -16, 2, -16, DECODE_BIT_WORDS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DriverTest, WordModeReadBuildsTheSameFrameAsRead)
{
    ASSERT_EQ(Build(MODE_READ, 'c', 7, 3), CNETDRV_RESULT_OK);
    // Frame returns a copy, which is needed because the next build writes over the same send
    // buffer.
    const std::string reference = Frame(0);
    ASSERT_EQ(Build(MODE_WORD_READ, 'c', 7, 3), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), reference);
}

TEST_F(DriverTest, ContactReadsNameEightContactsPerFrame)
{
    // The count is in bytes of eight contacts, so 2 means contacts 5 to 20 in two frames.
    ASSERT_EQ(Build(MODE_READ, 'T', 5, 2), CNETDRV_RESULT_OK);
    // Each contact takes nine characters, so a frame has 8 + 8 * 9 + 1 = 81.
    EXPECT_EQ(Frame(0), Cnet("<ENQ>01RSS08" "07%TX000507%TX000607%TX000707%TX0008"
                             "07%TX000907%TX001007%TX001107%TX0012<EOT>"));
    EXPECT_EQ(Frame(1), Cnet("<ENQ>01RSS08" "07%TX001307%TX001407%TX001507%TX0016"
                             "07%TX001707%TX001807%TX001907%TX0020<EOT>"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(request.sendOffset[i], 81 * i);
        EXPECT_EQ(request.sendLength[i], 81);
        // Eight characters of head, eight groups of four and the closing control byte make 41.
        EXPECT_EQ(request.replyLength[i], 41);
        // The data offset points at the value digit of the first group, three characters past the
        // head of eight, not at the start of the group.
        EXPECT_EQ(request.replyDataOffset[i], 11);
        EXPECT_EQ(request.replyDataLength[i], 32);
    }
    EXPECT_EQ(send[162], kFill);
    EXPECT_EQ(request.frameCount, 2);
    EXPECT_EQ(request.count, 1) << "each frame decodes into one byte";
    EXPECT_EQ(request.address, 5);
    EXPECT_EQ(request.frameAddress[0], 5) << "the first contact, kept for the decoder";
    EXPECT_EQ(request.decodeKind, DECODE_BITS);
}

TEST_F(DriverTest, CounterContactsUpToTheHundredFrameLimit)
{
    // One byte makes one frame, so a count of 100 fills the frame tables exactly.
    ASSERT_EQ(Build(MODE_READ, 'C', 9992, 100, 0x1F), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.frameCount, 100);
    EXPECT_EQ(request.sendOffset[99], 81 * 99);
    EXPECT_EQ(Frame(0).substr(0, 17), Cnet("<ENQ>1FRSS0807%CX9992"));
    // Contact 9992 + 8 * 99 = 10784 no longer fits four digits: 'A' leads.
    EXPECT_EQ(Frame(99).substr(8, 9), "07%CXA784");
    EXPECT_EQ(send[8100], kFill);
}

TEST_F(DriverTest, ContactReadOfZeroBytesBuildsNothing)
{
    // A count of zero succeeds with no frames, so a host that loops up to frameCount sends
    // nothing. This differs from word devices, which build a frame even then.
    ASSERT_EQ(Build(MODE_READ, 'C', 3, 0), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.frameCount, 0);
    EXPECT_EQ(request.count, 0);
    EXPECT_EQ(request.currentFrame, 0);
    EXPECT_EQ(request.decodeKind, DECODE_BITS);
    // With no frame there is no first contact to keep, so the entry still holds four fill bytes.
    EXPECT_EQ(request.frameAddress[0], static_cast<int32_t>(0xA5A5A5A5));
    EXPECT_EQ(send[0], kFill);
}

// Requests the record or the count field cannot describe are refused and
// leave only frameCount = 0 and currentFrame = 0 behind.
TEST_F(DriverTest, ReadsBeyondTheRecordAreRefused)
{
    // Each count lies past a limit: word reads stop at 255 words, the most two hex digits can
    // hold; bit areas at 510 bytes, as 511 rounds up to 256 words; contacts at 100 frames.
    const struct { uint8_t letter; uint16_t count; } cases[] = {
        {'D', 256}, {'t', 65535}, {'M', 511}, {'Y', 512}, {'T', 101}, {'C', 65535},
    };
    for (const auto &c : cases) {
        // The fill must be restored for each case, or the zeros left by the previous refusal would
        // hide a driver that no longer writes them.
        SetUp();
        DriverRequest expected = request;
        EXPECT_EQ(Build(MODE_READ, c.letter, 0, c.count), CNETDRV_RESULT_OVER_CAPACITY) << c.letter << c.count;
        // Build sets these host fields itself, so the snapshot needs them too before the whole
        // record is compared.
        expected.mode = MODE_READ, expected.device = c.letter, expected.address = 0, expected.count = c.count;
        expected.station = 1, expected.frameCount = 0, expected.currentFrame = 0;
        EXPECT_EQ(std::memcmp(&expected, &request, sizeof request), 0) << c.letter << c.count;
        EXPECT_EQ(send[0], kFill);
    }
}

}  // namespace
}  // namespace drivertest
