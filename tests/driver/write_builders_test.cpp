// Single-bit and word writes, and block reads and writes of D words split
// into frames of sixteen.

#include <cmath>

#include "driver_fixture.h"

namespace drivertest {
namespace {

// Word areas take a five-digit word number and one hex digit for the bit: M37 is 2 * 16 + 5, so
// "00002" and "5", and K100000 is word 6250, bit 0. T and C take the contact number as six digits,
// undivided. For M-17 the word and bit are both -1, and '0' - 1 is '/', which gives "0000//".
TEST_F(DriverTest, BitWritesNameTheWordAndBitOrTheContact)
{
    const struct { uint8_t letter; int32_t address; double value; uint8_t station; const char *frame; } cases[] = {
        {'M', 37, 1.0, 1, "<ENQ>01WSS0109%MX00002501<EOT>"},
        {'M', 31, 0.0, 1, "<ENQ>01WSS0109%MX00001F00<EOT>"},
        {'T', 12, 1.0, 1, "<ENQ>01WSS0109%TX00001201<EOT>"},
        {'C', 5, 0.0, 31, "<ENQ>1FWSS0109%CX00000500<EOT>"},
        {'Y', 0, 1.0, 1, "<ENQ>01WSS0109%PX00000001<EOT>"},
        {'K', 100000, 1.0, 1, "<ENQ>01WSS0109%KX06250001<EOT>"},
        {'L', 17, -0.0, 1, "<ENQ>01WSS0109%LX00001100<EOT>"},
        {'M', -17, 1.0, 1, "<ENQ>01WSS0109%MX0000//01<EOT>"},
    };
    for (const auto &c : cases) {
        // SetUp refills the request as well as the send buffer, so bitValue has to be set after
        // it.
        SetUp();
        request.bitValue = c.value;
        ASSERT_EQ(Build(MODE_WRITE, c.letter, c.address, 7, c.station), CNETDRV_RESULT_OK) << c.frame;
        EXPECT_EQ(Frame(0), Cnet(c.frame));
        // 1 ENQ + 2 station + 3 command + 2 block count + 2 name length + 9 name + 2 value + 1 EOT
        // = 22.
        EXPECT_EQ(request.sendLength[0], 22);
        // The acknowledgement is ACK, two station digits, three command letters and ETX, with no
        // data to decode.
        EXPECT_EQ(request.replyLength[0], 7);
        EXPECT_EQ(request.replyDataOffset[0], 0);
        EXPECT_EQ(request.replyDataLength[0], 0);
        EXPECT_EQ(request.frameCount, 1);
        EXPECT_EQ(request.decodeKind, DECODE_NONE);
        EXPECT_EQ(request.address, c.address);
        // The count of 7 is left as passed and has no effect on the frame: one bit is written.
        EXPECT_EQ(request.count, 7);
        EXPECT_EQ(send[22], kFill);
    }
}

// The value must equal 0 or 1 exactly, so 1.0000001 is refused, and so is NaN, which equals
// nothing.
TEST_F(DriverTest, BitWriteOfAnyOtherValueIsRefusedRatherThanSendingStaleCharacters)
{
    request.bitValue = 1.0;
    ASSERT_EQ(Build(MODE_WRITE, 'M', 37, 1), CNETDRV_RESULT_OK);  // leaves "01" in the buffer
    for (double value : {0.5, 2.0, -1.0, std::nan(""), double(INFINITY), 1.0000001}) {
        request.bitValue = value;
        // Copied after bitValue is set and compared as bytes, since a NaN field would not compare
        // equal to itself.
        DriverRequest expected = request;
        EXPECT_EQ(Build(MODE_WRITE, 'M', 38, 1), CNETDRV_RESULT_BAD_BIT_VALUE) << value;
        // A refusal clears the two frame fields but leaves sendLength from the accepted write, so
        // a caller has to go by the result or frameCount before sending.
        expected.address = 38, expected.frameCount = 0, expected.currentFrame = 0;
        EXPECT_EQ(std::memcmp(&expected, &request, sizeof request), 0) << value;
    }
}

// The result is OK although nothing is built, so only the untouched frameCount and buffer show
// that no frame is there to send.
TEST_F(DriverTest, BitWriteOfLetterHDoesNothing)
{
    request.bitValue = 1.0;
    const DriverRequest before = request;
    EXPECT_EQ(Build(MODE_WRITE, 'H', 0, 1), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.frameCount, before.frameCount);
    EXPECT_EQ(send[0], kFill);
}

// Bytes go in as the host stores words, low byte first. The list must fit writeData, and bytes
// past its end keep their old values.
void PutWords(DriverRequest &request, std::initializer_list<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), request.writeData);
}

