/*
 * Appends one JSON line per write record to a file and rotates the file by size. Append builds the
 * line, then under mutex_ rotates if needed, reopens a file that is not open, and writes. Open,
 * Rotate and Fail take no lock themselves: outside the constructor they rely on Append holding
 * mutex_, which guards fd_, size_ and failing_.
 */
#include "gateway/write_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace cnetgw {
namespace {

constexpr size_t kLongestText = 256;  // of a name or value quoted from a request

std::string UtcTime(int64_t unixMs)
{
    // Whole seconds go through gmtime_r, the rest is printed as milliseconds: 1500 gives
    // "1970-01-01T00:00:01.500Z".
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

// Text from outside, cut short; the dump below replaces what is not UTF-8.
std::string Short(const std::string &text) { return text.substr(0, kLongestText); }

Json ShortValue(const Json &value)
{
    if (value.is_string()) return Short(value.get<std::string>());
    // A long array or object is replaced as a whole, since cutting its text would leave broken
    // JSON. Numbers and booleans pass unchanged.
    if (value.is_structured() && value.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kLongestText)
        return "(a JSON " + std::string(value.type_name()) + " too long to quote)";
    return value;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Numbered(const std::string &path, int n) { return path + "." + std::to_string(n); }

}  // namespace

std::string WriteLogLine(const WriteRecord &record, int64_t unixMs)
{
    Json line{{"time", UtcTime(unixMs)},
              {"surface", record.origin.surface},
              {"user", Short(record.origin.user)},
              {"address", Short(record.origin.address)},
              {"tag", Short(record.tag)}};
    if (record.asked) line["asked"] = ShortValue(*record.asked);
    if (record.words) line["words"] = *record.words;
    if (record.bit) line["bit"] = *record.bit;
    if (record.result.is_object()) {
        for (const auto &[key, member] : record.result.items()) {
            // "value" becomes "read_back" to keep it apart from "asked". The id came with the
            // request, so it is shortened like other outside text.
            line[key == "value" ? "read_back" : key] = key == "id" ? ShortValue(member) : member;
        }
    }
    if (!line.contains("result")) line["result"] = "unknown";
    // dump escapes line breaks inside strings, so a record stays on one line.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

WriteLog::WriteLog(WriteLogConfig config) : config_(std::move(config))
{
    if (!Open())
        throw std::runtime_error("write_log " + config_.path + ": cannot open for appending: " + std::strerror(errno));
}

WriteLog::~WriteLog()
{
    if (fd_ >= 0) ::close(fd_);
}

bool WriteLog::Open()
{
    fd_ = ::open(config_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd_ < 0) return false;
    // What an earlier run left in the file counts towards maxSize.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    return true;
}

// PATH.keep-1 to PATH.keep, ..., PATH to PATH.1; the oldest goes.
void WriteLog::Rotate()
{
    ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    std::filesystem::remove(Numbered(config_.path, config_.keep), ignored);
    // Goes from the highest number down so that no file is overwritten before it has moved. With
    // keep 3: .3 is removed, .2 becomes .3, .1 becomes .2, then the log itself becomes .1.
    for (int n = config_.keep - 1; n >= 1; --n)
        std::filesystem::rename(Numbered(config_.path, n), Numbered(config_.path, n + 1), ignored);
    std::filesystem::rename(config_.path, Numbered(config_.path, 1), ignored);
    // Each call resets the error code, so this sees only the last rename; missing numbered files
    // are normal.
    if (ignored) Fail("cannot rename it to " + Numbered(config_.path, 1) + ": " + ignored.message());
    if (!Open()) Fail(std::string("cannot open it again: ") + std::strerror(errno));
}

void WriteLog::Fail(const std::string &why)
{
    ++failures_;
    // Each failure is counted, but only the first of a run is printed, until Append succeeds
    // again.
    if (failing_) return;
    failing_ = true;
    std::cerr << "cnet-gateway: write_log " + config_.path + ": " + why + "\n" << std::flush;
}

void WriteLog::Append(const WriteRecord &record) noexcept
{
    try {
        const std::string line = WriteLogLine(record, NowMs()) + "\n";
        std::lock_guard lock(mutex_);
        // A line longer than maxSize still goes into an empty file. With maxSize 1000 and size_
        // 950, a line of 50 bytes fits and one of 51 rotates.
        if (fd_ >= 0 && size_ > 0 && size_ + line.size() > config_.maxSize) Rotate();
        if (fd_ < 0 && !Open()) return Fail(std::string("cannot open: ") + std::strerror(errno));
        const ssize_t written = ::write(fd_, line.data(), line.size());
        if (written != static_cast<ssize_t>(line.size()))
            return Fail(written < 0 ? std::strerror(errno) : "a line was cut short");
        size_ += line.size();
        if (failing_) {
            failing_ = false;
            std::cerr << "cnet-gateway: write_log " + config_.path + ": written again\n" << std::flush;
        }
    } catch (const std::exception &e) {
        // Unwinding has already released the lock taken in the try block, so locking again cannot
        // deadlock.
        std::lock_guard lock(mutex_);
        Fail(e.what());
    } catch (...) {
        std::lock_guard lock(mutex_);
        Fail("unknown failure");
    }
}

}  // namespace cnetgw
