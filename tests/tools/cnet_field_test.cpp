// The cnet tool as used on a real line, against its embedded simulator: a
// memory file that is never anything but a regular file and never left
// half written, typed values, poll records a script can trust, options
// that belong to another link refused, and help whose examples run.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "cnet_tool.h"
#include "support/temp_folder.h"

namespace {

using tooltest::Cnet;
using tooltest::Count;
using tooltest::Lines;
using testing_support::TempFolder;

// The tests run the cnet tool against its embedded simulator and check exit status, exact output
// and the files it leaves. Small helpers read and write files, check timestamps, split help
// examples into words and interrupt a run. Tests that touch files work in a TempFolder of their
// own, whose listing shows whether a save left anything behind. Where nothing may be sent, --trace
// is on, so that a frame would show up as extra lines on stderr. The stop tests start a
// ChildProcess, let it settle into a wait, signal it and time how long it takes to end.
std::string FileText(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, so a tool started next
// sees the whole text. An existing file is replaced.
void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// "2026-12-22T17:13:55.123+01:00": local time with milliseconds and the
// zone's offset. (std::regex trips GCC 12's -Wmaybe-uninitialized under ASan.)
constexpr size_t kOffsetTimestampLength = 29;

// Checks only the form of the line's start: digits are not held to valid months or hours, and
// anything may follow the timestamp.
bool StartsWithOffsetTimestamp(const std::string &line)
{
    // In the pattern d stands for a digit and + for either sign; other characters stand for
    // themselves. Its length must stay equal to kOffsetTimestampLength, by which callers cut the
    // timestamp off.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        const bool fits = shape[i] == 'd' ? (c >= '0' && c <= '9') : shape[i] == '+' ? (c == '+' || c == '-') : c == shape[i];
        if (!fits) return false;
    }
    return true;
}

TEST(CnetSimMemoryTest, WhatIsNotARegularFileIsRefusedBeforeAnyFrame)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "a-folder");
    // Opening a FIFO to read normally blocks until a writer comes, so the tool has to look at the
    // file's type before it opens it.
    ASSERT_EQ(::mkfifo((folder / "a-fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", folder / "to-null");
    // Taken after the setup, so the comparison at the end shows only what the tool itself added or
    // removed.
    const std::set<std::string> before = folder.Names();
    struct Case {
        std::string path;
        const char *says;
    };
    // In the last case it is the parent folder that is missing, not just the file. A missing file
    // alone is fine, as other tests start without one.
    for (const Case &c : {Case{folder / "a-folder", "is a directory"}, Case{folder / "a-fifo", "is a FIFO"},
                          Case{folder / "to-null", "is a character device"},
                          Case{folder / "missing/memory", "does not exist"}}) {
        const auto r = Cnet({"--trace", "--sim-memory", c.path, "write", "D10", "7"});
        EXPECT_EQ(r.status, 2) << c.path;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;  // no frame was traced
        EXPECT_NE(r.err.find("cnet: --sim-memory " + c.path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(folder.Names(), before);
    // The link must still be a link: a save that renamed a new file over it would have put a
    // regular file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "to-null"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "a-folder"));
}

TEST(CnetSimMemoryTest, ASaveGoesThroughSymbolicLinksAndLeavesNothingBehind)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "real");
    std::filesystem::create_directories(folder / "links");
    const std::string link = folder / "links/memory";
    // The relative target is resolved from links/, where the link lies, so the data belongs in
    // real/memory.
    std::filesystem::create_symlink("../real/memory", link);  // dangling until the first save
    ASSERT_EQ(Cnet({"--sim-memory", link, "write", "D10", "0x1234"}).status, 0);
    // The first run creates the target and this one replaces an existing file, so both ways of
    // saving go through the link.
    ASSERT_EQ(Cnet({"--sim-memory", link, "write", "D11", "5"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(FileText(folder / "real/memory").find("0x1234"), std::string::npos);
    // Both folders are listed because a temporary file could have been left beside the target or
    // beside the link.
    EXPECT_EQ(folder.Names("real"), std::set<std::string>{"memory"});
    EXPECT_EQ(folder.Names("links"), std::set<std::string>{"memory"});
    // Reading through the real path shows that both runs saved to one file, and that the second
    // kept the D10 of the first.
    EXPECT_EQ(Cnet({"--sim-memory", folder / "real/memory", "--format", "csv", "read", "D10", "2"}).out,
              "address,hex,decimal\nD10,0x1234,4660\nD11,0x0005,5\n");
}

TEST(CnetSimMemoryTest, AReadLeavesAHandWrittenFileAsItWas)
{
    TempFolder folder;
    const std::string memory = folder / "scenario.mem";
    // The comments and spacing are there to be lost: a save that only wrote the values back would
    // change the text even with D100 still 42.
    const std::string handWritten = "# pump station scenario\nD100 = 42   # set point\n";
    WriteFile(memory, handWritten);
    const auto read = Cnet({"--sim-memory", memory, "--format", "csv", "read", "D100"});
    EXPECT_EQ(read.out, "address,hex,decimal\nD100,0x002A,42\n") << read.err;
    ASSERT_EQ(Cnet({"--sim-memory", memory, "poll", "D100", "--count", "2"}).status, 0);
    EXPECT_EQ(FileText(memory), handWritten);
    ASSERT_EQ(Cnet({"--sim-memory", memory, "write", "D101", "7"}).status, 0);
    // A write does rewrite the file, which shows that the equality above holds because reads and
    // polls do not save.
    EXPECT_NE(FileText(memory), handWritten);
    EXPECT_EQ(Cnet({"--sim-memory", memory, "--format", "csv", "read", "D100", "2"}).out,
              "address,hex,decimal\nD100,0x002A,42\nD101,0x0007,7\n");
    EXPECT_EQ(folder.Names(), std::set<std::string>{"scenario.mem"});
}

TEST(CnetOptionsTest, BadValuesAreNamedAsTypedAndNothingIsSent)
{
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    // Many values sit just past a limit. A bare 0.4 is refused against a minimum of 1ms, so a
    // number without a unit counts as milliseconds; as seconds it would be 400 ms and in range.
    // Station 0x20 is 32, one above 31. An f32 takes two words, so at D99999 it runs past the end,
    // and 1e40 exceeds the largest float, about 3.4e38. The last text ends in a two-byte UTF-8
    // letter, which is not ASCII.
    const std::vector<Case> cases{
        {{"write", "D0", "0x-1"}, "value '0x-1' is not a number"},
        {{"write", "D0", "-0x1"}, "value '-0x1' is not a number"},
        {{"--tcp", "127.0.0.1:99999", "read", "D1"}, "--tcp: TCP port '99999' is outside 1 to 65535"},
        {{"--tcp", "127.0.0.1:0", "read", "D1"}, "TCP port '0' is outside 1 to 65535"},
        {{"--tcp", "127.0.0.1:-1", "read", "D1"}, "TCP port '-1' is not a number"},
        {{"--timeout", "0.4", "read", "D1"}, "--timeout: '0.4' is out of range for the response time-out (1ms to 10m)"},
        {{"--timeout", "3000000h", "read", "D1"}, "--timeout: '3000000h' is out of range"},
        {{"--timeout", "1e300s", "read", "D1"}, "'1e300s' is out of range"},
        {{"--inter-byte-timeout", "0.5ms", "read", "D1"}, "'0.5ms' is out of range for the inter-byte time-out (0, or"},
        {{"--late-limit", "0.5ms", "read", "D1"}, "--late-limit: '0.5ms' is out of range for the late limit"},
        {{"--late-limit", "11m", "read", "D1"}, "'11m' is out of range for the late limit (0, or 1ms to 10m)"},
        {{"--late-limit", "soon", "read", "D1"}, "'soon' is not a duration"},
        {{"--station", "0x20", "read", "D1"}, "'0x20' is out of range for the station (0 to 31)"},
        {{"--retries", "101", "read", "D1"}, "'101' is out of range for read retries (0 to 100)"},
        {{"--station", "010x", "read", "D1"}, "'010x' is not a whole number"},
        {{"--retries", "1e3", "read", "D1"}, "'1e3' is not a whole number"},
        {{"--baud", "19200", "read", "D1"}, "--baud applies to a serial port (--port) only, not to the embedded simulator"},
        {{"--parity", "even", "--tcp", "127.0.0.1:1", "read", "D1"}, "--parity applies to a serial port (--port) only, not to a TCP gateway"},
        {{"--parity", "mark", "--port", "/dev/null", "read", "D1"}, "--parity: 'mark' is not one of none, even, odd"},
        {{"--word-order", "middle", "read", "D1:i32"}, "'middle' is not one of low-first, high-first"},
        {{"read", "D1:float"}, "unknown type 'float'"},
        {{"read", "M1:i16"}, "holds bits"},
        {{"read", "D99999:f32"}, "run past D99999"},
        {{"write", "D1:f32", "1e40"}, "'1e40' does not fit"},
        {{"write", "D1:i16", "70000"}, "'70000' does not fit"},
        {{"write", "D1:bcd16", "12A"}, "'12A' is not a decimal number"},
        {{"write", "D1:u32", "-1"}, "'-1' does not fit"},
        {{"write", "D1:str", "PUMP", "1"}, "str takes one text"},
        {{"write", "D1:str", "caf\xc3\xa9"}, "not printable ASCII"},
    };
    for (const Case &c : cases) {
        // With tracing on, a frame sent before the refusal would add lines to stderr and break the
        // one-line check below.
        std::vector<std::string> args{"--trace"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Cnet(args);
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(CnetOptionsTest, StationsTakeHexAndLeadingZerosAreDecimal)
{
    // Station 0x1F is 31 and goes into the frame as the two hex digits 1F.
    EXPECT_NE(Cnet({"--station", "0x1F", "--trace", "read", "D0"}).err.find("<ENQ>1FrSB"), std::string::npos);
    // 010 is read as decimal ten, hence 0A; read as octal it would be eight and show as 08.
    EXPECT_NE(Cnet({"--station", "010", "--trace", "read", "D0"}).err.find("<ENQ>0ArSB"), std::string::npos);
}

TEST(CnetOptionsTest, ConfirmReadsReadsEveryFrameTwice)
{
    const auto once = Cnet({"--trace", "read", "D0", "2"});
    EXPECT_EQ(Count(once.err, " -> "), 1u) << once.err;
    const auto twice = Cnet({"--trace", "--confirm-reads", "--format", "csv", "read", "D0", "2"});
    EXPECT_EQ(twice.status, 0) << twice.err;
    // The repeated read shows only in the trace; the output still lists each address once.
    EXPECT_EQ(Count(twice.err, " -> "), 2u) << twice.err;
    EXPECT_EQ(twice.out, "address,hex,decimal\nD0,0x0000,0\nD1,0x0000,0\n");
}

TEST(CnetOptionsTest, InterByteTimeOutZeroIsOff)
{
    // The reply comes in two halves 300 ms apart, within the 1 s time-out.
    const std::vector<std::string> split{"--sim-fault", "split:300ms", "--timeout", "1s", "--retries", "0"};
    // The same split reply is read with two limits, so only the inter-byte limit can make the
    // outcomes differ. With --retries 0 a second attempt cannot hide the first result.
    auto with = [&](const char *interByte) {
        std::vector<std::string> args = split;
        args.insert(args.end(), {"--inter-byte-timeout", interByte, "--format", "csv", "read", "D0"});
        return Cnet(args);
    };
    const auto off = with("0");
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "address,hex,decimal\nD0,0x0000,0\n");
    // The gap of 300 ms is longer than the 100 ms allowed, so the read fails although the reply
    // would be complete within the 1 s time-out.
    const auto limited = with("100ms");
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("nothing for 100 ms"), std::string::npos) << limited.err;
}

TEST(CnetTypedValuesTest, FloatsTextAndBcdShowAsTheirType)
{
    TempFolder folder;
    const std::string memory = folder / "memory";
    auto cnet = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--sim-memory", memory});
        return Cnet(args);
    };
    // Each f32 fills two words, so three values take D100 to D105 and show at every second
    // address.
    EXPECT_EQ(cnet({"write", "D100:f32", "3.5", "-1.25", "0.1"}).out, "wrote D100..D105 (6 words)\n");
    EXPECT_EQ(cnet({"read", "D100:f32", "3"}).out,
              "address  value\n"
              "D100       3.5\n"
              "D102     -1.25\n"
              "D104       0.1\n");
    EXPECT_EQ(cnet({"--format", "json", "read", "D100:f32", "3"}).out,
              "{\"device\":\"D\",\"first\":100,\"count\":3,\"type\":\"f32\",\"values\":[{\"address\":\"D100\",\"value\":3.5},"
              "{\"address\":\"D102\",\"value\":-1.25},{\"address\":\"D104\",\"value\":0.1}]}\n");
    // 3.5 as a float is 0x40600000. The low word comes first by default, so D100 holds 0x0000 and
    // D101 holds 0x4060, which is 16480.
    EXPECT_EQ(cnet({"--format", "csv", "read", "D100", "2"}).out, "address,hex,decimal\nD100,0x0000,0\nD101,0x4060,16480\n");

    // Two characters share a word, so six take three words. When reading, the count after str is
    // in characters, not words.
    EXPECT_EQ(cnet({"write", "D200:str", "PUMP-1"}).out, "wrote D200..D202 (3 words)\n");
    EXPECT_EQ(cnet({"--format", "csv", "read", "D200:str", "6"}).out, "address,value\nD200,PUMP-1\n");
    // Text the PLC holds is shown as it is, unprintable bytes escaped.
    ASSERT_EQ(cnet({"write", "D300", "0x0141", "0x5C22"}).status, 0);
    // The low byte of a word is its first character: 0x0141 gives A and then byte 01, 0x5C22 a
    // quote and then a backslash. The tool writes byte 01 as \x01 and doubles the backslash; CSV
    // then wraps the field in quotes and doubles the quote inside it.
    EXPECT_EQ(cnet({"--format", "csv", "read", "D300:str", "4"}).out, "address,value\nD300,\"A\\x01\"\"\\\\\"\n");
    // JSON escapes the tool's own backslashes once more, so the one backslash in the PLC ends up
    // as four. The count is 1 because the four characters form one text.
    EXPECT_EQ(cnet({"--format", "json", "read", "D300:str", "4"}).out,
              "{\"device\":\"D\",\"first\":300,\"count\":1,\"type\":\"str\",\"values\":[{\"address\":\"D300\",\"value\":"
              "\"A\\\\x01\\\"\\\\\\\\\"}]}\n");

    ASSERT_EQ(cnet({"write", "D400", "0x12A4"}).status, 0);
    // The digit A is not decimal, so the word is shown raw behind a marker rather than as a number
    // that could be taken for real.
    EXPECT_EQ(cnet({"--format", "csv", "read", "D400:bcd16"}).out, "address,value\nD400,invalid-bcd:0x12A4\n");
    EXPECT_EQ(cnet({"--format", "csv", "read", "D400:hex"}).out, "address,value\nD400,0x12A4\n");
}

TEST(CnetPollTest, AFailedPollIsARecordAndTheSummaryGivesLossAndResponseTimes)
{
    // Without retries each poll is one frame, so every=2 makes exactly polls 2 and 4 fail.
    const std::vector<std::string> faulty{"--sim-fault", "noreply,every=2", "--retries", "0", "--timeout", "30ms"};
    auto poll = [&](const std::string &format) {
        std::vector<std::string> args = faulty;
        args.insert(args.end(), {"--format", format, "poll", "D100", "--count", "4", "--interval", "0"});
        return Cnet(args);
    };
    const auto csv = poll("csv");
    EXPECT_EQ(csv.status, 1);
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time,address,hex,decimal,error");
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_TRUE(StartsWithOffsetTimestamp(line)) << line;
        // The timestamp check above does not end the test, so the line may be too short here; min
        // keeps substr from throwing.
        const std::string rest = line.substr(std::min<size_t>(line.size(), kOffsetTimestampLength));
        if (n % 2) {
            EXPECT_EQ(rest, ",D100,0x0000,0,") << line;
        } else {
            // The hex and decimal columns stay empty for a failed poll, so no value can be
            // mistaken for a reading. Only the start is compared, as more text may follow.
            EXPECT_EQ(rest.rfind(",D100,,,no reply from station 1 within 30 ms", 0), 0u) << line;
        }
    }
    EXPECT_NE(csv.err.find("cnet: note: --interval 0ms is below 100 ms: polling every 100 ms\n"), std::string::npos)
        << csv.err;
    // Two failures in four polls are 50.0% loss. The response times vary from run to run, so the
    // check stops before their values.
    EXPECT_NE(csv.err.find("sent 4, ok 2, errors 0, time-outs 2, retries 0\n"
                           "polls 4, failures 2 (50.0% loss), reconnects 0, resyncs 0, response min/avg/max "),
              std::string::npos)
        << csv.err;

    const auto table = poll("table");
    EXPECT_EQ(Count(table.out, " failed: no reply from station 1 within 30 ms"), 2u) << table.out;
    const auto json = poll("json");
    EXPECT_NE(json.out.find("\"failures\":2,\"loss_percent\":50.0,\"reconnects\":0,\"resyncs\":0,\"response_ms\":{\"min\":"),
              std::string::npos)
        << json.out;
}

TEST(CnetPollTest, IntervalsBelowTheFloorArePolledAtTheFloor)
{
    const auto start = std::chrono::steady_clock::now();
    const auto r = Cnet({"poll", "D0", "--count", "3", "--interval", "1ms"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Three polls have two gaps between them, each raised from 1 ms to the 100 ms floor, which
    // gives at least 200 ms. There is no upper bound, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// Ctrl-C while every frame waits out a 5 s time-out (with retries and quiet
// line waits, far longer): the run ends within moments, in order.
struct Interrupted {
    int status;
    // Time from just before the signal to the end of the process, without the start and the first
    // second of waiting.
    std::chrono::steady_clock::duration took;
    std::string out;
    std::string err;
};

// Starts the tool with a simulator that does not answer, signals it one second later and collects
// how it ended. The fault options go before args, so args can begin with a command or with further
// options.
Interrupted InterruptDuringNoReply(const std::vector<std::string> &args, int signal = SIGINT)
{
    std::vector<std::string> argv{CNET_TOOL_PATH, "--sim-fault", "noreply", "--timeout", "5s"};
    argv.insert(argv.end(), args.begin(), args.end());
    testing_support::ChildProcess cnet(argv);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // well into the first wait
    const auto sent = std::chrono::steady_clock::now();
    cnet.Signal(signal);
    // Finish has to return before the clock is read again below, because the time taken includes
    // the process's exit.
    const int status = cnet.Finish();
    return {status, std::chrono::steady_clock::now() - sent, cnet.Stdout(), cnet.Stderr()};
}

TEST(CnetStopTest, CtrlCEndsAPollWithItsSummaryLongBeforeTheTimeOut)
{
    const Interrupted r = InterruptDuringNoReply({"poll", "D100"});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_LT(r.took, std::chrono::seconds(3));  // a 5 s time-out; slack for a loaded machine
    // The frame cut off by the signal counts neither as sent nor as timed out, so all counts stay
    // at 0.
    EXPECT_NE(r.out.find("sent 0, ok 0, errors 0, time-outs 0, retries 0\npolls 0, failures 0"), std::string::npos) << r.out;
    const Interrupted json = InterruptDuringNoReply({"--format", "json", "poll", "D100"});
    EXPECT_EQ(json.status, 130);
    EXPECT_NE(json.out.find("{\"summary\":{\"sent\":0,"), std::string::npos) << json.out;
    const Interrupted term = InterruptDuringNoReply({"poll", "D100"}, SIGTERM);
    // 143 is 128 plus 15, the number of SIGTERM. The summary is printed for this signal too.
    EXPECT_EQ(term.status, 143);
    EXPECT_NE(term.out.find("sent 0, ok 0"), std::string::npos) << term.out;
}

TEST(CnetStopTest, CtrlCEndsAReadAndTellsWhenAWriteWasSent)
{
    const Interrupted read = InterruptDuringNoReply({"read", "D0", "10"});
    EXPECT_EQ(read.status, 130);
    EXPECT_LT(read.took, std::chrono::seconds(3));
    // The whole of stderr is compared: an interrupted read changed nothing in the PLC, so there is
    // nothing more to tell.
    EXPECT_EQ(read.err, "cnet: stopped\n");
    EXPECT_EQ(read.out, "");
    const Interrupted write = InterruptDuringNoReply({"write", "D0", "1", "2"});
    EXPECT_EQ(write.status, 130);
    // Both words fit in one frame, hence 1 of 1. The frame had left but no reply had come, so the
    // tool can claim neither success nor failure.
    EXPECT_EQ(write.err, "cnet: stopped: write frame 1 of 1 was sent, outcome unknown\n");
}

// A loopback listener that never accepts, its queue filled: a further
// connect to it is neither taken nor refused, it hangs.
class HangingListener {
public:
    HangingListener()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves port 0, so bind picks a free one. getsockname then writes the
        // real port back into the same struct, which the fillers below connect to.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&at), size);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size);
        port_ = ntohs(at.sin_port);
        // Even a backlog of 0 can let a connection into the queue, so several fillers are used to
        // fill it. They are non-blocking because a connect to a full queue would otherwise hang
        // this constructor.
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(filler, F_SETFL, O_NONBLOCK);
            ::connect(filler, reinterpret_cast<sockaddr *>(&at), size);
            // The sockets stay open as long as the object lives; closing them early could free
            // places in the queue.
            fillers_.push_back(filler);
        }
    }
    ~HangingListener()
    {
        for (const int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(CnetStopTest, CtrlCEndsAConnectStillUnderWay)
{
    // Must outlive the child: once the listener is closed, a connect would be refused instead of
    // hanging.
    const HangingListener gateway;
    testing_support::ChildProcess cnet({CNET_TOOL_PATH, "--tcp", gateway.Endpoint(), "--timeout", "5s", "read", "D0"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto sent = std::chrono::steady_clock::now();
    cnet.Signal(SIGINT);
    const int status = cnet.Finish();
    EXPECT_EQ(status, 130) << cnet.Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));  // the connect waits 5 s
    EXPECT_EQ(cnet.Stderr(), "cnet: stopped\n");
}

// A help example as the words a shell would pass: spaces split, double
// quotes group.
std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells whether a word has begun, even an empty one: a pair of quotes with nothing between
    // them yields an empty word, while a run of spaces yields none. For example, write D1:str "A
    // B" gives three words, the last with both its spaces.
    bool any = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no space after it to end it, so it is added here.
    if (any) words.push_back(word);
    return words;
}

std::vector<std::string> ExamplesIn(const std::string &help)
{
    std::vector<std::string> examples;
    // 11 is the length of the heading with the newline on either side, so reading starts at the
    // first example.
    std::istringstream lines(help.substr(help.find("\nExamples:\n") + 11));
    // The list ends at the first line that is not an indented cnet command. Only the two spaces
    // are cut off, so each example still begins with cnet.
    for (std::string line; std::getline(lines, line) && line.rfind("  cnet ", 0) == 0;) examples.push_back(line.substr(2));
    return examples;
}

TEST(CnetHelpTest, EveryHelpStandsAloneAndItsExamplesRun)
{
    size_t examples = 0;
    // The empty name stands for the tool's general help, which is asked for without a command.
    for (const std::string command : {"", "read", "write", "set", "poll"}) {
        const auto help = command.empty() ? Cnet({"--help"}) : Cnet({command, "--help"});
        EXPECT_EQ(help.status, 0);
        for (const char *part : {"D0 to D99999", "M0 to M1599999", "T0 to T9999", "u16 i16 hex i32 u32 f32 i64 f64 bcd16 bcd32 str",
                                 "Exit status:", "130", "nak[:CODE]", "every=N", "R=S"}) {
            EXPECT_NE(help.out.find(part), std::string::npos) << command << " help lacks " << part;
        }
        const std::vector<std::string> lines = ExamplesIn(help.out);
        EXPECT_FALSE(lines.empty()) << command;
        for (const std::string &line : lines) {
            std::vector<std::string> args = Words(line);
            // The first word is the program's name, which Cnet does not take among its arguments.
            args.erase(args.begin());
            const auto r = Cnet(args);
            EXPECT_EQ(r.status, 0) << line << ": " << r.err;
            // An example must not even print a note, such as the one for a poll interval below the
            // floor.
            EXPECT_EQ(r.err, "") << line;
            ++examples;
        }
    }
    // Counted over all five helps, so that the test cannot pass by finding just a few examples to
    // run.
    EXPECT_GE(examples, 20u);
}

TEST(CnetHelpTest, VersionNamesTheBuildAndTheDriver)
{
    const auto r = Cnet({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "cnet " CNET_VERSION "\ndriver: " + (std::filesystem::path(CNETDRV_PATH).parent_path() / "libcnetdrv.so").string() + "\n");
}

TEST(CnetDriverTest, ABareNameIsLookedForHereFirstAndAFailedDefaultNamesEveryPlace)
{
    TempFolder folder;
    std::filesystem::copy_file(CNETDRV_PATH, folder / "mydriver.so");
    // The shell's cd gives the tool another current folder without moving the test process. exec
    // puts the tool in the shell's place, so the status is the tool's own.
    const std::string inFolder = "cd '" + folder.Path().string() + "' && exec '" CNET_TOOL_PATH "' ";
    const auto here = testing_support::Run({"/bin/sh", "-c", inFolder + "--driver mydriver.so read D0"});
    EXPECT_EQ(here.status, 0) << here.err;
    const auto missing = testing_support::Run({"/bin/sh", "-c", inFolder + "--driver nodriver.so read D0"});
    EXPECT_EQ(missing.status, 1);
    // For a bare name the message has to say which folder was current, not just repeat the name.
    EXPECT_NE(missing.err.find("not in the current folder (" + folder.Path().string() + ")"), std::string::npos)
        << missing.err;

    // The tool is copied to a folder with no driver beside it, so its default search, which starts
    // from where the program lies, comes up empty.
    std::filesystem::copy_file(CNET_TOOL_PATH, folder / "cnet");
    const auto lonely = testing_support::Run({folder / "cnet", "read", "D0"});
    EXPECT_EQ(lonely.status, 1);
    // The second path keeps its .. as text, so the message must show the place as the tool put it
    // together and not a shortened form.
    for (const std::string &place : {folder / "libcnetdrv.so", folder / "../lib/libcnetdrv.so"}) {
        EXPECT_NE(lonely.err.find(place), std::string::npos) << lonely.err;
    }
    EXPECT_EQ(Lines(lonely.err), 1u);
}

}  // namespace