TEST_F(DriverTest, WordWritesCarryTheirWordsHighByteFirst)
{
    PutWords(request, {0x34, 0x12, 0xCD, 0xAB});
    ASSERT_EQ(Build(MODE_WRITE, 'D', 10, 2), CNETDRV_RESULT_OK);
    // After the five-digit address comes the word count "02", then 0x34, 0x12 as "1234": 19
    // characters of frame plus 4 per word make 27.
    EXPECT_EQ(Frame(0), Cnet("<ENQ>01WSB08%DW00010021234ABCD<EOT>"));
    EXPECT_EQ(request.sendLength[0], 27);
    EXPECT_EQ(request.replyLength[0], 7);

    // A count of 0 still builds a frame, with "00" words and no data. Host letter R goes out as
    // area S.
    ASSERT_EQ(Build(MODE_WRITE, 'R', 50, 0), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), Cnet("<ENQ>01WSB08%SW0005000<EOT>"));

    PutWords(request, {0x0F, 0x00});
    ASSERT_EQ(Build(MODE_WORD_WRITE, 't', 1234, 1, 2), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), Cnet("<ENQ>02WSB08%TW0123401000F<EOT>"));
    EXPECT_EQ(request.decodeKind, DECODE_NONE);
}

TEST_F(DriverTest, WordWriteOfThirtyTwoWordsFillsWriteDataAndNoMore)
{
    for (int i = 0; i < 64; ++i) request.writeData[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(Build(MODE_WRITE, 'c', 0, 32), CNETDRV_RESULT_OK);
    // 19 + 4 * 32 = 147. The count stands at offset 16 in hex, so 32 reads "20", and the last
    // word, bytes 62 and 63, ends just before EOT at 146.
    EXPECT_EQ(request.sendLength[0], 147);
    EXPECT_EQ(Frame(0).substr(16, 6), "200100");
    EXPECT_EQ(Frame(0).substr(142, 5), Cnet("3F3E<EOT>"));

    DriverRequest expected = request;
    EXPECT_EQ(Build(MODE_WRITE, 'c', 0, 33), CNETDRV_RESULT_OVER_CAPACITY);
    expected.count = 33, expected.frameCount = 0, expected.currentFrame = 0;
    EXPECT_EQ(std::memcmp(&expected, &request, sizeof request), 0);
}

// Neither the request's M nor the block's R reaches the frame: block reads name D words whatever
// the device fields say.
TEST_F(DriverTest, BlockReadSplitsIntoFramesOfSixteenBackToBack)
{
    block.device = 'R';
    ASSERT_EQ(Build(MODE_BLOCK_READ, 'M', 200, 40, 0x12), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.frameCount, 3);
    const char *frames[] = {"<ENQ>12RSB08%DW0020010<EOT>", "<ENQ>12RSB08%DW0021610<EOT>",
                            "<ENQ>12RSB08%DW0023208<EOT>"};
    const int words[] = {16, 16, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Frame(i), Cnet(frames[i]));
        EXPECT_EQ(request.sendOffset[i], 19 * i);
        EXPECT_EQ(request.frameAddress[i], 200 + 16 * i);
        EXPECT_EQ(request.frameWords[i], words[i]);
        // Each word is four hex characters. The other 11 are ACK, station, command, block count
        // and byte count, which make the data offset of 10, and the closing ETX.
        EXPECT_EQ(request.replyLength[i], 4 * words[i] + 11);
        EXPECT_EQ(request.replyDataOffset[i], 10);
        EXPECT_EQ(request.replyDataLength[i], 4 * words[i]);
    }
    EXPECT_EQ(send[57], kFill);
    EXPECT_EQ(request.address, 200);
    EXPECT_EQ(request.count, 40);
    EXPECT_EQ(request.decodeKind, DECODE_WORDS);
}

