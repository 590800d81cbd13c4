// cnet-gateway as a program: --check, exit statuses, the embedded demo, and
// a stop on SIGTERM that still says offline.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ChildProcess;

// Runs the built gateway as a child process and judges it by exit status, stdout and stderr.
// Invocations that end by themselves go through Run, which hands back all three. Tests that need a
// living gateway hold a ChildProcess: they wait for a first sign of life, send signals, then call
// Finish for the exit status. Maps and other inputs are written to temporary folders before the
// gateway starts, while the example maps come from the source tree.
const std::string kDemo = std::string(CNET_SOURCE_DIR) + "/examples/demo.toml";

TEST(GatewayProgram, CheckPrintsThePlan)
{
    const auto r = testing_support::Run({CNET_GATEWAY_PATH, "--check", "--verbose", kDemo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 links, 6 tags"), std::string::npos) << r.out;
    // Pins the merging of two tags into one frame, so a change to the planner, the frame size or
    // the time estimate shows up here.
    EXPECT_NE(r.out.find("word read D100..D103 (4 words), 1 frame, 50 bytes, 57.1 ms: press/strokes press/force"), std::string::npos)
        << r.out;
}

TEST(GatewayProgram, TheCommentedExampleMapChecks)
{
    const auto r = testing_support::Run(
        {CNET_GATEWAY_PATH, "--check", "-v", std::string(CNET_SOURCE_DIR) + "/examples/plant.toml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 links, 11 tags"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("individual read of bits M38 T5, 1 frame, 43 bytes, 27.4 ms: press/pump press/guard-timer"), std::string::npos) << r.out;
}

TEST(GatewayProgram, CheckWarnsAboutWritableTagsThatShareAWord)
{
    const testing_support::TempFolder dir;
    const std::string map = dir.File("shared.toml");
    std::ofstream(map) << "[[link]]\nname = \"l\"\nsim = true\n"
                          "[[tag]]\nname = \"speed\"\naddress = \"D100\"\ntype = \"u32\"\nwritable = true\n"
                          "[[tag]]\nname = \"speed/high\"\naddress = \"D101\"\nwritable = true\n";
    const auto r = testing_support::Run({CNET_GATEWAY_PATH, "--check", map});
    // An overlap is only a warning, so the check still succeeds.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("warning: tags 'speed' (line 4) and 'speed/high' (line 9) are both writable and share the "
                         "word D101 of station 1"),
              std::string::npos)
        << r.out;
}

// The running gateway logs what --check warns about, at the start and
// after a reload; the reload itself says nothing on the JSON lines, whose
// reader sees one online and, at the stop, one offline.
TEST(GatewayProgram, ARunningGatewayWarnsAndAReloadKeepsItsLinesOnline)
{
    const testing_support::TempFolder dir;
    const std::string map = dir.File("shared.toml");
    // Kept apart from what the reload appends, so both maps begin with the same text and the
    // warning's line numbers stay 4 and 9.
    const std::string link = "[[link]]\nname = \"l\"\nsim = true\n";
    const std::string tags = "[[tag]]\nname = \"speed\"\naddress = \"D100\"\ntype = \"u32\"\nwritable = true\n"
                             "[[tag]]\nname = \"speed/high\"\naddress = \"D101\"\nwritable = true\n";
    // The unnamed stream closes at the end of the statement, so the map is complete on disk before
    // the gateway starts.
    std::ofstream(map) << link << tags;
    ChildProcess gateway({CNET_GATEWAY_PATH, map});
    // Waiting for this line first matters: SIGHUP ends a process that has not yet installed a
    // handler for it.
    EXPECT_EQ(gateway.FirstLine(), R"({"status":"online"})");
    // The new tag exists only in the second map, so its first line on stdout proves that the
    // reload took effect.
    std::ofstream(map) << link << tags << "[[tag]]\nname = \"added\"\naddress = \"D7\"\n";
    gateway.Signal(SIGHUP);
    // The deadline only bounds the wait; if it passes, the expectation on the added tag below
    // reports the failure.
    const auto added = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gateway.Stdout().find(R"({"tag":"added")") == std::string::npos && std::chrono::steady_clock::now() < added)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gateway.Signal(SIGTERM);
    EXPECT_EQ(gateway.Finish(std::chrono::seconds(5)), 0) << gateway.Stderr();
    const std::string &out = gateway.Stdout(), &err = gateway.Stderr();
    EXPECT_NE(out.find(R"({"tag":"added")"), std::string::npos) << out;
    // The first status key must sit one character into the last online line, past its brace. With
    // one online line at 0 both sides are 1; a second one at 40 would make the right side 41.
    EXPECT_EQ(out.find("\"status\""), out.rfind(R"({"status":"online"})") + 1) << out;
    EXPECT_EQ(out.substr(out.rfind('{')), "{\"status\":\"offline\"}\n");
    const std::string warning = "tags 'speed' (line 4) and 'speed/high' (line 9) are both writable and share the word";
    const size_t first = err.find(warning), reload = err.find("reloading " + map);
    // A missing warning gives npos, which is not less than anything, so this fails. A missing
    // reload line passes here, but the search from npos below then finds nothing.
    EXPECT_LT(first, reload) << err;
    EXPECT_NE(err.find(warning, reload), std::string::npos) << err;
}

