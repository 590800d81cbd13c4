/*
 * Keeps queued payloads as rows of one SQLite table, ordered by id, with a second table of metric
 * definitions beside it. Append makes room by age and then by size before it inserts; Next reads
 * onward from an id without deleting, and Remove takes an entry out once the caller is done with
 * it. Count and size live in memory beside the table, so each path that changes rows adjusts them
 * or calls Recount. Most methods turn SQLite errors into a return value, while the constructor
 * throws.
 */
#include "gateway/sparkplug_store.h"

#include <sqlite3.h>
#include <stdexcept>

namespace cnetgw {
namespace {

// A prepared statement, finalised when it goes.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        // A throw here skips the destructor, but SQLite leaves stmt_ null when preparing fails, so
        // nothing leaks.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *operator*() const { return stmt_; }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// What an entry costs against the maximum size: its bytes and a row's keep.
uint64_t Cost(size_t device, size_t payload) { return device + payload + 32; }

}  // namespace

SparkplugStore::SparkplugStore(const std::string &path, int64_t maxBytes, std::chrono::milliseconds maxAge)
    : path_(path), maxBytes_(maxBytes), maxAge_(maxAge)
{
    // FULLMUTEX serialises only the connection. The counters are plain members, so calls from
    // several threads still need the caller's lock.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    // SQLite usually hands one out even when opening fails.
    try {
        if (rc != SQLITE_OK) throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "cannot be opened");
        // Waits up to two seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(db_, 2000);
        Exec("PRAGMA journal_mode=WAL");
        // With WAL, NORMAL can lose the latest commits on a power cut but does not corrupt the
        // file.
        Exec("PRAGMA synchronous=NORMAL");
        // AUTOINCREMENT never reuses an id, even after the table has been emptied. Otherwise a new
        // entry could get an id at or below the one a reader passes as afterId, and be skipped.
        Exec("CREATE TABLE IF NOT EXISTS ddata (id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL, "
             "time INTEGER NOT NULL, payload BLOB NOT NULL)");
        Exec("CREATE TABLE IF NOT EXISTS definitions (metric TEXT PRIMARY KEY, definition TEXT NOT NULL)");
        Recount();
    } catch (const std::exception &e) {
        sqlite3_close(db_);
        throw std::runtime_error("sparkplug store " + path + ": " + e.what());
    }
}

SparkplugStore::~SparkplugStore() { sqlite3_close(db_); }

void SparkplugStore::Exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before SQLite's buffer is freed.
        const std::string why = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw std::runtime_error(why);
    }
}

// Takes both counters from the table: at opening, and after changes whose total size is not known
// row by row. The 32 is the allowance in Cost and must change together with it, here and in the
// RETURNING clauses.
void SparkplugStore::Recount()
{
    Statement s(db_, "SELECT COUNT(*), COALESCE(SUM(LENGTH(device) + LENGTH(payload) + 32), 0) FROM ddata");
    if (sqlite3_step(*s) == SQLITE_ROW) {
        count_ = static_cast<uint64_t>(sqlite3_column_int64(*s, 0));
        bytes_ = static_cast<uint64_t>(sqlite3_column_int64(*s, 1));
    }
}

std::map<std::string, std::string> SparkplugStore::Definitions()
{
    std::map<std::string, std::string> definitions;
    try {
        Statement s(db_, "SELECT metric, definition FROM definitions");
        while (sqlite3_step(*s) == SQLITE_ROW) {
            auto text = [&](int column) {
                return std::string(reinterpret_cast<const char *>(sqlite3_column_text(*s, column)),
                                   static_cast<size_t>(sqlite3_column_bytes(*s, column)));
            };
            definitions.emplace(text(0), text(1));
        }
    } catch (const std::exception &) {
        return {};
    }
    return definitions;
}

