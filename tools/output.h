// What `cnet` prints on standard output: a readable table by default, CSV
// or JSON for scripts. Poll rounds add a time to each result, and a failed
// poll is a record of its own with the error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "host/client.h"
#include "host/typed_operations.h"

namespace cnettool {

enum class Format { Table, Csv, Json };

// When a poll round was taken, and its number (1-based).
struct PollStamp {
    int round = 0;
    std::chrono::system_clock::time_point time;
};

// What a poll ended with, for its summary.
struct PollSummary {
    int polls = 0;
    int ok = 0;
    int errors = 0;    // failed other than by time-out
    int timedOut = 0;  // failed by time-out, after the retries
    // From the client's counts: every response window that ended without a
    // complete reply (a retried frame's too), frames sent again, links
    // opened again.
    uint64_t frameTimeouts = 0;
    uint64_t retries = 0;
    uint64_t reconnects = 0;
    uint64_t resyncs = 0;  // resynchronising frames sent
    // Durations of the polls that succeeded.
    std::chrono::microseconds fastest{0}, slowest{0}, total{0};

    int Failures() const { return errors + timedOut; }
    double LossPercent() const { return polls == 0 ? 0.0 : 100.0 * Failures() / polls; }
};

class Output {
public:
    Output(std::ostream &out, Format format) : out_(out), format_(format) {}

    // `stamp` is null outside a poll.
    void Words(const cnethost::WordRun &run, const PollStamp *stamp = nullptr);
    void Bits(const cnethost::BitRun &run, const PollStamp *stamp = nullptr);
    void Values(const cnethost::ValueRun &run, const PollStamp *stamp = nullptr);
    // A poll that failed: the address it read from and why.
    void FailedPoll(const PollStamp &stamp, const cnethost::TypedAddress &at, const std::string &error);

    // Reads of several stations: the results that follow are this
    // station's (a "-- station N" line in the table, a station column in
    // CSV, a "station" member in JSON); none for a single station.
    void SetStation(std::optional<int> station) { station_ = station; }

    // After a write: "wrote D10..D11 (2 words)".
    void Written(char letter, int32_t first, size_t count, const char *unit);

    // The summary that ends a poll; `side` receives it for CSV, whose
    // standard output holds only rows.
    void Summary(const PollSummary &summary, std::ostream &side);

private:
    struct Table;
    void Print(const Table &table, const PollStamp *stamp);

    std::ostream &out_;
    Format format_;
    std::string csvHeader_;  // printed once, before the first row
    std::optional<int> station_;
};

// "12:34:56.789" in local time.
std::string ClockTime(std::chrono::system_clock::time_point time);

// "2024-05-01T12:34:56.789+02:00" in local time.
std::string IsoTime(std::chrono::system_clock::time_point time);

// Text from the PLC as it may be shown anywhere: printable ASCII as it is,
// a backslash doubled, every other byte as \xNN.
std::string ShownText(const std::string &text);

}  // namespace cnettool
