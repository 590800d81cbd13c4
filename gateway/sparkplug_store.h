// Store and forward: the DDATA a Sparkplug host has not taken yet (its
// primary host offline, the broker out of reach), kept in order in one
// SQLite file so that a restarted gateway still has them. Each entry is one
// DDATA payload of one device, its metrics by name with the times of their
// readings, and beside them how each metric's value is made. The queue is bounded: entries older than the maximum age go,
// and while the entries take more than the maximum size the oldest go
// first; every entry that goes unsent is counted as dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace cnetgw {

class SparkplugStore {
public:
    struct Entry {
        int64_t id = 0;        // in order of storing
        std::string device;
        uint64_t time = 0;     // ms since the epoch, when it was stored
        std::string payload;   // a serialised Sparkplug B payload
    };

    // Opens (or creates) the file; std::runtime_error naming it when it
    // cannot be used.
    SparkplugStore(const std::string &path, int64_t maxBytes, std::chrono::milliseconds maxAge);
    ~SparkplugStore();
    SparkplugStore(const SparkplugStore &) = delete;
    SparkplugStore &operator=(const SparkplugStore &) = delete;

    // False (and the entry counted as dropped) when the file refuses it.
    bool Append(const std::string &device, uint64_t now, const std::string &payload);
    // Up to `limit` entries after `afterId`, oldest first, once the ones
    // past the maximum age (as of `now`) are gone.
    std::vector<Entry> Next(int64_t afterId, size_t limit, uint64_t now);
    void Remove(int64_t id);
    // Every entry as `edit` leaves it: its payload, another one, or none
    // (the entry goes, counted as dropped). The number of entries gone;
    // when the file cannot be rewritten, every entry goes.
    uint64_t Rewrite(const std::function<std::optional<std::string>(const Entry &)> &edit);

    // How each metric's value was made when its readings were stored (by
    // metric name; see ValueDefinition), so that a gateway started on
    // another map sends none of them under a name that now means another
    // reading. Empty when the file has none or cannot say. KeepDefinitions:
    // false when the file refuses them.
    std::map<std::string, std::string> Definitions();
    bool KeepDefinitions(const std::map<std::string, std::string> &definitions);

    uint64_t Count() const { return count_; }
    uint64_t Bytes() const { return bytes_; }
    uint64_t Dropped() const { return dropped_; }
    void CountDropped(uint64_t n) { dropped_ += n; }
    const std::string &Path() const { return path_; }

private:
    void Exec(const char *sql);
    void DropOlderThan(uint64_t limit);
    void DropOldest();
    void Recount();
    std::vector<Entry> Batch(int64_t afterId, size_t limit);
    void Edit(const std::function<std::optional<std::string>(const Entry &)> &edit);

    std::string path_;
    int64_t maxBytes_;
    std::chrono::milliseconds maxAge_;
    sqlite3 *db_ = nullptr;
    uint64_t count_ = 0, bytes_ = 0, dropped_ = 0;
};

}  // namespace cnetgw