TEST(GatewayProgram, ABadMapExitsTwoNamingTheLine)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("cnet-gateway-bad-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string map = (dir / "bad.toml").string();
    std::ofstream(map) << "[[link]]\nname = \"l\"\nsim = true\n[[tag]]\nname = \"x/#\"\naddress = \"D0\"\n";
    const auto check = testing_support::Run({CNET_GATEWAY_PATH, "--check", map});
    const auto run = testing_support::Run({CNET_GATEWAY_PATH, map});
    std::filesystem::remove_all(dir);
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(check.err.find(map + ":5:8: name 'x/#' holds the MQTT wildcard '#'"), std::string::npos) << check.err;
    EXPECT_EQ(testing_support::Run({CNET_GATEWAY_PATH, "--no-such-option", map}).status, 2);
}

TEST(GatewayProgram, AMapThatCannotBeReadSaysWhy)
{
    const testing_support::TempFolder dir;
    const struct {
        std::string map;
        const char *why;
    } cases[] = {
        {dir.File("absent.toml"), "cannot be read: No such file or directory"},
        {dir.Path().string(), "cannot be read: it is a folder"},
    };
    for (const auto &c : cases) {
        const auto r = testing_support::Run({CNET_GATEWAY_PATH, c.map});
        EXPECT_EQ(r.status, 2);
        // Compares the whole of stderr, so a further line or a program name in front would fail.
        EXPECT_EQ(r.err, c.map + ": " + c.why + "\n");
    }
}