// Frames are the count divided by 16, rounded up: 17 words need two, the last with one word. The
// case of 320 must stay last, because the checks after the loop read its twentieth frame, at 1000
// + 19 * 16 = 1304.
TEST_F(DriverTest, BlockReadFrameCounts)
{
    const struct { uint16_t count; int frames; int lastWords; } cases[] = {
        {16, 1, 16}, {17, 2, 1}, {32, 2, 16}, {15, 1, 15}, {1, 1, 1}, {320, 20, 16},
    };
    block.device = 'D';
    for (const auto &c : cases) {
        ASSERT_EQ(Build(MODE_BLOCK_READ, 'D', 1000, c.count), CNETDRV_RESULT_OK) << c.count;
        EXPECT_EQ(request.frameCount, c.frames) << c.count;
        EXPECT_EQ(request.frameWords[c.frames - 1], c.lastWords) << c.count;
    }
    EXPECT_EQ(Frame(19), Cnet("<ENQ>01RSB08%DW0130410<EOT>"));
    EXPECT_EQ(request.sendOffset[19], 361);
}

// The address keeps five characters past 99999 by letting the leading digit run on into letters:
// 99984 + 16 = 100000 is written "A0000".
TEST_F(DriverTest, BlockReadAcrossTheFiveDigitBoundaryAndOfNothing)
{
    block.device = 'D';
    ASSERT_EQ(Build(MODE_BLOCK_READ, 'D', 99984, 33, 0xAB), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), Cnet("<ENQ>ABRSB08%DW9998410<EOT>"));
    EXPECT_EQ(Frame(1), Cnet("<ENQ>ABRSB08%DWA000010<EOT>"));
    EXPECT_EQ(Frame(2), Cnet("<ENQ>ABRSB08%DWA001601<EOT>"));

    // Refilling makes the untouched fields visible: for zero words decodeKind is still set, but no
    // length and no byte is written.
    SetUp();
    block.device = 'D';
    ASSERT_EQ(Build(MODE_BLOCK_READ, 'D', 5, 0), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.frameCount, 0);
    EXPECT_EQ(request.decodeKind, DECODE_WORDS);
    EXPECT_EQ(request.sendLength[0], 0xA5A5);
    EXPECT_EQ(send[0], kFill);
}

TEST_F(DriverTest, BlockReadOfOneFrameMatchesAWordRead)
{
    block.device = 'D';
    ASSERT_EQ(Build(MODE_BLOCK_READ, 'D', 5, 15, 31), CNETDRV_RESULT_OK);
    // Copied out because the next Build writes over the same buffer.
    const std::string blockFrame = Frame(0);
    const uint16_t replyLength = request.replyLength[0];
    EXPECT_EQ(request.frameWords[0], 15);
    ASSERT_EQ(Build(MODE_READ, 'D', 5, 15, 31), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), blockFrame);
    EXPECT_EQ(request.replyLength[0], replyLength);
    EXPECT_EQ(replyLength, 71);
}

