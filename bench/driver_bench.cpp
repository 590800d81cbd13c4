// The driver against the floor. Every operation of operations.h is timed
// three ways in one run: one DllFun call through the built library; memcpy
// of the same number of bytes; and the floor, a plain table-driven encoder
// or decoder that makes the same bytes. After the usual table, the ratios
// driver / memcpy and driver / floor are printed for every operation, from
// the median of the repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "operations.h"

namespace {

using namespace benchops;

void Count(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

template <class Op>
void Driver(benchmark::State &state)
{
    Op::Prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DriverStep<Op>());
        benchmark::ClobberMemory();
    }
    Count(state, host.imageBytes);
}

template <class Op>
void Memcpy(benchmark::State &state)
{
    Op::Prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.imageBytes);  // a run-time length: the library's memcpy
        MemcpyStep<Op>();
        benchmark::ClobberMemory();
    }
    Count(state, host.imageBytes);
}

template <class Op>
void Floor(benchmark::State &state)
{
    Op::Prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FloorStep<Op>());
        benchmark::ClobberMemory();
    }
    Count(state, host.imageBytes);
}

void CallOnly(benchmark::State &state)
{
    PrepareCallOnly();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CallDriver());
        benchmark::ClobberMemory();
    }
}

void InterfaceFloor(benchmark::State &state)
{
    PrepareCallOnly();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CallInterfaceFloor());
        benchmark::ClobberMemory();
    }
}

struct Entry {
    std::string key;
    std::string title;
};
std::vector<Entry> entries;

template <class Op>
struct Register {
    void operator()() const
    {
        const std::string key = Op::kKey;
        entries.push_back({key, Op::kTitle});
        benchmark::RegisterBenchmark(("driver/" + key).c_str(), Driver<Op>);
        benchmark::RegisterBenchmark(("memcpy/" + key).c_str(), Memcpy<Op>);
        benchmark::RegisterBenchmark(("floor/" + key).c_str(), Floor<Op>);
    }
};

double Nanoseconds(const benchmark::BenchmarkReporter::Run &run)
{
    const double t = run.GetAdjustedRealTime();
    switch (run.time_unit) {
    case benchmark::kSecond: return t * 1e9;
    case benchmark::kMillisecond: return t * 1e6;
    case benchmark::kMicrosecond: return t * 1e3;
    default: return t;
    }
}

// Shows the usual table and keeps, per benchmark, the median of its
// repetitions (or its only run) for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") continue;
                medians_[name] = Nanoseconds(run);
            } else {
                samples_[name].push_back(Nanoseconds(run));
            }
            if (auto b = run.counters.find("bytes"); b != run.counters.end()) bytes_[name] = b->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of a benchmark's repetitions, or NaN when it did not run.
    double Time(const std::string &name) const
    {
        if (auto m = medians_.find(name); m != medians_.end()) return m->second;
        auto s = samples_.find(name);
        if (s == samples_.end() || s->second.empty()) return NAN;
        std::vector<double> v = s->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    double Bytes(const std::string &name) const
    {
        auto b = bytes_.find(name);
        return b == bytes_.end() ? NAN : b->second;
    }

    void PrintRatios(FILE *out) const
    {
        std::fprintf(out, "\nDriver against the floor: median real time per operation, ns\n");
        std::fprintf(out, "%-38s %6s %9s %9s %9s %9s %9s  %s\n", "operation", "bytes", "driver", "memcpy",
                     "floor", "drv/mcpy", "drv/floor", "within 2x of floor");
        int over = 0, shown = 0;
        for (const Entry &e : entries) {
            const double d = Time("driver/" + e.key), m = Time("memcpy/" + e.key), f = Time("floor/" + e.key);
            if (std::isnan(d) || std::isnan(m) || std::isnan(f)) continue;
            const bool within = d <= 2 * f;
            over += within ? 0 : 1;
            ++shown;
            std::fprintf(out, "%-38s %6.0f %9.2f %9.2f %9.2f %9.2f %9.2f  %s\n", e.title.c_str(),
                         Bytes("driver/" + e.key), d, m, f, d / m, d / f, within ? "yes" : "NO");
        }
        const double call = Time("driver/call_only"), callFloor = Time("floor/call_only");
        if (!std::isnan(call) && !std::isnan(callFloor))
            std::fprintf(out, "%-38s %6s %9.2f %9s %9.2f %9s %9.2f  (fixed cost of every call)\n",
                         "call only: callback, binding, dispatch", "-", call, "-", callFloor, "-", call / callFloor);
        std::fprintf(out, "driver/floor over 2x: %d of %d operations\n", over, shown);
    }

private:
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
    std::map<std::string, double> bytes_;
};

}  // namespace

int main(int argc, char **argv)
{
    LoadDriver();
    CheckFloors();  // exits when a floor's bytes are not the driver's
    ForEachOperation<Register>();
    benchmark::RegisterBenchmark("driver/call_only", CallOnly);
    benchmark::RegisterBenchmark("floor/call_only", InterfaceFloor);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.PrintRatios(stdout);
    benchmark::Shutdown();
    return 0;
}
