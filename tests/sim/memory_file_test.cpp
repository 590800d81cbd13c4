// Memory files on disk: a saved file cut short is refused, hostile files
// are refused with one line, a load is all or nothing, and a save replaces
// the file whole (through a symbolic link, keeping the link).

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim/memory_files.h"
#include "support/temp_folder.h"

namespace simtest {
namespace {

using cnetsim::LoadMemoryFile;
using cnetsim::Memory;
using cnetsim::MemoryFileError;
using cnetsim::SaveMemoryFile;

// Checks memory files first as text in string streams, then as real files in a temporary folder
// that each test gets afresh. Refusal turns a thrown std::runtime_error into its message, so a
// test can compare the wording or use "" to mean that the load succeeded. Saved gives the text of
// a whole Memory, which serves as the measure of equality between two memories and between a
// memory and a file. Failed loads are also checked for leaving the target memory untouched.
void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string ContentsOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Words hold i + 1, so none of the 3000 is zero and a word lost in saving or loading cannot pass
// for one that was never set.
Memory Sample()
{
    Memory memory(5000);
    for (std::uint32_t i = 0; i < 3000; ++i) memory.SetWord('D', i, static_cast<std::uint16_t>(i + 1));
    memory.SetContact('T', 7, true);
    return memory;
}

std::string Saved(const Memory &memory)
{
    std::ostringstream out;
    memory.Save(out);
    return out.str();
}

// The message of the error `load` throws, or "" if it throws none.
template <class Load>
std::string Refusal(Load load)
{
    // Only std::runtime_error is caught; any other exception escapes and fails the test. An error
    // with an empty message would look like success.
    try {
        load();
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

TEST(MemoryFileText, ASavedFileCutShortIsRefusedWhereverItWasCut)
{
    const std::string whole = Saved(Sample());
    ASSERT_EQ(whole.substr(whole.size() - 4), "end\n");
    // The cuts remove the "end" line, half the file, everything after the first line, and the last
    // two characters, which leaves "en".
    for (std::size_t keep : {whole.size() - 4, whole.size() / 2, whole.find('\n') + 1, whole.size() - 2}) {
        Memory memory;
        std::istringstream cut(whole.substr(0, keep));
        const std::string why = Refusal([&] { memory.Load(cut); });
        EXPECT_NE(why, "") << "cut at " << keep;
    }
    std::istringstream in(whole);
    Memory memory;
    EXPECT_NO_THROW(memory.Load(in));
    // Loading into a default Memory and saving again gives the same text, so the file carries the
    // area sizes too.
    EXPECT_EQ(Saved(memory), whole);
}

TEST(MemoryFileText, HandWrittenFilesNeedNoEndAndNothingFollowsOne)
{
    // A hand-written file may leave out "end", but once it is there it must stand alone, and only
    // blank lines and comments may follow.
    const struct {
        const char *text;
        bool loads;
    } cases[] = {
        {"D1 = 5\n", true},
        {"# cnet-sim memory\nD1 = 5\n", true},  // saved by earlier versions
        {"D1 = 5\nend\n\n# a comment\n", true},
        {"D1 = 5", true},
        {"D1 = 5\nend\nD2 = 6\n", false},
        {"D1 = 5\nend extra\n", false},
    };
    for (const auto &c : cases) {
        Memory memory;
        std::istringstream in(c.text);
        EXPECT_EQ(Refusal([&] { memory.Load(in); }) == "", c.loads) << c.text;
    }
}

TEST(MemoryFileText, ALineBeyondTheBoundIsRefusedByItsNumber)
{
    Memory memory;
    // The padding alone is as long as the bound, so the line passes it by the five characters of
    // "D2 =" and "6". Without the bound this would be a valid assignment.
    std::istringstream in("D1 = 5\nD2 =" + std::string(cnetsim::kMaxMemoryFileLine, ' ') + "6\n");
    // rfind with position 0 finds a match only at the very start, so a result of 0 means the
    // message begins with this text.
    EXPECT_EQ(Refusal([&] { memory.Load(in); }).rfind("line 2: longer than", 0), 0u);
}

class MemoryFiles : public ::testing::Test {
protected:
    testing_support::TempFolder scratch_;
};

TEST_F(MemoryFiles, RefusesWhatIsNotARegularFileOrTooLong)
{
    const std::string longLine = scratch_.File("long.mem");
    // The overlong line is a comment: the bound applies even to text that would be ignored.
    WriteFile(longLine, "D1 = 1\n# " + std::string(2 * cnetsim::kMaxMemoryFileLine, 'x') + "\n");
    const struct {
        std::string path, why;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {scratch_.File(""), "not a regular file"},
        {scratch_.File("missing.mem"), "cannot open"},
        {longLine, "line 2: longer than"},
    };
    for (const auto &c : cases) {
        Memory memory(10);
        const std::string why = Refusal([&] { LoadMemoryFile(memory, c.path); });
        EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_EQ(why.rfind(c.path, 0), 0u) << why;  // names the file
        // The first line of long.mem sets D1 to 1, so a zero here shows that nothing read before
        // the bad line was kept.
        EXPECT_EQ(memory.Word('D', 1), 0);
    }
}

TEST_F(MemoryFiles, ALoadIsAllOrNothing)
{
    const std::string path = scratch_.File("bad.mem");
    // Two good lines come before the bad one. Applied as they were read, they would leave a size
    // of 20 and a 7 in D1.
    WriteFile(path, "size D 20\nD1 = 7\nD2 = nonsense\n");
    Memory memory(10);
    EXPECT_NE(Refusal([&] { LoadMemoryFile(memory, path); }).find("line 3"), std::string::npos);
    EXPECT_EQ(memory.Size('D'), 10u);
    EXPECT_EQ(memory.Word('D', 1), 0);
}

TEST_F(MemoryFiles, SaveReplacesTheFileWholeThroughASymbolicLink)
{
    const std::string real = scratch_.File("plc.mem"), link = scratch_.File("current.mem");
    WriteFile(real, "D1 = 1\n");
    // The link target is relative, so it resolves against the folder that holds the link, not the
    // working directory of the test.
    ASSERT_EQ(symlink("plc.mem", link.c_str()), 0);
    const Memory memory = Sample();
    SaveMemoryFile(memory, link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ContentsOf(real), Saved(memory));
    Memory loaded(5000);
    LoadMemoryFile(loaded, link);
    EXPECT_EQ(Saved(loaded), Saved(memory));
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.File("")), {}), 2);
}

TEST_F(MemoryFiles, SaveRefusesATargetThatIsNotARegularFile)
{
    std::filesystem::create_directory(scratch_.File("folder.mem"));
    // A folder, a device, and a path whose folder does not exist: each must be refused with
    // MemoryFileError.
    for (const std::string &path : {scratch_.File("folder.mem"), std::string("/dev/null"), scratch_.File("none/x.mem")})
        EXPECT_THROW(SaveMemoryFile(Sample(), path), MemoryFileError) << path;
}

}  // namespace
}  // namespace simtest