bool SparkplugStore::KeepDefinitions(const std::map<std::string, std::string> &definitions)
{
    // The old set is replaced in one transaction, so a failure leaves the previous definitions in
    // place. The inner try rolls back only once BEGIN has succeeded; the outer one turns the error
    // into false.
    try {
        Exec("BEGIN");
        try {
            Exec("DELETE FROM definitions");
            Statement s(db_, "INSERT INTO definitions (metric, definition) VALUES (?, ?)");
            for (const auto &[metric, definition] : definitions) {
                // A statement that has been stepped must be reset before it takes new bindings.
                sqlite3_reset(*s);
                sqlite3_bind_text(*s, 1, metric.data(), static_cast<int>(metric.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(*s, 2, definition.data(), static_cast<int>(definition.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(*s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
            }
            Exec("COMMIT");
        } catch (const std::exception &) {
            Exec("ROLLBACK");
            throw;
        }
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool SparkplugStore::Append(const std::string &device, uint64_t now, const std::string &payload)
{
    const uint64_t cost = Cost(device.size(), payload.size());
    // An entry larger than the whole limit is refused first; otherwise the loop below would empty
    // the queue and still not fit it. The test for zero or less also keeps a negative limit from
    // becoming a huge unsigned one.
    if (maxBytes_ <= 0 || cost > static_cast<uint64_t>(maxBytes_)) {
        ++dropped_;
        return false;
    }
    try {
        // Age goes first, so size evicts only entries still young enough. With a limit of 1000,
        // 800 bytes held and a cost of 242, the oldest go until at most 758 remain. Entries
        // dropped here stay dropped even if the insert then fails.
        DropOlderThan(now);
        while (count_ > 0 && bytes_ + cost > static_cast<uint64_t>(maxBytes_)) DropOldest();
        Statement s(db_, "INSERT INTO ddata (device, time, payload) VALUES (?, ?, ?)");
        sqlite3_bind_text(*s, 1, device.data(), static_cast<int>(device.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(*s, 2, static_cast<sqlite3_int64>(now));
        sqlite3_bind_blob(*s, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(*s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    } catch (const std::exception &) {
        ++dropped_;
        return false;
    }
    ++count_;
    bytes_ += cost;
    return true;
}

void SparkplugStore::DropOlderThan(uint64_t now)
{
    const auto age = static_cast<uint64_t>(maxAge_.count());
    // Keeps the unsigned subtraction from wrapping. With now 100000 and an age of 60000, entries
    // before 40000 go and one at exactly 40000 stays.
    if (now < age) return;
    Statement s(db_, "DELETE FROM ddata WHERE time < ?");
    sqlite3_bind_int64(*s, 1, static_cast<sqlite3_int64>(now - age));
    const uint64_t before = count_;
    if (sqlite3_step(*s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    // Spares the full table scan of Recount when nothing had expired, the case on most calls that
    // find a fresh queue.
    if (sqlite3_changes(db_) == 0) return;
    Recount();
    if (before > count_) dropped_ += before - count_;
}

void SparkplugStore::DropOldest()
{
    // RETURNING gives the deleted row's cost, so the counters can be adjusted without a recount.
    Statement s(db_, "DELETE FROM ddata WHERE id = (SELECT MIN(id) FROM ddata) "
                     "RETURNING LENGTH(device) + LENGTH(payload) + 32");
    if (sqlite3_step(*s) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    const auto cost = static_cast<uint64_t>(sqlite3_column_int64(*s, 0));
    // Steps past the returned row so that the delete runs to completion.
    sqlite3_step(*s);
    --count_;
    bytes_ = bytes_ > cost ? bytes_ - cost : 0;
    ++dropped_;
}

// Returned entries stay in the file, so the caller moves on by passing the last id it got: with
// ids 4, 7 and 9, afterId 4 and limit 1 give 7. A failure gives an empty list, just as a finished
// queue does.
std::vector<SparkplugStore::Entry> SparkplugStore::Next(int64_t afterId, size_t limit, uint64_t now)
{
    try {
        DropOlderThan(now);
        return Batch(afterId, limit);
    } catch (const std::exception &) {
        return {};
    }
}

std::vector<SparkplugStore::Entry> SparkplugStore::Batch(int64_t afterId, size_t limit)
{
    std::vector<Entry> entries;
    Statement s(db_, "SELECT id, device, time, payload FROM ddata WHERE id > ? ORDER BY id LIMIT ?");
    sqlite3_bind_int64(*s, 1, afterId);
    sqlite3_bind_int64(*s, 2, static_cast<sqlite3_int64>(limit));
    while (sqlite3_step(*s) == SQLITE_ROW) {
        Entry e;
        e.id = sqlite3_column_int64(*s, 0);
        e.device.assign(reinterpret_cast<const char *>(sqlite3_column_text(*s, 1)),
                        static_cast<size_t>(sqlite3_column_bytes(*s, 1)));
        e.time = static_cast<uint64_t>(sqlite3_column_int64(*s, 2));
        const void *blob = sqlite3_column_blob(*s, 3);
        // SQLite returns a null pointer for a zero-length blob, which becomes an empty payload.
        e.payload.assign(static_cast<const char *>(blob ? blob : ""), static_cast<size_t>(sqlite3_column_bytes(*s, 3)));
        entries.push_back(std::move(e));
    }
    return entries;
}

// All edits share one transaction, so a failure part way leaves no mixture of old and new payloads
// before the fallback empties the queue.
uint64_t SparkplugStore::Rewrite(const std::function<std::optional<std::string>(const Entry &)> &edit)
{
    const uint64_t before = count_;
    try {
        Exec("BEGIN");
        try {
            Edit(edit);
            Exec("COMMIT");
        } catch (const std::exception &) {
            Exec("ROLLBACK");
            throw;
        }
    } catch (const std::exception &) {
        // What cannot be looked at cannot be sent.
        try {
            Exec("DELETE FROM ddata");
        } catch (const std::exception &) {
        }
    }
    // Edit leaves the counters alone, and new payloads may differ in size, so both are read
    // afresh. Ten entries before and seven after count three as dropped.
    Recount();
    const uint64_t gone = before > count_ ? before - count_ : 0;
    dropped_ += gone;
    return gone;
}

void SparkplugStore::Edit(const std::function<std::optional<std::string>(const Entry &)> &edit)
{
    Statement update(db_, "UPDATE ddata SET payload = ? WHERE id = ?");
    Statement remove(db_, "DELETE FROM ddata WHERE id = ?");
    int64_t after = 0;
    // Each batch is read completely before its rows are changed, and at most 1000 entries are in
    // memory at once. The id moves on for removed and unchanged entries too, so the loop ends.
    for (std::vector<Entry> batch; !(batch = Batch(after, 1000)).empty();) {
        for (const Entry &e : batch) {
            after = e.id;
            const std::optional<std::string> payload = edit(e);
            if (payload && *payload == e.payload) continue;
            sqlite3_stmt *s = payload ? *update : *remove;
            sqlite3_reset(s);
            if (payload) sqlite3_bind_blob(s, 1, payload->data(), static_cast<int>(payload->size()), SQLITE_TRANSIENT);
            // The id is the second parameter of the update but the first of the delete.
            sqlite3_bind_int64(s, payload ? 2 : 1, e.id);
            if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }
}

// Leaves dropped_ alone, unlike the evictions. On an error the entry stays stored and counted.
void SparkplugStore::Remove(int64_t id)
{
    try {
        Statement s(db_, "DELETE FROM ddata WHERE id = ? RETURNING LENGTH(device) + LENGTH(payload) + 32");
        sqlite3_bind_int64(*s, 1, id);
        // No row means the id is already gone, for instance by age, and its cost has been taken
        // off already.
        if (sqlite3_step(*s) != SQLITE_ROW) return;
        const auto cost = static_cast<uint64_t>(sqlite3_column_int64(*s, 0));
        sqlite3_step(*s);
        --count_;
        bytes_ = bytes_ > cost ? bytes_ - cost : 0;
    } catch (const std::exception &) {
    }
}

}  // namespace cnetgw
