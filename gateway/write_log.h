// The write log: one JSON line per write request that reached the write
// path, from every surface, so that "who changed the setpoint at 03:12?"
// has an answer:
//   {"time":"2026-12-24T03:12:07.412Z","surface":"page","user":"ada",
//    "address":"10.0.0.7","tag":"sp","asked":105,"words":[105],
//    "result":"ok","read_back":105}
// Members: time (UTC), surface, user and address (empty when the surface
// does not know them), tag, asked (the value as requested; absent when the
// request could not be read), words or bit (what went to the PLC; absent
// when refused before), result ("ok", "error" or "unknown") and the
// result's other members (error, code, id, read_back, read_back_error).
//
// A line is written and handed to the operating system (one write(2), no
// fsync) before the result is published, under a mutex held for that one
// write: microseconds, so a link worker is never held up by it for long.
// When the file reaches max_size it is renamed PATH.1 (PATH.1 to PATH.2,
// and so on, keeping `keep` of them) and a new one is started. A line that
// cannot be written is counted and said on standard error; the write it
// records has happened (or been refused) all the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/config.h"
#include "gateway/tag_value.h"
#include "gateway/write_origin.h"

namespace cnetgw {

struct WriteRecord {
    WriteOrigin origin;
    std::string tag;
    std::optional<Json> asked;
    std::optional<std::vector<uint16_t>> words;
    std::optional<bool> bit;
    Json result;  // the write path's result object
};

// The line for a record, without its newline; `unixMs` is the time.
std::string WriteLogLine(const WriteRecord &record, int64_t unixMs);

class WriteLog {
public:
    // Opens (or creates) the file for appending. std::runtime_error naming
    // the path when it cannot.
    explicit WriteLog(WriteLogConfig config);
    ~WriteLog();
    WriteLog(const WriteLog &) = delete;
    WriteLog &operator=(const WriteLog &) = delete;

    // Never throws; safe from any thread.
    void Append(const WriteRecord &record) noexcept;
    uint64_t Failures() const { return failures_; }

private:
    bool Open();
    void Rotate();
    void Fail(const std::string &why);

    const WriteLogConfig config_;
    std::mutex mutex_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool failing_ = false;  // said on standard error; said again when it recovers
    std::atomic<uint64_t> failures_{0};
};

}  // namespace cnetgw
