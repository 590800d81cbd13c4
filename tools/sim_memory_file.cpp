/*
 * Checks the path given for --sim-memory up front and later saves the simulator's memory there.
 * The constructor resolves symbolic links once, and loading and saving both use that resolved
 * target. Error messages name the path as the user typed it.
 */
#include "tools/sim_memory_file.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/errors.h"
#include "sim/memory_files.h"

namespace cnettool {
namespace {

namespace fs = std::filesystem;
using cnethost::InvalidRequestError;

// Ends a cycle of links, which would otherwise loop forever: 40 links are followed, and a 41st
// throws.
constexpr int kMaxLinkHops = 40;

std::string KindName(fs::file_type type)
{
    switch (type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
    }
}

// The file a path finally names, following symbolic links (dangling ones
// too: the file they name is created there).
fs::path FollowLinks(const std::string &given)
{
    fs::path path = given;
    std::error_code ec;
    for (int hop = 0; fs::is_symlink(fs::symlink_status(path, ec)); ++hop) {
        if (hop == kMaxLinkHops) throw InvalidRequestError("--sim-memory " + given + ": too many symbolic links");
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) throw InvalidRequestError("--sim-memory " + given + ": " + ec.message());
        // A relative link counts from the folder that holds the link, not from the current one:
        // /a/mem pointing to ../b/mem becomes /a/../b/mem.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

std::string Why() { return std::strerror(errno); }

#if defined(_WIN32)
bool FolderWritable(const fs::path &) { return true; }  // the save itself tells
#else
// Creating or renaming an entry in a folder needs both write and search permission on it, so both
// are asked for.
bool FolderWritable(const fs::path &folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }
#endif

// A bare file name such as mem.txt has an empty parent path, which is_directory would reject; "."
// stands for the current folder.
fs::path FolderOf(const fs::path &target) { return target.parent_path().empty() ? fs::path(".") : target.parent_path(); }

// The simulator's "PATH: problem", to be told with the path as the user gave it.
std::string ProblemIn(const std::string &message, const fs::path &path)
{
    const std::string prefix = path.string() + ": ";
    // rfind from position 0 matches only at the start. For the path /d/m, "/d/m: disk full"
    // becomes "disk full"; a message without the prefix is kept whole.
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

}  // namespace

// target_ is built from given_, so given_ must stay declared first in the class.
SimMemoryFile::SimMemoryFile(std::string path) : given_(std::move(path)), target_(FollowLinks(given_))
{
    std::error_code ec;
    const fs::file_status status = fs::status(target_, ec);
    exists_ = fs::exists(status);
    if (exists_ && !fs::is_regular_file(status)) {
        throw InvalidRequestError("--sim-memory " + given_ + " is " + KindName(status.type()) +
                                  ", not a memory file");
    }
    const fs::path folder = FolderOf(target_);
    if (!fs::is_directory(folder, ec)) {
        throw InvalidRequestError("--sim-memory " + given_ + ": folder " + folder.string() + " does not exist");
    }
    if (!FolderWritable(folder)) {
        throw InvalidRequestError("--sim-memory " + given_ + ": cannot write in folder " + folder.string() + ": " +
                                  Why());
    }
}

// Leaves exists_ as the constructor found it, so after a first save LoadPath of this object still
// returns an empty string.
void SimMemoryFile::Save(const cnetsim::Memory &memory) const
{
    try {
        cnetsim::SaveMemoryFile(memory, target_.string());
    } catch (const cnetsim::MemoryFileError &e) {
        throw std::runtime_error("cannot save --sim-memory " + given_ + ": " + ProblemIn(e.what(), target_));
    }
}

}  // namespace cnettool
