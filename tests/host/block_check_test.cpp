// The checked form of frames, and what the host reads from a request frame
// to choose a resynchronising frame.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/block_check.h"
#include "host/request_shape.h"
#include "host/resync_frames.h"

namespace {

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

TEST(BlockCheckTest, FramesGoOutCheckedAndRepliesComeBackPlain)
{
    // The bytes of <ENQ>20rSS0106%MW100<EOT> add up to 0x3A4.
    EXPECT_EQ(Text(cnethost::WithBlockCheck(Bytes("\x05" "20RSS0106%MW100\x04"))), "\x05" "20rSS0106%MW100\x04" "A4");
    EXPECT_EQ(Text(cnethost::WithBlockCheck(Bytes("\x05" "01WSB08%DW0010001002A\x04"))).substr(3, 1), "w");

    struct Case {
        const char *reply;
        bool right;
    };
    for (const Case &c : {Case{"\x06" "01rSB010200FF\x03" "20", true}, Case{"\x06" "01rSB010200FF\x03" "21", false},
                          Case{"\x06" "01rSB010200Ff\x03" "20", false},  // a digit's case changed: another sum
                          Case{"\x06" "01rSB010200FF\x03" "2G", false}, Case{"\x06" "01rSB010200FF\x03", false},
                          Case{"\x15" "01rSB1132\x03" "15", false}, Case{"\x06" "01rSB010200FF\x03" "20", true}}) {
        const std::vector<uint8_t> reply = Bytes(c.reply);
        EXPECT_EQ(!cnethost::BlockCheckFault(reply), c.right) << c.reply;
    }
    EXPECT_EQ(Text(cnethost::WithoutBlockCheck(Bytes("\x06" "01rSB010200FF\x03" "20"))), "\x06" "01RSB010200FF\x03");
}

TEST(RequestShapeTest, APositiveReplysLengthFollowsFromTheRequest)
{
    struct Case {
        const char *frame;
        size_t length;  // 0: not a frame the host reads
    };
    for (const Case &c : {
             Case{"\x05" "01RSB08%DW001000A\x04", 11 + 40},             // ten words
             Case{"\x05" "01rSB08%DW001000A\x04" "00", 11 + 40 + 2},    // the block check after ETX
             Case{"\x05" "20RSS0106%MW100\x04", 15},                    // <ACK>20RSS0102A9F3<ETX>
             Case{"\x05" "01RSS0207%TX000507%TX0006\x04", 9 + 4 + 4},  // two contacts, one byte each
             Case{"\x05" "01WSB08%DW0010001002A\x04", 7},
             Case{"\x05" "01WSS0109%MX0000251\x04", 0},  // a bit's data is two characters
             Case{"\x05" "01WSS0109%MX00002501\x04", 7},
             Case{"\x05" "01RSB08%DW001000A", 0},          // no EOT
             Case{"\x05" "01RSB08%DW001000A0\x04", 0},     // a character too many
             Case{"\x05" "01RXB08%DW001000A\x04", 0},
             Case{"\x05" "01RSS00\x04", 0},                // no block
             Case{"\x05" "01RSB08%DQ001000A\x04", 0},      // no such data type
         }) {
        const std::optional<cnethost::RequestShape> shape = cnethost::ShapeOf(Bytes(c.frame));
        EXPECT_EQ(shape ? shape->PositiveReplyLength() : 0u, c.length) << c.frame;
    }
}

TEST(RequestShapeTest, OnlyAWholePositiveReplyOfTheShapeAnswers)
{
    const cnethost::RequestShape shape = *cnethost::ShapeOf(Bytes("\x05" "01RSB08%DW0010002\x04"));
    struct Case {
        const char *reply;
        bool could;     // may be the PLC's answer, damaged or not
        bool positive;  // is its positive answer in every field but the data
    };
    for (const Case &c : {Case{"\x06" "01RSB01041234ABCD\x03", true, true},
                          Case{"\x06" "01RSB01061234ABCD\x03", true, false},  // the wrong byte count
                          Case{"\x06" "01RSB01041234ABCG\x03", true, false},  // not a digit
                          Case{"\x06" "01RSB0104123\x03", false, false},      // a reply of another length
                          Case{"\x15" "01RSB1132\x03", true, false},          // a negative reply has no shape
                          Case{"\x06" "02RSB01041234ABCD\x03", false, false},  // another station
                          Case{"\x06" "01RSS01041234ABCD\x03", false, false}}) {
        const std::vector<uint8_t> reply = Bytes(c.reply);
        EXPECT_EQ(cnethost::CouldAnswer(shape, reply), c.could) << c.reply;
        EXPECT_EQ(cnethost::IsPositiveAnswer(shape, reply), c.positive) << c.reply;
    }
}

TEST(ResyncFramesTest, ShortReadsOfTheVariablesAnsweredInEveryShape)
{
    const std::vector<std::vector<uint8_t>> frames =
        cnethost::ResyncFrames(*cnethost::ShapeOf(Bytes("\x05" "01RSB08%DW0009803\x04")));
    ASSERT_EQ(frames.size(), 3u + 16u);
    EXPECT_EQ(Text(frames[0]), "\x05" "01RSB08%DW0009801\x04");
    EXPECT_EQ(Text(frames[2]), "\x05" "01RSB08%DW0009803\x04");
    EXPECT_EQ(Text(frames[3]), "\x05" "01RSS0108%DW00098\x04");
    // Single reads take the run's words in turn, never a word beyond it.
    EXPECT_EQ(Text(frames[7]), "\x05" "01RSS0508%DW0009808%DW0009908%DW0010008%DW0009808%DW00099\x04");
    // Every frame has a shape of its own.
    std::set<std::pair<std::string, size_t>> shapes;
    for (const std::vector<uint8_t> &frame : frames) {
        const std::optional<cnethost::RequestShape> shape = cnethost::ShapeOf(frame);
        ASSERT_TRUE(shape) << Text(frame);
        shapes.insert({std::string(shape->echo.begin(), shape->echo.end()), shape->PositiveReplyLength()});
    }
    EXPECT_EQ(shapes.size(), frames.size());
}

}  // namespace