// Twenty frames of 16 words are 320, so 321 is the first count refused, before any per-frame field
// is filled.
TEST_F(DriverTest, BlockReadBeyondTwentyFramesIsRefused)
{
    block.device = 'D';
    for (uint16_t count : {321, 5000, 65535}) {
        EXPECT_EQ(Build(MODE_BLOCK_READ, 'D', 0, count), CNETDRV_RESULT_OVER_CAPACITY) << count;
        EXPECT_EQ(request.frameCount, 0);
        EXPECT_EQ(request.frameWords[0], kFill);
    }
}

// The range comes from the block, 20 words from 1000, while the request's M, 7 and 3 are ignored
// and left as they were. A full frame is 19 + 64 = 83 bytes and the last, with four words, 19 + 16
// = 35.
TEST_F(DriverTest, BlockWriteSplitsTheBlockIntoFramesAtEightyThreeBytes)
{
    SetBlock(20, 1000);
    for (int k = 0; k < 40; ++k) block.data[k] = static_cast<uint8_t>(0x10 + k);
    ASSERT_EQ(Build(MODE_BLOCK_WRITE, 'M', 7, 3), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), Cnet("<ENQ>01WSB08%DW0100010"
                             "111013121514171619181B1A1D1C1F1E212023222524272629282B2A2D2C2F2E<EOT>"));
    EXPECT_EQ(Frame(1), Cnet("<ENQ>01WSB08%DW01016043130333235343736<EOT>"));
    EXPECT_EQ(request.sendOffset[1], 83);
    EXPECT_EQ(request.sendLength[1], 35);
    EXPECT_EQ(send[118], kFill);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(request.replyLength[i], 7);
        EXPECT_EQ(request.replyDataLength[i], 0);
    }
    EXPECT_EQ(request.frameCount, 2);
    EXPECT_EQ(request.decodeKind, DECODE_NONE);
    EXPECT_EQ(request.address, 7);
    EXPECT_EQ(request.count, 3);
    // Unlike a block read, a block write leaves frameAddress unfilled.
    EXPECT_EQ(request.frameAddress[0], static_cast<int32_t>(0xA5A5A5A5));
}

TEST_F(DriverTest, BlockWriteSmallAndOddBlocks)
{
    SetBlock(3, 99984);
    const uint8_t data[] = {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x80};
    std::copy(std::begin(data), std::end(data), block.data);
    ASSERT_EQ(Build(MODE_BLOCK_WRITE, 'D', 0, 0, 10), CNETDRV_RESULT_OK);
    EXPECT_EQ(Frame(0), Cnet("<ENQ>0AWSB08%DW9998403" "0000FFFF8001<EOT>"));

    // 258 needs both bytes of the word count. It makes 16 full frames and one of two words, which
    // starts at word 256 and at byte 16 * 83 = 1328.
    SetBlock(258, 0, 'R');
    ASSERT_EQ(Build(MODE_BLOCK_WRITE, 'D', 0, 0), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.frameCount, 17);
    EXPECT_EQ(request.sendOffset[16], 1328);
    EXPECT_EQ(Frame(16).substr(0, 18), Cnet("<ENQ>01WSB08%DW0025602"));
    EXPECT_EQ(request.sendLength[16], 27);

    SetUp();
    SetBlock(0, 0);
    ASSERT_EQ(Build(MODE_BLOCK_WRITE, 'D', 0, 0), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.frameCount, 0);
    EXPECT_EQ(request.sendLength[0], 0xA5A5);
    EXPECT_EQ(send[0], kFill);
}

// 1601 is one word more than 100 frames of 16 can carry.
TEST_F(DriverTest, BlockWriteBeyondAHundredFramesIsRefused)
{
    SetBlock(1601, 0);
    EXPECT_EQ(Build(MODE_BLOCK_WRITE, 'D', 0, 0), CNETDRV_RESULT_OVER_CAPACITY);
    EXPECT_EQ(request.frameCount, 0);
    EXPECT_EQ(send[0], kFill);
}

}  // namespace
}  // namespace drivertest
