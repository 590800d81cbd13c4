// What `cnet` prints on standard output: a readable table by default, CSV
// or JSON for scripts. Poll rounds add a time to each result.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "host/client.h"

namespace cnettool {

enum class Format { Table, Csv, Json };

// "table", "csv", "json"; InvalidRequestError otherwise.
Format ParseFormat(const std::string &text);

// When a poll round was taken, and its number (1-based).
struct PollStamp {
    int round = 0;
    std::chrono::system_clock::time_point time;
};

class Output {
public:
    Output(std::ostream &out, Format format) : out_(out), format_(format) {}

    void Words(const cnethost::WordRun &run, const std::optional<PollStamp> &stamp = std::nullopt);
    void Bits(const cnethost::BitRun &run, const std::optional<PollStamp> &stamp = std::nullopt);
    // After a write: "wrote D10..D11 (2 words)".
    void Written(char letter, int32_t first, size_t count, const char *unit);

    struct PollCounts {
        int sent = 0;
        int ok = 0;
        int errors = 0;    // failed other than by time-out
        int timeouts = 0;
    };
    // The summary that ends a poll; `side` receives it for CSV, whose
    // standard output holds only rows.
    void PollSummary(const PollCounts &counts, std::ostream &side);

private:
    template <typename Row>
    void Rows(char letter, int32_t first, size_t count, const char *header, const std::optional<PollStamp> &stamp,
              Row row);

    std::ostream &out_;
    Format format_;
    bool csvHeaderDone_ = false;
};

// "12:34:56.789" in local time.
std::string ClockTime(std::chrono::system_clock::time_point time);

}  // namespace cnettool
