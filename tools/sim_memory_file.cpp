#include "tools/sim_memory_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "host/errors.h"

namespace cnettool {
namespace {

namespace fs = std::filesystem;
using cnethost::InvalidRequestError;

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
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

std::string Why() { return std::strerror(errno); }

#if defined(_WIN32)
int CreateNew(const std::string &path, unsigned) { return ::_open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE); }
int WriteSome(int fd, const char *data, size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
bool Sync(int fd) { return ::_commit(fd) == 0; }
bool Close(int fd) { return ::_close(fd) == 0; }
bool Remove(const std::string &path) { return ::_unlink(path.c_str()) == 0; }
bool ReplaceFile(const std::string &from, const std::filesystem::path &to)
{
    return ::MoveFileExA(from.c_str(), to.string().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
unsigned ModeFor(const std::filesystem::path &) { return 0; }
bool FolderWritable(const std::filesystem::path &) { return true; }  // told by the save itself
void SyncFolder(const std::filesystem::path &) {}
#else
int CreateNew(const std::string &path, unsigned mode)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    // The new file keeps the old one's permissions (or the umask's, for a first save).
    if (fd >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}
int WriteSome(int fd, const char *data, size_t size) { return static_cast<int>(::write(fd, data, size)); }
bool Sync(int fd) { return ::fsync(fd) == 0; }
bool Close(int fd) { return ::close(fd) == 0; }
bool Remove(const std::string &path) { return ::unlink(path.c_str()) == 0; }
bool ReplaceFile(const std::string &from, const std::filesystem::path &to) { return ::rename(from.c_str(), to.c_str()) == 0; }
unsigned ModeFor(const std::filesystem::path &target)
{
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
bool FolderWritable(const std::filesystem::path &folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }
// The rename itself is made durable by syncing the folder.
void SyncFolder(const std::filesystem::path &folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
#endif

// Writes all of `text` to `fd` and flushes it to disk.
bool WriteAndSync(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const int n = WriteSome(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return Sync(fd);
}

// A name of its own beside the target, created so that no other file can
// be taken for it.
int CreateTemporary(const fs::path &folder, const fs::path &target, std::string &name)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = (folder / fmt::format(".{}.{:08x}.tmp", target.filename().string(), entropy())).string();
        const int fd = CreateNew(name, ModeFor(target));
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

fs::path FolderOf(const fs::path &target) { return target.parent_path().empty() ? fs::path(".") : target.parent_path(); }

}  // namespace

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

std::string SimMemoryFile::Read() const
{
    std::ifstream in(target_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw InvalidRequestError("--sim-memory " + given_ + ": cannot read it");
    return text.str();
}

void SimMemoryFile::Replace(const std::string &text) const
{
    const fs::path folder = FolderOf(target_);
    std::string temporary;
    const int fd = CreateTemporary(folder, target_, temporary);
    if (fd < 0) throw std::runtime_error("cannot save --sim-memory " + given_ + ": " + Why());
    const bool written = WriteAndSync(fd, text);
    const std::string why = Why();
    const bool closed = Close(fd);
    if (!written || !closed || !ReplaceFile(temporary, target_)) {
        const std::string reason = written && closed ? Why() : why;
        Remove(temporary);
        throw std::runtime_error("cannot save --sim-memory " + given_ + ": " + reason);
    }
    SyncFolder(folder);
}

}  // namespace cnettool
