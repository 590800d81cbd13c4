// Whole operations through DllFun against a stand-in PLC that keeps D words
// in a map: the frames a block write sends are parsed back into words, and
// the replies to a block read are made from them.

#include <map>

#include "driver_fixture.h"

namespace drivertest {
namespace {

// Write and Read share words_, so a word comes back only if it was written under the same address.
// Both use EXPECT rather than ASSERT, because a failing ASSERT returns without a value and these
// methods return a string.
class StandInPlc {
public:
    // Takes a "WSB" frame of D words into memory; returns the acknowledgement.
    std::string Write(const std::string &frame)
    {
        // The fixed part takes 11 characters: one control byte, two station digits, three command
        // letters, two digits and "%DW". The address follows at 11, the word count at 16 and the
        // data at 18.
        EXPECT_EQ(frame.substr(0, 11), Cnet("<ENQ>01WSB08%DW"));
        // The address is decimal, so only addresses below 100000 parse here.
        const int address = std::stoi(frame.substr(11, 5));
        const int count = std::stoi(frame.substr(16, 2), nullptr, 16);
        // The 18 characters before the data and the closing control byte make 19; a full frame of
        // 16 words has 4 * 16 + 19 = 83.
        EXPECT_EQ(frame.size(), 4u * count + 19);
        EXPECT_EQ(frame.back(), '\x04');
        for (int j = 0; j < count; ++j) words_[address + j] = std::stoi(frame.substr(18 + 4 * j, 4), nullptr, 16);
        return Cnet("<ACK>01WSB<ETX>");
    }

    // Answers an "RSB" frame of D words.
    std::string Read(const std::string &frame)
    {
        EXPECT_EQ(frame.substr(0, 11), Cnet("<ENQ>01RSB08%DW"));
        const int address = std::stoi(frame.substr(11, 5));
        const int count = std::stoi(frame.substr(16, 2), nullptr, 16);
        char head[3];
        // Two hex digits and the terminator fill head, so a frame may ask for at most 127 words;
        // 16 words give "20".
        std::snprintf(head, sizeof head, "%02X", 2 * count);
        std::string reply = Cnet("<ACK>01RSB01") + head;
        for (int j = 0; j < count; ++j) {
            char word[5];
            // Indexing the map creates a missing word as 0, so an address never written reads as
            // "0000".
            std::snprintf(word, sizeof word, "%04X", words_[address + j]);
            reply += word;
        }
        return reply + Cnet("<ETX>");
    }

private:
    std::map<int, int> words_;
};

class EndToEnd : public DriverTest {
protected:
    StandInPlc plc;
};

TEST_F(EndToEnd, BlockWriteThenBlockReadGivesBackTheWords)
{
    // At 16 words a frame, 300 words need 18 full frames and one of 12, which covers a short last
    // frame.
    const int words = 300, start = 4000;
    SetBlock(words, start);
    for (int k = 0; k < 2 * words; ++k) block.data[k] = static_cast<uint8_t>(k * 7 + 3);
    // Address and count are 0 here because a block write takes its start and size from the block
    // record.
    ASSERT_EQ(Build(MODE_BLOCK_WRITE, 'D', 0, 0), CNETDRV_RESULT_OK);
    ASSERT_EQ(request.frameCount, 19);
    for (int k = 1; k <= request.frameCount; ++k) {
        const std::string ack = plc.Write(Frame(k - 1));
        ASSERT_EQ(Decode(k, ack), CNETDRV_RESULT_OK);
    }

    block.device = 'D';
    ASSERT_EQ(Build(MODE_BLOCK_READ, 'D', start, words), CNETDRV_RESULT_OK);
    std::map<int, std::pair<uint8_t, uint8_t>> read;  // word -> high, low
    for (int k = 1; k <= request.frameCount; ++k) {
        ASSERT_EQ(Decode(k, plc.Read(Frame(k - 1))), CNETDRV_RESULT_OK);
        // Decoding turns four hex characters into two bytes for each word, so the length left
        // behind is twice the word count.
        ASSERT_EQ(request.replyDataLength[k - 1], 2 * request.frameWords[k - 1]);
        // Each decode puts its bytes at the start of the receive buffer again, so they must be
        // copied out before the next reply.
        for (int j = 0; j < request.frameWords[k - 1]; ++j)
            read[request.frameAddress[k - 1] + j] = {receive[2 * j], receive[2 * j + 1]};
    }
    // Overlapping frames would collapse into the same keys, so a full count proves there is no gap
    // or repeat.
    ASSERT_EQ(read.size(), static_cast<size_t>(words));
    for (int w = 0; w < words; ++w) {
        // Block data holds the low byte first and a decoded word the high byte first: bytes 0x03,
        // 0x0A come back as 0x0A, 0x03.
        EXPECT_EQ(read[start + w].second, block.data[2 * w]) << w;
        EXPECT_EQ(read[start + w].first, block.data[2 * w + 1]) << w;
    }
}

TEST_F(EndToEnd, FramesOfTheLargestTransfersLieWhereTheTablesSay)
{
    SetBlock(1600, 0);
    ASSERT_EQ(Build(MODE_BLOCK_WRITE, 'D', 0, 0), CNETDRV_RESULT_OK);
    ASSERT_EQ(request.frameCount, 100);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(request.sendOffset[i], 83 * i);
        ASSERT_EQ(request.sendLength[i], 83);
        const std::string frame = Frame(i);
        EXPECT_EQ(frame[0], '\x05');
        EXPECT_EQ(frame[82], '\x04');
        char name[9];
        std::snprintf(name, sizeof name, "%%DW%05d", 16 * i);
        EXPECT_EQ(frame.substr(8, 8), name);
    }
    // The 100 frames of 83 bytes end at 8300, inside the spare room the fixture adds.
    EXPECT_EQ(send[8300], kFill);

