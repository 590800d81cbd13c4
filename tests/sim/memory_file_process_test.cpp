// cnet-sim's memory files as a user meets them: a save on a full disk
// keeps the previous file whole, and hostile or cut-short files are refused
// with one line and exit status 2 before any service.

#include "sim_exchange.h"

namespace {

using namespace simprocess;

std::string BigMemoryFile()
{
    std::string text;
    for (int i = 0; i < 20'000; i += 8) {
        text += "D" + std::to_string(i) + " =";
        for (int k = 0; k < 8; ++k) text += " 0x" + std::to_string(1000 + (i + k) % 9000);
        text += "\n";
    }
    return text;  // about 400 KB
}

TEST(CnetSimMemoryFiles, ASaveOnAFullDiskKeepsThePreviousFileWhole)
{
    const TempFolder scratch;
    const std::string file = scratch.File("plc.mem");
    const std::string before = BigMemoryFile();
    Write(file, before);
    // A file size limit of 64 blocks stands in for a disk that fills up.
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--quiet", "--memory", file, "--save", file},
                   {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" \"$@\""});
    const int line = Connect(sim.FirstLine());
    EXPECT_EQ(Exchange(line, "<ENQ>01WSB08%DW0000101BEEF<EOT>", "<ACK>01WSB<ETX>"), Frame("<ACK>01WSB<ETX>"));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 1);
    const std::string why = sim.Stderr();
    EXPECT_NE(why.find("cannot save memory file " + file), std::string::npos) << why;
    close(line);
    const std::string after = Contents(file);
    EXPECT_TRUE(after == before) << "the file now holds " << after.size() << " bytes of " << before.size();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);  // no half-written file
}

// A first run of a simulator that keeps its memory in a file: the file
// does not exist yet, so the simulator starts empty, says so, and saves there.
TEST(CnetSimMemoryFiles, AMemoryFileNotYetMadeButSavedToStartsEmpty)
{
    const TempFolder scratch;
    const std::string file = scratch.File("new.mem");
    ChildProcess sim = StartSim({"--tcp", "127.0.0.1:0", "--quiet", "--memory", file, "--save", file});
    const int line = Connect(sim.FirstLine());
    EXPECT_EQ(Exchange(line, "<ENQ>01WSB08%DW0000101BEEF<EOT>", "<ACK>01WSB<ETX>"), Frame("<ACK>01WSB<ETX>"));
    close(line);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("new.mem does not exist yet: starting empty"), std::string::npos) << sim.Stderr();
    EXPECT_NE(Contents(file).find("BEEF"), std::string::npos) << Contents(file);
}

TEST(CnetSimMemoryFiles, HostileAndCutShortFilesAreRefusedWithOneLineAndStatus2)
{
    const TempFolder scratch;
    const std::string saved = scratch.File("saved.mem"), cut = scratch.File("cut.mem"), huge = scratch.File("huge.mem");
    {
        ChildProcess sim = StartSim({"--pty", "--quiet", "--save", saved});
        sim.FirstLine();
        sim.Signal(SIGTERM);
        ASSERT_EQ(sim.Finish(), 0);
    }
    const std::string whole = Contents(saved);
    Write(cut, whole.substr(0, whole.size() / 2));
    Write(huge, "D1 = " + std::string(3 << 20, '1') + "\n");
    std::filesystem::create_directory(scratch.File("folder"));
    const struct {
        std::vector<std::string> args;
        const char *why;
    } cases[] = {
        {{"--memory", "/dev/zero"}, "not a regular file"},
        {{"--memory", scratch.File("folder")}, "not a regular file"},
        {{"--memory", huge}, "line 1: longer than"},
        {{"--memory", cut}, "cut short"},
        {{"--save", scratch.File("folder")}, "not a regular file"},
        {{"--save", scratch.File("missing/plc.mem")}, "folder does not exist"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"--pty", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess sim = StartSim(args);
        EXPECT_EQ(sim.Finish(), 2) << c.args[1];
        const std::string why = sim.Stderr();
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 1) << why;
    }
    ChildProcess sim = StartSim({"--pty", "--quiet", "--memory", saved});  // the whole file loads
    EXPECT_NE(sim.FirstLine(), "");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(), 0);
}

}  // namespace
