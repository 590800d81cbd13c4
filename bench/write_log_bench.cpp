// How long a link worker is held by the write log: the time of one
// WriteLog::Append (format, mutex, write(2), rotation now and then), alone
// and with four threads appending at once, beside formatting the line only.
// Usage: write_log_bench [FOLDER]   (default: the system's temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "gateway/write_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// The formatting loop in main and Appends both time this same record, so the gap between their
// figures comes from the log's own work and not from different data.
cnetgw::WriteRecord Record()
{
    return {.origin = {.surface = "page", .user = "ada", .address = "10.0.0.7"},
            .tag = "line1/setpoint",
            .asked = cnetgw::Json(12.5),
            .words = std::vector<uint16_t>{125},
            .bit = std::nullopt,
            .result = {{"result", "ok"}, {"value", 12.5}, {"id", "a1"}}};
}

struct Spread {
    double median, p99, max;  // microseconds
};

// Takes the samples by value, so sorting leaves the caller's order alone. There must be at least
// one sample: back() and the indexes have nothing to read in an empty vector. With 20000 samples
// the median is element 10000 and p99 element 19800, which leaves 199 samples above it.
Spread Of(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

std::vector<double> Appends(cnetgw::WriteLog &log, int n)
{
    std::vector<double> us;
    const cnetgw::WriteRecord record = Record();
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        log.Append(record);
        // The clock is read before push_back runs, so a reallocation of the vector never counts
        // towards an append.
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

void Print(const char *what, Spread s, double base)
{
    std::printf("%-34s median %7.2f us  p99 %7.2f us  max %8.2f us  (median %.1fx formatting)\n", what, s.median,
                s.p99, s.max, s.median / base);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    // The process id keeps two runs in the same folder from sharing a log.
    const std::string path = (folder / ("write-log-bench-" + std::to_string(getpid()) + ".log")).string();
    constexpr int kAppends = 20000;

    std::vector<double> formatting;
    const cnetgw::WriteRecord record = Record();
    for (int i = 0; i < kAppends; ++i) {
        const auto start = Clock::now();
        const std::string line = cnetgw::WriteLogLine(record, 1);
        formatting.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const Spread format = Of(formatting);
    std::printf("%-34s median %7.2f us  p99 %7.2f us  max %8.2f us\n", "formatting a line", format.median,
                format.p99, format.max);
    {
        // The inner block destroys the log before its files are removed below.
        cnetgw::WriteLog log({.path = path, .maxSize = 1 << 20, .keep = 2});
        Print("append, one thread (rotating 1 MiB)", Of(Appends(log, kAppends)), format.median);
        std::vector<std::vector<double>> each(4);
        std::vector<std::thread> threads;
        // Each thread fills its own vector, already in place before the first thread starts, so
        // only the log is shared. Four times 5000 appends give as many samples as the
        // single-thread run.
        for (auto &us : each) threads.emplace_back([&log, &us] { us = Appends(log, kAppends / 4); });
        for (auto &t : threads) t.join();
        std::vector<double> all;
        for (const auto &us : each) all.insert(all.end(), us.begin(), us.end());
        Print("append, four threads at once", Of(all), format.median);
    }
    // Removing a name that does not exist only returns false, so a log that rotated less than
    // twice needs no special case.
    for (const char *suffix : {"", ".1", ".2"}) std::filesystem::remove(path + suffix);
}
