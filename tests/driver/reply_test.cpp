// Reply check and decoding through DllFun: a reply is decoded only when it
// is a positive answer of the right station and command, ending where the
// build said it would.

#include "driver_fixture.h"

namespace drivertest {
namespace {

// Builds a positive answer to a word or bit-area read. The byte count is half the number of data
// characters: "1234ABCD" gives "04" and a reply of 19 characters.
std::string RsbReply(const std::string &data, const std::string &station = "01")
{
    char bytes[3];
    std::snprintf(bytes, sizeof bytes, "%02X", static_cast<unsigned>(data.size() / 2));
    return Cnet("<ACK>" + station + "RSB01" + bytes + data + "<ETX>");
}

// Eight contact values; the digit of contact g lands at 11 + 4g.
std::string RssReply(const std::string &bits)
{
    // Every contact adds four characters, so eight of them give the 41 that a contact build
    // expects.
    std::string body = "<ACK>01RSS08";
    for (char b : bits) body += std::string("010") + b;
    return Cnet(body + "<ETX>");
}

class Reply : public DriverTest {
protected:
    // The decoder leaves its result at the start of the receive buffer, over the reply itself, so
    // the first n bytes are the decoded ones.
    std::vector<uint8_t> Decoded(size_t n) const { return {receive.begin(), receive.begin() + n}; }
};

TEST_F(Reply, WordsComeOutHighByteFirstAndBitAreaWordsLowByteFirst)
{
    ASSERT_EQ(Build(MODE_READ, 'D', 10, 2), CNETDRV_RESULT_OK);
    const std::string reply = RsbReply("1234ABCD");
    ASSERT_EQ(Decode(1, reply), CNETDRV_RESULT_OK);
    EXPECT_EQ(request.replyValid, 1);
    EXPECT_EQ(Decoded(4), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
    // Eight hex characters shrink to four bytes, so only the first four characters of the reply
    // are overwritten.
    EXPECT_EQ(std::string(receive.begin() + 4, receive.begin() + 19), reply.substr(4)) << "rest of the reply kept";
    EXPECT_EQ(request.replyDataLength[0], 4);

    // Four bytes of a bit area are two words, so the same 19-character reply fits this build and
    // only the byte order differs.
    ASSERT_EQ(Build(MODE_READ, 'M', 0, 4), CNETDRV_RESULT_OK);
    ASSERT_EQ(Decode(1, reply), CNETDRV_RESULT_OK);
    EXPECT_EQ(Decoded(4), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
    EXPECT_EQ(request.replyDataLength[0], 4);
}

// The digits start at 10 and the result at 0. Byte k comes from characters 10 + 2k and 11 + 2k, so
// writing in order never destroys digits still to be read.
TEST_F(Reply, TenWordReadDecodesInPlace)
{
    ASSERT_EQ(Build(MODE_READ, 'D', 100, 10), CNETDRV_RESULT_OK);
    const std::string reply = RsbReply("00010002000300040005000600070008000900FF");
    ASSERT_EQ(reply.size(), 51u);
    ASSERT_EQ(Decode(1, reply), CNETDRV_RESULT_OK);
    EXPECT_EQ(Decoded(20), (std::vector<uint8_t>{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 0xFF}));
    EXPECT_EQ(std::string(receive.begin() + 20, receive.begin() + 51), reply.substr(20));
    EXPECT_EQ(request.replyDataLength[0], 20);
    EXPECT_EQ(request.address, 100);
}

TEST_F(Reply, ContactsPackIntoOneByteWithTheFrameFirstContact)
{
    // Three bytes make three frames, whose first contacts are 40, 48 and 56.
    ASSERT_EQ(Build(MODE_READ, 'T', 40, 3), CNETDRV_RESULT_OK);
    const std::string reply = RssReply("10110001");
    ASSERT_EQ(reply.size(), 41u);
    // Decoded out of order: each frame still reports its own first contact.
    ASSERT_EQ(Decode(3, reply), CNETDRV_RESULT_OK);
    // The first contact is the lowest bit: contacts 0, 2, 3 and 7 are on, giving 1 + 4 + 8 + 128 =
    // 0x8D.
    EXPECT_EQ(receive[0], 0x8D);
    EXPECT_EQ(request.address, 56);
    // The 32 characters of group data are halved to 16, although the frame decodes into a single
    // byte.
    EXPECT_EQ(request.replyDataLength[2], 16);
    ASSERT_EQ(Decode(1, reply), CNETDRV_RESULT_OK);
    EXPECT_EQ(receive[0], 0x8D);
    EXPECT_EQ(request.address, 40);
    ASSERT_EQ(Decode(2, RssReply("00000010")), CNETDRV_RESULT_OK);
    // Only contact 6 is on, which is bit 6.
    EXPECT_EQ(receive[0], 0x40);
    EXPECT_EQ(request.address, 48);
    EXPECT_EQ(std::string(receive.begin() + 1, receive.begin() + 41), RssReply("00000010").substr(1));
}

TEST_F(Reply, ContactGroupsTheDataDoesNotCoverCountAsZero)
{
    ASSERT_EQ(Build(MODE_READ, 'C', 0, 1), CNETDRV_RESULT_OK);
    // This first decode halves replyDataLength from 32 to 16 but the reply is still accepted at
    // its full length the second time. A host that wants to decode a frame again in full has to
    // build again.
    ASSERT_EQ(Decode(1, RssReply("11111111")), CNETDRV_RESULT_OK);
    EXPECT_EQ(receive[0], 0xFF);
    // A second decode of the same frame finds the length halved to 16:
    // four groups, the other four read as 0 rather than as stale values.
    ASSERT_EQ(Decode(1, RssReply("11111111")), CNETDRV_RESULT_OK);
    EXPECT_EQ(receive[0], 0x0F);
}

TEST_F(Reply, WriteAcknowledgementsChangeOnlyReplyValid)
{
    // A word write is acknowledged under WSB and a bit write under WSS, so both commands are
    // covered.
    struct { uint8_t mode; uint8_t letter; const char *ack; } cases[] = {
        {MODE_WRITE, 'D', "<ACK>01WSB<ETX>"}, {MODE_WRITE, 'M', "<ACK>01WSS<ETX>"},
    };
    for (const auto &c : cases) {
        SetUp();
        // The fill pattern is neither 0 nor 1 when read as a double, so the bit write gets a
        // definite value.
        request.bitValue = 0.0;
        request.writeData[0] = 1;
        ASSERT_EQ(Build(c.mode, c.letter, 10, 1), CNETDRV_RESULT_OK);
        // The acknowledgement is put in place before the snapshot, so that the copy inside Decode
        // changes nothing and any difference comes from the driver.
        std::memcpy(receive.data(), Cnet(c.ack).data(), 7);
        DriverRequest expected = request;
        const std::vector<uint8_t> before = receive;
        ASSERT_EQ(Decode(1, Cnet(c.ack)), CNETDRV_RESULT_OK);
        // Decode sets the first two fields as the host; replyValid is the driver's only change.
        expected.currentFrame = 1, expected.mode = MODE_DECODE, expected.replyValid = 1;
        EXPECT_EQ(std::memcmp(&expected, &request, sizeof request), 0);
        EXPECT_EQ(receive, before);
    }
}

// A reply to a two-word read that must be refused, with the result code it should give.
struct BadReply {
    const char *name;
    std::string reply;
    int32_t result;
};

void PrintTo(const BadReply &c, std::ostream *os) { *os << c.name; }

// Takes the helpers from Reply and the parameter from GoogleTest, so each case runs with a fresh
// record.
class RejectedReply : public Reply, public ::testing::WithParamInterface<BadReply> {};

// A rejected reply leaves everything but replyValid alone, so the host can
// read a negative reply's code and re-send the frame.
TEST_P(RejectedReply, IsReportedAndLeavesTheRecordForARetry)
{
    ASSERT_EQ(Build(MODE_READ, 'D', 10, 2), CNETDRV_RESULT_OK);
    // Done by hand instead of through Decode, because both snapshots must be taken after the host
    // has filled in the reply and before the driver runs.
    std::memcpy(receive.data(), GetParam().reply.data(), GetParam().reply.size());
    request.currentFrame = 1;
    request.mode = MODE_DECODE;
    // Neither 0 nor 1, so a 0 afterwards can only have been written by the driver.
    request.replyValid = 7;
    DriverRequest expected = request;
    expected.replyValid = 0;
    const std::vector<uint8_t> before = receive;
    EXPECT_EQ(Call(), GetParam().result);
    EXPECT_EQ(std::memcmp(&expected, &request, sizeof request), 0);
    EXPECT_EQ(receive, before);

    // There is no new build in between: the tables must still describe the frame. A length of 4
    // shows that the refused attempt did not already halve it.
    ASSERT_EQ(Decode(1, RsbReply("1234ABCD")), CNETDRV_RESULT_OK) << "the retry decodes normally";
    EXPECT_EQ(receive[0], 0x12);
    EXPECT_EQ(request.replyDataLength[0], 4);
}

// The build expects 19 characters ending in ETX. "Short" is a well-formed reply of 15, so fill
// lies where the end should be; "NoEtx" has the right length but the wrong last byte. "WriteAck"
// is positive and from the right station, yet answers another command. Only the negative reply has
// a result code of its own, which tells the host that the device answered.
INSTANTIATE_TEST_SUITE_P(Replies, RejectedReply, ::testing::Values(
    BadReply{"Negative", Cnet("<NAK>01RSB7132<ETX>"), CNETDRV_RESULT_NEGATIVE_REPLY},
    BadReply{"OtherStation", RsbReply("1234ABCD", "02"), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"OtherCommand", Cnet("<ACK>01RSS01041234ABCD<ETX>"), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"WriteAck", Cnet("<ACK>01WSB<ETX>"), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"LowerCaseHex", RsbReply("1234abcd"), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"NotHex", RsbReply("12G4ABCD"), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"Short", RsbReply("1234"), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"NoEtx", Cnet("<ACK>01RSB01041234ABCD<EOT>"), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"Noise", std::string(19, '\xFF'), CNETDRV_RESULT_MALFORMED_REPLY},
    BadReply{"LowerCaseStation", Cnet("<ACK>0aRSB01041234ABCD<ETX>"), CNETDRV_RESULT_MALFORMED_REPLY}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Reply, StationFieldIsCheckedInHex)
{
    // Station 0xAB appears as the two upper-case characters "AB", so a decimal reading of the
    // field would fail here.
    ASSERT_EQ(Build(MODE_READ, 'D', 10, 1, 0xAB), CNETDRV_RESULT_OK);
    EXPECT_EQ(Decode(1, RsbReply("0001", "AB")), CNETDRV_RESULT_OK);
}

TEST_F(Reply, FrameNumbersOutsideTheTablesAreRefused)
{
    ASSERT_EQ(Build(MODE_READ, 'T', 0, 2), CNETDRV_RESULT_OK);
    // Frames count from 1, so with two frames built 0 lies below the range, 3 just above it and
    // 255 at the top of the one-byte field.
    for (int frame : {0, 3, 255}) {
        // Set to 1 so that the refusal is seen to clear it.
        request.replyValid = 1;
        DriverRequest expected = request;
        EXPECT_EQ(Decode(frame, RssReply("11111111")), CNETDRV_RESULT_BAD_FRAME_NUMBER) << frame;
        expected.currentFrame = static_cast<uint8_t>(frame), expected.mode = MODE_DECODE, expected.replyValid = 0;
        EXPECT_EQ(std::memcmp(&expected, &request, sizeof request), 0) << frame;
    }
    // Frame 101 passes a check against this count alone, but the tables hold 100 entries, so the
    // driver must also check against their size.
    request.frameCount = 500;  // a host that scribbled on the record
    EXPECT_EQ(Decode(101, RssReply("11111111")), CNETDRV_RESULT_BAD_FRAME_NUMBER);
}

// A host that rewrites a frame's tables between build and decode could
// send the decoder past the reply, or past the largest receive buffer.
TEST_F(Reply, TablesThatReachPastTheReplyAreRefused)
{
    // The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Tamper { const char *what; void (*apply)(DriverRequest &); };
    const Tamper cases[] = {
        {"data offset past the reply", [](DriverRequest &r) { r.replyDataOffset[0] = 48; }},
        {"reply longer than any build describes", [](DriverRequest &r) { r.replyLength[0] = 2000; }},
        {"contact tables decoded as words", [](DriverRequest &r) { r.decodeKind = DECODE_WORDS; }},
    };
    for (const Tamper &c : cases) {
        // Undoes the changes made to the tables by the case before.
        SetUp();
        // The description also picks the build, so a case that needs contact tables must have
        // "contact" in its text.
        if (std::string(c.what).find("contact") != std::string::npos) {
            ASSERT_EQ(Build(MODE_READ, 'T', 5, 1), CNETDRV_RESULT_OK);
        } else {
            ASSERT_EQ(Build(MODE_READ, 'D', 100, 10), CNETDRV_RESULT_OK);
        }
        // Each change makes the figures disagree. An offset of 48 plus 40 characters runs past the
        // 51 of the reply. Contact tables read as words would take 32 characters from 11 and end
        // at 43, past a reply of 41; read as contacts, the last digit is at 39 and fits.
        c.apply(request);
        const std::string reply = Cnet("<ACK>01RSB0114" + std::string(40, '0') + "<ETX>");
        std::memcpy(receive.data(), reply.data(), reply.size());
        request.currentFrame = 1;
        request.mode = MODE_DECODE;
        DriverRequest expected = request;
        expected.replyValid = 0;
        const std::vector<uint8_t> before = receive;
        // The refusal comes before any decoding, so apart from replyValid the record and the
        // receive buffer stay as the host left them.
        EXPECT_EQ(Call(), CNETDRV_RESULT_OVER_CAPACITY) << c.what;
        EXPECT_EQ(std::memcmp(&expected, &request, sizeof request), 0) << c.what;
        EXPECT_EQ(receive, before) << c.what;
    }
}

TEST_F(Reply, UnknownDecodeKindDecodesNothingButHalvesTheLength)
{
    ASSERT_EQ(Build(MODE_READ, 'D', 10, 2), CNETDRV_RESULT_OK);
    // Set after the build, which writes decodeKind itself.
    request.decodeKind = 4;
    const std::string reply = RsbReply("1234ABCD");
    // An unknown kind is not an error: the reply passes its checks, stays in the buffer as text,
    // and the length still goes from 8 to 4. The result code alone therefore does not prove that
    // bytes were decoded.
    ASSERT_EQ(Decode(1, reply), CNETDRV_RESULT_OK);
    EXPECT_EQ(std::string(receive.begin(), receive.begin() + 19), reply);
    EXPECT_EQ(request.replyDataLength[0], 4);
}

}  // namespace
}  // namespace drivertest