    block.device = 'D';
    // The 20 read frames of 19 bytes end at 380; what follows is left from the block write and
    // must survive the second build.
    const std::vector<uint8_t> beyond(send.begin() + 380, send.end());
    ASSERT_EQ(Build(MODE_BLOCK_READ, 'D', 50, 320), CNETDRV_RESULT_OK);
    ASSERT_EQ(request.frameCount, 20);
    for (int i = 0; i < 20; ++i) {
        char frame[20];
        // The literal is split after \x05 because a hex escape would otherwise swallow the digits
        // "01" as well.
        std::snprintf(frame, sizeof frame, "\x05" "01RSB08%%DW%05d10\x04", 50 + 16 * i);
        EXPECT_EQ(Frame(i), std::string(frame, 19));
        EXPECT_EQ(request.sendOffset[i], 19 * i);
    }
    EXPECT_TRUE(std::equal(beyond.begin(), beyond.end(), send.begin() + 380)) << "bytes past frame 20 kept";
}

TEST_F(EndToEnd, BitAreaReadShowsTheBitsItActuallyRead)
{
    ASSERT_EQ(Build(MODE_READ, 'M', 37, 3), CNETDRV_RESULT_OK);  // words 2 and 3: bits 32 to 63
    ASSERT_EQ(Decode(1, Cnet("<ACK>01RSB0104" "0020" "8001" "<ETX>")), CNETDRV_RESULT_OK);
    // Low byte first: bit 37 (word 2, bit 5) is bit 5 of byte 0.
    EXPECT_EQ(request.address, 32);
    // Three bytes were asked for, but the read covers whole 16-bit words, so the count grows to 4.
    EXPECT_EQ(request.count, 4);
    EXPECT_EQ(receive[0], 0x20);
    EXPECT_EQ(receive[1], 0x00);
    EXPECT_EQ(receive[2], 0x01);
    EXPECT_EQ(receive[3], 0x80);
}

}  // namespace
}  // namespace drivertest