// A sim_memory the simulator's loader refuses (not a regular file, missing,
// bad in a line) stops the gateway before it serves a single value, with the
// loader's reason after the link and the path.
TEST(GatewayProgram, ASimMemoryThatIsNoMemoryFileExitsTwoNamingIt)
{
    const testing_support::TempFolder dir;
    std::filesystem::create_directory(dir / "folder");
    std::ofstream(dir / "cut.mem") << "D1 = 7\nD2 = nonsense\n";
    const struct {
        std::string memory, why;
    } cases[] = {
        {dir / "folder", "not a regular file"},
        {dir / "missing.mem", "cannot open"},
        {dir / "cut.mem", "line 2"},
    };
    for (const auto &c : cases) {
        const std::string map = dir / "map.toml";
        std::ofstream(map) << "[[link]]\nname = \"l\"\nsim = true\nsim_memory = \"" << c.memory
                           << "\"\n[[tag]]\nname = \"x\"\naddress = \"D1\"\n";
        const auto r = testing_support::Run({CNET_GATEWAY_PATH, map});
        EXPECT_EQ(r.status, 2) << c.memory << ": " << r.out;
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(r.err.rfind("cnet-gateway: link l: sim_memory " + c.memory + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // Not even the online line may appear, so a reader of stdout never sees a gateway that
        // could not start.
        EXPECT_EQ(r.out, "") << c.memory;
    }
}

TEST(GatewayProgram, TheDemoPrintsMovingValuesAndStopsCleanlyOnSigterm)
{
    ChildProcess gateway({CNET_GATEWAY_PATH, kDemo});
    EXPECT_EQ(gateway.FirstLine(), R"({"status":"online"})");
    // Long enough for strokes at about 0.5 s and 1 s, so both 0 and 1 can be published before the
    // stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    gateway.Signal(SIGTERM);
    EXPECT_EQ(gateway.Finish(std::chrono::seconds(5)), 0) << gateway.Stderr();
    const std::string &out = gateway.Stdout();
    // The simulator's counter moves one stroke each half second.
    EXPECT_NE(out.find(R"({"tag":"press/strokes","value":0,"ts":")"), std::string::npos) << out;
    // The comma after the 1 keeps values such as 10 from matching.
    EXPECT_NE(out.find(R"({"tag":"press/strokes","value":1,"ts":")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("quality":"good","unit":"kN"})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"tag":"oven/recipe","value":"BAC-10")"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.rfind('{')), "{\"status\":\"offline\"}\n");
}

}  // namespace

namespace {

// The page's command line: users added from standard input, and what is
// refused before anything starts.
TEST(GatewayProgram, PageUsersAreAddedFromStandardInputAndUnsafePagesAreRefused)
{
    const testing_support::TempFolder dir;
    const std::string users = dir / "users";
    // The shell receives the program as $0 and the users file as $1, so neither path needs quoting
    // inside the script.
    const auto added = testing_support::Run(
        {"/bin/sh", "-c", "printf 'ada pass\\n' | \"$0\" --add-user \"$1\" ada --role write", CNET_GATEWAY_PATH, users});
    // Fatal on failure, because the rest of the test reads this file and serves the page with it.
    ASSERT_EQ(added.status, 0) << added.err;
    std::ifstream in(users);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nada write $argon2id$"), std::string::npos) << text;
    // The password must not stand in the file in clear.
    EXPECT_EQ(text.find("ada pass"), std::string::npos);
    // Exactly 0600: the mask leaves out the set-id and sticky bits, and a permission for group or
    // others fails the comparison.
    EXPECT_EQ(std::filesystem::status(users).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *message;
    };
    const Case refused[] = {
        {"writes on every interface without users", {"--http", "0.0.0.0:0", "--http-writes"}, "--http-users"},
        {"a certificate without its key", {"--http", "0", "--http-cert", users}, "--http-key"},
        {"a users file that is no users file", {"--http", "0", "--http-users", kDemo}, "--http-users"},
        {"a role that is none", {"--add-user", users, "bob", "--role", "admin"}, "read or write"},
    };
    for (const Case &c : refused) {
        // Each case starts from the valid demo map, so the refusal comes from the added options.
        std::vector<std::string> argv{CNET_GATEWAY_PATH, kDemo};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testing_support::Run(argv);
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }

    // Users on every interface without TLS: served, with a warning once.
    ChildProcess gateway({CNET_GATEWAY_PATH, kDemo, "--http", "0.0.0.0:0", "--http-users", users});
    // The warning has to be on stderr by the time the page's address is announced. Port 0 lets the
    // system pick a free one.
    const std::string err = gateway.StderrUntil("page at http://");
    EXPECT_NE(err.find("warning: the page's users sign in on 0.0.0.0 without TLS"), std::string::npos) << err;
    gateway.Signal(SIGTERM);
    EXPECT_EQ(gateway.Finish(), 0);
}

}  // namespace
