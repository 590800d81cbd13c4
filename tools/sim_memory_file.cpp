#include "tools/sim_memory_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

// Writes all of `text` to `fd` and flushes it to disk.
bool WriteAndSync(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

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
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    if (!fs::is_directory(folder, ec)) {
        throw InvalidRequestError("--sim-memory " + given_ + ": folder " + folder.string() + " does not exist");
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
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
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    std::string temporary = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("cannot save --sim-memory " + given_ + ": " + Why());
    struct stat old {};
    const mode_t mode = ::stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
    const bool written = ::fchmod(fd, mode) == 0 && WriteAndSync(fd, text);
    const std::string why = Why();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target_.c_str()) != 0) {
        const std::string reason = written && closed ? Why() : why;
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot save --sim-memory " + given_ + ": " + reason);
    }
    // The rename itself is made durable by syncing the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace cnettool
