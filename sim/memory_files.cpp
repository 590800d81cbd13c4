/*
 * Moves a Memory to and from disk through plain file descriptors. Loading checks the opened file,
 * feeds its lines through a MemoryFileLoader into a copy, and moves the copy into place once the
 * loader's Finish has passed. Saving resolves links, renders the memory to a string, then creates
 * a temporary file, writes, syncs, sets the mode, closes and renames, in an order that matters.
 * Helpers report system errors through errno, which has to be read before another call changes it.
 */
#include "sim/memory_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <utility>

namespace cnetsim {
namespace fs = std::filesystem;
namespace {

#if defined(_WIN32)
// Without this flag Windows would translate line ends, so byte counts and contents would differ
// from what was written.
constexpr int kBinary = O_BINARY;
int SyncToDisk(int fd) { return _commit(fd); }
#else
int SyncToDisk(int fd) { return ::fsync(fd); }
#endif

std::string Why() { return std::strerror(errno); }

[[noreturn]] void Fail(const std::string &path, const std::string &problem)
{
    throw MemoryFileError(path + ": " + problem);
}

// Owns one descriptor and closes it on every way out. A negative value stands for a failed open
// and is not closed. Release hands the descriptor over and leaves -1 behind, so it cannot be
// closed twice; copying is barred for the same reason.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The file the path finally names, through any symbolic links.
fs::path Resolved(const std::string &path)
{
    fs::path target = path;
    std::error_code error;
    // Saving renames over the result, and renaming over a link would replace the link itself. A
    // path that does not exist is no link, so it comes back unchanged.
    for (int hops = 0; fs::is_symlink(fs::symlink_status(target, error)); ++hops) {
        // Ends a cycle of links: 40 are followed, one more is refused.
        if (hops == 40) Fail(path, "too many symbolic links");
        const fs::path link = fs::read_symlink(target, error);
        if (error) Fail(path, error.message());
        // A relative link counts from the folder that holds it: /a/mem pointing to ../b/real
        // becomes /a/../b/real.
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

// Reads the open regular file line by line into the loader.
void Feed(int fd, const std::string &path, MemoryFileLoader &loader)
{
    std::array<char, 65536> buffer;
    // Holds the start of a line that a read cut in two: "D1" at the end of one chunk and "00 = 5"
    // in the next still make "D100 = 5".
    std::string line;
    std::uint64_t total = 0;
    for (;;) {
        const auto n = ::read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(path, "cannot read: " + Why());
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Checked again although the caller looked at the size, since the file may grow while it
        // is read.
        if (total > kMaxMemoryFileBytes) Fail(path, "longer than " + std::to_string(kMaxMemoryFileBytes) + " bytes");
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
            if (line.size() + end > kMaxMemoryFileLine) loader.TooLong();
            line.append(chunk.substr(0, end));
            loader.Line(line);
            line.clear();
        }
        // Keeps a file without newlines from piling up in `line`.
        if (line.size() + chunk.size() > kMaxMemoryFileLine) loader.TooLong();
        line.append(chunk);
    }
    if (!line.empty()) loader.Line(line);
    loader.Finish();
}

// A new file beside `target` that no one else has opened.
int CreateTemporary(const fs::path &target, std::string &name)
{
    // The temporary file shares the target's folder because a rename is atomic only within one
    // file system.
    const std::string stem = (target.parent_path() / ("." + target.filename().string() + ".saving-")).string();
#if defined(_WIN32)
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = stem + std::to_string(::_getpid()) + "-" + std::to_string(attempt);
        const int fd = ::_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, _S_IREAD | _S_IWRITE);
        // Another name is tried only if this one is taken. Any other failure returns at once, with
        // errno intact for the caller's message.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
#else
    std::string pattern = stem + "XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    // mkstemp has replaced the X's in place, so the real name is known only now; the caller needs
    // it to rename or remove the file.
    name = pattern;
    return fd;
#endif
}

void WriteAll(int fd, std::string_view text, const std::string &path)
{
    while (!text.empty()) {
        // A write may take fewer bytes than offered, so the loop drops what was taken and offers
        // the rest.
        const auto n = ::write(fd, text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 1 << 20)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(path, "cannot write: " + (n == 0 ? std::string("no room") : Why()));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The mode the saved file gets: the old file's, else what a new file gets.
void TakeMode(int fd, const fs::path &target)
{
#if !defined(_WIN32)
    struct stat old{};
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644, where mkstemp alone would leave 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
#else
    (void)fd;
    (void)target;
#endif
}

// So that the rename itself survives a crash.
void SyncFolder(const fs::path &folder)
{
#if !defined(_WIN32)
    const Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
#else
    (void)folder;
#endif
}

}  // namespace

void LoadMemoryFile(Memory &memory, const std::string &path)
{
#if defined(_WIN32)
    const Descriptor file(::_open(path.c_str(), O_RDONLY | kBinary));
#else
    // Not blocking: opening a FIFO must not wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
#endif
    if (file.Get() < 0) Fail(path, "cannot open: " + Why());
    struct stat info{};
    if (::fstat(file.Get(), &info) != 0) Fail(path, "cannot read: " + Why());
    // Asks the open descriptor, not the path, so the file checked is the file read.
    if ((info.st_mode & S_IFMT) != S_IFREG) Fail(path, "not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxMemoryFileBytes)
        Fail(path, "longer than " + std::to_string(kMaxMemoryFileBytes) + " bytes");
    // Works on a copy, so a failure at any line leaves `memory` untouched. The copy starts from
    // the current contents, so whatever the file does not mention keeps its value.
    Memory loaded = memory;
    MemoryFileLoader loader(loaded);
    try {
        Feed(file.Get(), path, loader);
    } catch (const MemoryFileError &) {
        throw;
    } catch (const std::exception &error) {
        Fail(path, error.what());
    }
    memory = std::move(loaded);
}

void CheckSaveTarget(const std::string &path)
{
    const fs::path target = Resolved(path);
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    // A target that does not exist yet is fine.
    if (fs::exists(status) && !fs::is_regular_file(status)) Fail(path, "not a regular file");
    const fs::path folder = target.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error)) Fail(path, "its folder does not exist");
}

void SaveMemoryFile(const Memory &memory, const std::string &path)
{
    CheckSaveTarget(path);
    const fs::path target = Resolved(path);
    std::ostringstream text;
    // Rendering comes before the temporary file exists, so an exception here leaves nothing to
    // remove.
    memory.Save(text);

    std::string temporary;
    Descriptor file(CreateTemporary(target, temporary));
    if (file.Get() < 0) Fail(path, "cannot create a file beside it: " + Why());
    try {
        WriteAll(file.Get(), text.view(), path);
        // Must precede the rename, or a crash could leave the target's name on a file whose data
        // never reached the disk.
        if (SyncToDisk(file.Get()) != 0) Fail(path, "cannot flush to disk: " + Why());
        TakeMode(file.Get(), target);
        // Closing can report a late write error, so it is checked before the old file is replaced.
        // Release keeps the handler below from closing the descriptor again.
        if (::close(file.Release()) != 0) Fail(path, "cannot write: " + Why());
        std::error_code error;
        fs::rename(temporary, target, error);
        if (error) Fail(path, "cannot replace: " + error.message());
    } catch (...) {
        // Closes before removing, because Windows does not delete a file opened this way while it
        // is open.
        if (file.Get() >= 0) ::close(file.Release());
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    SyncFolder(target.parent_path());
}

}  // namespace cnetsim
