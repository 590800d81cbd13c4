// The one link layer: which link descriptions are refused and in what words, the
// parity words, the connect time-out's default, the client options' bounds,
// and an opening of each kind of link (the simulator with its memory file
// and faults, a TCP peer on loopback, a pseudo-terminal).

#include <gtest/gtest.h>

#include <asio.hpp>
#include <fstream>
#include <functional>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "host/client.h"
#include "host/errors.h"
#include "host/open_link.h"
#include "loaded_driver.h"
#include "support/closed_port.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using cnethost::LinkSpec;

// Checks that a bad link description or option is turned down in exact words, and that a good one
// opens a link that carries bytes. Most tests are tables: each row names a case, builds one value
// and gives the expected text. This helper runs the check and returns the text of an
// InvalidRequestError, or an empty string when nothing was thrown, so taken and refused rows share
// one comparison. Exceptions of other types pass through it and fail the test. The later tests
// open simulated, TCP and serial links and drive them through a client or through raw sends.
std::string Refusal(const std::function<void()> &action)
{
    try {
        action();
    } catch (const cnethost::InvalidRequestError &e) {
        return e.what();
    }
    return "";
}

// Builds a serial description that differs from the defaults only by what `change` sets, so a
// refusal can come from that setting alone. The parameter is a plain function pointer, which means
// the lambdas passed in must not capture anything.
LinkSpec Serial(void (*change)(cnethost::SerialSettings &))
{
    // Only the device is given here; the other members keep their defaults, which the last test in
    // this file shows to be 9600 8N1.
    cnethost::SerialSettings settings{"/dev/ttyUSB0"};
    change(settings);
    return LinkSpec::Serial(settings);
}

// The memory file and the fault list stay empty, so the station list is the only part of the
// description left to refuse.
LinkSpec Stations(std::vector<uint8_t> stations) { return LinkSpec::Simulated({std::move(stations), {}, {}}); }

TEST(LinkSpecTest, ALinkDescriptionIsRefusedInTheWordsOfTheLimitsTable)
{
    // Limits are probed just past their edge where possible: 49 against a minimum of 50, 65536
    // against 65535, station 32 against 31. The good rows guard against a check that refuses too
    // much, for example station 0 or a bracketed IPv6 host.
    const struct {
        const char *what;
        LinkSpec description;
        std::string refusal;  // empty: taken
    } cases[] = {
        {"a serial port", Serial([](auto &) {}), ""},
        {"7E2 at 115200", Serial([](auto &s) { s.baud = 115200, s.dataBits = 7, s.parity = cnethost::Parity::Even, s.stopBits = 2; }), ""},
        {"a slow baud", Serial([](auto &s) { s.baud = 49; }), "49 is out of range for the baud rate (50 to 4000000)"},
        {"9 data bits", Serial([](auto &s) { s.dataBits = 9; }), "9 is out of range for data bits (5 to 8)"},
        {"3 stop bits", Serial([](auto &s) { s.stopBits = 3; }), "3 is out of range for stop bits (1 to 2)"},
        {"a TCP gateway", LinkSpec::Tcp("[::1]:4001", 500ms), ""},
        {"no port", LinkSpec::Tcp("gateway"), "TCP address 'gateway' is not HOST:PORT"},
        {"a port too high", LinkSpec::Tcp("gateway:65536"), "TCP port '65536' is outside 1 to 65535"},
        {"a connect of an hour", LinkSpec::Tcp("gateway:4001", 1h),
         "1h is out of range for the connect time-out (0, or 1ms to 10m)"},
        {"the simulator", LinkSpec::Simulated(), ""},
        {"stations 0 and 31", Stations({0, 31}), ""},
        {"no station", Stations({}), "a simulator serves at least one station"},
        {"station 32", Stations({1, 32}), "32 is out of range for the station (0 to 31)"},
        {"a station twice", Stations({3, 4, 3}), "station 3 is listed twice"},
    };
    for (const auto &c : cases) {
        // An empty `refusal` matches the empty string Refusal() returns when nothing is thrown.
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(Refusal([&] { cnethost::CheckLinkSpec(c.description); }), c.refusal) << c.what;
    }
}

