// The frame log: control bytes by name, one entry per frame with its time
// and direction, and a note where a frame was dropped, ignored or faulted.

#include <cctype>

#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using cnetsim::Direction;
using cnetsim::LogEntry;

// Builds frames from readable text and checks what the log says about them. The fixture gives sim_
// a callback that appends each LogEntry to entries_, so a test feeds bytes with Ask and then reads
// the entries in order. Direction, time, frame text and note are compared separately. ShowFrame
// and FormatLogLine are tested without a simulator, since they only turn bytes or an entry into
// text.
TEST(ShowFrame, NamesControlBytesAndHexesOtherUnprintables)
{
    const Bytes bytes{0x05, 0x04, 0x06, 0x15, 0x03, 'A', '%', ' ', 0x00, 0x7F, 0xFF};
    EXPECT_EQ(cnetsim::ShowFrame(bytes), "<ENQ><EOT><ACK><NAK><ETX>A% <00><7F><FF>");
}

class FrameLog : public SimulatorTest {
protected:
    FrameLog()
    {
        sim_.SetLog([this](const LogEntry &entry) { entries_.push_back(entry); });
    }

    std::vector<LogEntry> entries_;
};

TEST_F(FrameLog, RecordsEachFrameWithDirectionTimeAndWhy)
{
    sim_ = cnetsim::Simulator([] {
        cnetsim::Options options;
        options.baud = 1000;  // a 15-byte reply takes 150 ms
        return options;
    }());
    // The assignment above replaced the simulator that the constructor had hooked up, so the
    // callback is set again; otherwise entries_ would stay empty.
    sim_.SetLog([this](const LogEntry &entry) { entries_.push_back(entry); });
    sim_.AddFault(cnetsim::ParseFaultRule("noreply,for=1,cmd=WSB"));
    Ask("xx<ENQ>01RSB08%DW0010001<EOT><ENQ>07RSB08%DW0010001<EOT><ENQ>01WSB06%DW10001BEEF<EOT>");

    // The field after is the offset from now_. Only the reply has one: 15 bytes at ten bits each
    // are 150 bits, which take 150 ms at 1000 baud.
    const struct {
        Direction direction;
        const char *frame, *note;
        std::chrono::milliseconds after;
    } expected[] = {
        {Direction::Received, "xx", "dropped: noise before ENQ", 0ms},
        {Direction::Received, "<ENQ>01RSB08%DW0010001<EOT>", "", 0ms},
        {Direction::Sent, "<ACK>01RSB01020000<ETX>", "", 150ms},
        {Direction::Received, "<ENQ>07RSB08%DW0010001<EOT>", "not answered: station 07 is not served here", 0ms},
        {Direction::Received, "<ENQ>01WSB06%DW10001BEEF<EOT>", "not answered: noreply,for=1,cmd=WSB", 0ms},
    };
    // An assertion, because the loop indexes expected by the position in entries_ and would run
    // past its end on extra entries.
    ASSERT_EQ(entries_.size(), std::size(expected));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        EXPECT_EQ(entries_[i].direction, expected[i].direction) << i;
        EXPECT_EQ(cnetsim::ShowFrame(entries_[i].bytes), expected[i].frame) << i;
        EXPECT_EQ(entries_[i].note, expected[i].note) << i;
        EXPECT_EQ(entries_[i].time, now_ + expected[i].after) << i;
    }
}

TEST_F(FrameLog, NotesDropsAndFaults)
{
    sim_.AddFault(cnetsim::ParseFaultRule("nak:7132"));
    Ask("<ENQ>01RS<ENQ>20rSS0106%MW100<EOT>A5<ENQ>01RSB08%DW0010001<EOT>");
    // Two dropped frames, the good request and its NAK. Entry 2 is that request, which is why the
    // fault note sits on entry 3.
    ASSERT_EQ(entries_.size(), 4u);
    EXPECT_EQ(entries_[0].note, "dropped: a new ENQ before EOT");
    // The BCC is the low byte of the sum from ENQ through EOT: here the sum is 0x3A4, so A4 is due
    // and A5 is wrong.
    EXPECT_EQ(entries_[1].note, "dropped: BCC A5 where A4 was due");
    EXPECT_EQ(entries_[3].note, "fault: nak:7132");
    EXPECT_EQ(cnetsim::ShowFrame(entries_[3].bytes), "<NAK>01RSB7132<ETX>");
}

TEST(FormatLogLine, StampsDirectionFrameAndNote)
{
    const LogEntry entry{Clock::now(), Direction::Sent, Frame("<ACK>01WSB<ETX>"), "fault: delay:5ms"};
    const std::string line = cnetsim::FormatLogLine(entry, std::chrono::system_clock::now());
    // "YYYY-MM-DD HH:MM:SS.mmm", then the rest.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    // Must stop the test when the line is short, since the loop reads line[i] for each position of
    // shape.
    ASSERT_GT(line.size(), shape.size()) << line;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i])
            << line;
    EXPECT_EQ(line.substr(shape.size()), " sent <ACK>01WSB<ETX> [fault: delay:5ms]");
}

}  // namespace
}  // namespace simtest