TEST(LinkSpecTest, ParityIsAWordOrTheLetterOf8N1)
{
    using cnethost::Parity;
    // Single letters are taken in either case, but whole words only in lower case: "e" is even
    // while "EVEN" is nothing. "NE" makes sure a longer text is not judged by its first letter.
    const struct {
        std::string text;
        std::optional<Parity> parity;
    } cases[] = {
        {"none", Parity::None}, {"even", Parity::Even}, {"odd", Parity::Odd}, {"N", Parity::None},
        {"e", Parity::Even},    {"O", Parity::Odd},     {"", std::nullopt},   {"EVEN", std::nullopt},
        {"x", std::nullopt},    {"NE", std::nullopt},   {"mark", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(cnethost::ParseParity(c.text), c.parity) << c.text;
    // The round trip: the letter printed for a parity, made into a one-character string, must
    // parse back to the same parity.
    for (const Parity p : {Parity::None, Parity::Even, Parity::Odd}) {
        EXPECT_EQ(cnethost::ParseParity(std::string(1, cnethost::ParityLetter(p))), p);
    }
}

TEST(LinkSpecTest, AConnectTakesItsOwnTimeOutElseTheResponseTimeOutButNoLessThanTwoSeconds)
{
    // Without a time-out of its own the connect gets the larger of the response time-out and 2s,
    // so 1s becomes 2s and 5s stays. The floor does not apply to a time-out given in the
    // description: 300ms stays 300ms.
    EXPECT_EQ(cnethost::ConnectTimeout(LinkSpec::Tcp("h:1"), 1s), 2s);
    EXPECT_EQ(cnethost::ConnectTimeout(LinkSpec::Tcp("h:1"), 5s), 5s);
    EXPECT_EQ(cnethost::ConnectTimeout(LinkSpec::Tcp("h:1", 300ms), 5s), 300ms);
}

TEST(LinkSpecTest, ClientOptionsOutOfTheirRowsAreRefusedAndNoClientTakesThem)
{
    // Zero is judged setting by setting: 0ms is refused for the response time-out but taken for
    // the inter-byte limit.
    const struct {
        const char *what;
        void (*change)(cnethost::ClientOptions &);
        std::string refusal;
    } cases[] = {
        {"the defaults", [](auto &) {}, ""},
        {"station 32", [](auto &o) { o.station = 32; }, "32 is out of range for the station (0 to 31)"},
        {"no response time-out", [](auto &o) { o.timing.responseTimeout = 0ms; },
         "0ms is out of range for the response time-out (1ms to 10m)"},
        {"no inter-byte limit", [](auto &o) { o.timing.interByteTimeout = 0ms; }, ""},
        {"a late limit of an hour", [](auto &o) { o.lateLimit = 1h; },
         "1h is out of range for the late limit (0, or 1ms to 10m)"},
        {"101 read retries", [](auto &o) { o.readRetries = 101; }, "101 is out of range for read retries (0 to 100)"},
        {"-1 write retries", [](auto &o) { o.writeRetries = -1; }, "-1 is out of range for write retries (0 to 100)"},
        {"-1 reconnects", [](auto &o) { o.reconnectAttempts = -1; },
         "-1 is out of range for reconnect attempts (0 to 100)"},
    };
    for (const auto &c : cases) {
        // Fresh defaults for each row, so a change made by one row cannot leak into the next.
        cnethost::ClientOptions options;
        c.change(options);
        EXPECT_EQ(Refusal([&] { cnethost::CheckClientOptions(options); }), c.refusal) << c.what;
        // Constructs a whole client and drops it at once. The simulated link needs no device or
        // peer, so the options are all that a row can make it refuse.
        const auto make = [&] {
            cnethost::Client(hosttest::LoadedDriver(), cnethost::OpenLink(LinkSpec::Simulated(), {}), options);
        };
        // The constructor must refuse in the same words as the separate check, and the defaults
        // row shows that it does construct otherwise.
        EXPECT_EQ(Refusal(make), c.refusal) << c.what;
    }
}

TEST(LinkSpecTest, TheSimulatorOpensWithItsMemoryFileAndFaultsAndKeepsThemAcrossOpenings)
{
    const testing_support::TempFolder folder;
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the opener reads it.
    std::ofstream(folder.File("plc.mem")) << "D5 = 1234\n";
    // `limit=1` lets the fault strike one request only, which the rest of the test relies on to
    // tell a kept fault count from a fresh one.
    const cnethost::LinkOpener opener(
        LinkSpec::Simulated({{1, 2}, folder.File("plc.mem"), {"nak:7132,limit=1"}}));
    ASSERT_NE(opener.Simulator(), nullptr);
    cnethost::ClientOptions options;
    options.station = 2;
    {
        cnethost::Client client(hosttest::LoadedDriver(), opener.Open({}), options);
        // This first request uses up the fault and fails, so the write that follows goes through.
        EXPECT_THROW(client.ReadWords('D', 5, 1), cnethost::NegativeReplyError);
        client.WriteWords('D', 6, std::vector<uint16_t>{77});
    }
    cnethost::Client again(hosttest::LoadedDriver(), opener.Open({}), options);
    // 1234 comes from the memory file and 77 from the previous client, now gone. Both are found
    // because the memory belongs to the opener's simulator and not to a link or a client.
    EXPECT_EQ(again.ReadWords('D', 5, 2).words, (std::vector<uint16_t>{1234, 77}));

    // A later opener of the same description given the simulator (a reloaded map's
    // link) goes on with its memory, and its fault is not added again.
    const cnethost::LinkOpener reloaded(opener.Description(), opener.Simulator());
    EXPECT_EQ(reloaded.Simulator(), opener.Simulator());
    // Were the fault added again with the reused simulator, this first read would meet it and
    // throw NegativeReplyError.
    cnethost::Client later(hosttest::LoadedDriver(), reloaded.Open({}), options);
    EXPECT_EQ(later.ReadWords('D', 5, 2).words, (std::vector<uint16_t>{1234, 77}));
}

TEST(LinkSpecTest, ABadFaultRuleOrMemoryFileIsRefusedNamingItBeforeAnythingOpens)
{
    const testing_support::TempFolder folder;
    std::ofstream(folder.File("cut.mem")) << "D1 = 7\nD2 = nonsense\n";
    using Part = cnethost::SimulatorSetupError::Part;
    // `item` must match exactly, `why` only as a part of the reason. In the first row the leading
    // "noreply" is a good rule, so the refusal must single out the second one.
    const struct {
        cnethost::SimulatorSetup description;
        Part part;
        std::string item, why;
    } cases[] = {
        {{{1}, "", {"noreply", "nak:zz"}}, Part::FaultRule, "nak:zz", "four hexadecimal digits"},
        {{{1}, folder.File("missing.mem"), {}}, Part::MemoryFile, folder.File("missing.mem"), "cannot open"},
        {{{1}, folder.File("cut.mem"), {}}, Part::MemoryFile, folder.File("cut.mem"), "line 2"},
    };
    for (const auto &c : cases) {
        try {
            // The constructor itself has to throw; Open() is not called in this test.
            cnethost::LinkOpener opener(LinkSpec::Simulated(c.description));
            // Records the failure without leaving the loop, so the other rows are still tried.
            ADD_FAILURE() << c.item << " was taken";
        } catch (const cnethost::SimulatorSetupError &e) {
            EXPECT_EQ(e.WhichPart(), c.part) << c.item;
            EXPECT_EQ(e.Item(), c.item);
            EXPECT_NE(e.Why().find(c.why), std::string::npos) << e.Why();
            // Asserts that the message ends with the reason: the place where it is found must be
            // the message length less the reason length. With 50 characters and a reason of 20
            // that is 30; a missing reason gives npos and fails.
            EXPECT_EQ(std::string(e.what()).find(e.Why()), std::string(e.what()).size() - e.Why().size());
        }
    }
    // The same rule check as a function that returns the problem as text, empty for a good rule.
    EXPECT_NE(cnethost::FaultRuleProblem("nak:zz"), "");
    EXPECT_EQ(cnethost::FaultRuleProblem("noreply,every=2"), "");
}

TEST(LinkSpecTest, ATcpLinkConnectsToAPeerOnLoopbackAndAClosedPortIsATransportError)
{
    asio::io_context io;
    // Port 0 makes the system pick a free port, which the next line reads back.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::string endpoint = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    const LinkSpec description = LinkSpec::Tcp(endpoint);
    // OpenLink takes a point in time and not a duration. The description has no connect time-out,
    // so ConnectTimeout gives 2s here, the floor, and not the 1s passed in.
    const auto link = cnethost::OpenLink(description, cnethost::Clock::now() + cnethost::ConnectTimeout(description, 1s));
    // Accepting after the connect works on one thread because the listening socket already queues
    // the finished connection.
    asio::ip::tcp::socket peer = acceptor.accept();
    // The literal is split because a hex escape swallows every hex digit after it: unsplit, the
    // digits 01 would become part of the \x05 escape.
    const std::string hello = "\x05" "01RSS";
    link->Send({reinterpret_cast<const uint8_t *>(hello.data()), hello.size()});
    std::string got(hello.size(), '\0');
    // Blocks until the whole buffer is filled, so `got` has to have its full size beforehand.
    asio::read(peer, asio::buffer(got));
    EXPECT_EQ(got, hello);

    const std::string closed = testing_support::ClosedLoopbackEndpoint();
    EXPECT_THROW(cnethost::OpenLink(LinkSpec::Tcp(closed), cnethost::Clock::now() + 2s), cnethost::TransportError);
}

#if !defined(_WIN32)
TEST(LinkSpecTest, ASerialLinkOpensAPseudoTerminalAndAMissingPortIsATransportError)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end can be opened only after both grantpt and unlockpt, so these come before the
    // link is opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    cnethost::SerialSettings settings{ptsname(master), 19200, 8, cnethost::Parity::None, 2};
    const auto link = cnethost::OpenLink(LinkSpec::Serial(settings), {});
    const std::string hello = "\x05" "01RSS";
    link->Send({reinterpret_cast<const uint8_t *>(hello.data()), hello.size()});
    std::string got;
    // The bytes may arrive in pieces, so they are gathered until all are there. Each wait is
    // bounded to 2 seconds; a time-out ends the loop and the comparison below then fails with what
    // did arrive.
    for (pollfd p{master, POLLIN, 0}; got.size() < hello.size() && poll(&p, 1, 2000) == 1;) {
        char buffer[16];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, hello);
    close(master);

    try {
        cnethost::OpenLink(Serial([](auto &s) { s.device = "/nonexistent/tty"; }), {});
        ADD_FAILURE() << "a missing port opened";
    } catch (const cnethost::TransportError &e) {
        // rfind with position 0 tests for a prefix. The text after the colon is left open, and the
        // 9600 8N1 in it are the defaults, since only the device was changed.
        EXPECT_EQ(std::string(e.what()).rfind("cannot open /nonexistent/tty 9600 8N1: ", 0), 0u) << e.what();
    }
}
#endif

}  // namespace
