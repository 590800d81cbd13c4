/*
 * Reads and writes the PLC words of transparent ranges, with a cache per range in front of the
 * reads. Read answers at once when all the words asked for are young enough; otherwise it
 * dispatches a job to the range's link and stores what comes back. Write marks its words old,
 * submits them to the write path and marks them again when the outcome is in. The mutex guards
 * only caches_, and no PLC call or callback runs under it. Jobs hold `this` and references into
 * the configuration, so both must outlive any job under way.
 */
#include "gateway/modbus_ranges.h"

#include "host/address.h"
#include "host/client.h"

namespace cnetgw {

ModbusRanges::ModbusRanges(const GatewayConfig &config, WritePath &writes, Dispatch dispatch)
    : config_(config), writes_(writes), dispatch_(std::move(dispatch))
{
    // caches_[i] belongs to ranges[i], and both vectors of a cache are indexed by the offset into
    // the range.
    for (const ModbusRange &r : config.modbus->ranges) {
        caches_.push_back({std::vector<uint16_t>(static_cast<size_t>(r.count)),
                           std::vector<SteadyTime>(static_cast<size_t>(r.count))});
    }
}

bool ModbusRanges::FromCache(size_t range, int32_t offset, int32_t count, std::vector<uint16_t> &words)
{
    const auto maxAge = config_.modbus->ranges[range].maxAge;
    if (maxAge.count() == 0) return false;
    const SteadyTime oldest = std::chrono::steady_clock::now() - maxAge;
    std::lock_guard lock(mutex_);
    const Cache &c = caches_[range];
    // One old word fails the whole request. SteadyTime{} needs its own test: if the clock reads 5
    // s and maxAge is 10 s, `oldest` is -5 s and a word never read would pass as fresh.
    for (int32_t i = offset; i < offset + count; ++i) {
        if (c.readAt[static_cast<size_t>(i)] == SteadyTime{} || c.readAt[static_cast<size_t>(i)] < oldest) return false;
    }
    words.assign(c.words.begin() + offset, c.words.begin() + offset + count);
    return true;
}

// Callers keep offset plus size within the range. Write passes SteadyTime{} as the time to make
// words old.
void ModbusRanges::Keep(size_t range, int32_t offset, const std::vector<uint16_t> &words, SteadyTime at)
{
    std::lock_guard lock(mutex_);
    Cache &c = caches_[range];
    for (size_t i = 0; i < words.size(); ++i) {
        c.words[static_cast<size_t>(offset) + i] = words[i];
        c.readAt[static_cast<size_t>(offset) + i] = at;
    }
}

void ModbusRanges::Read(size_t range, int32_t offset, int32_t count, std::function<void(RangeWords)> done)
{
    std::vector<uint16_t> cached;
    // On a hit `done` runs right here, before Read returns.
    if (FromCache(range, offset, count, cached)) return done({std::move(cached), 0});
    const ModbusRange &r = config_.modbus->ranges.at(range);
    WriteJob job;
    job.task = [&r, offset, count](cnethost::Client &client) {
        // Ranges on one link may name different stations, so each job sets its own first.
        client.Options().station = r.station;
        const cnethost::WordRun run = client.ReadWords(r.letter, r.number + offset, count);
        return Json{{"result", "ok"}, {"words", run.words}};
    };
    job.done = [this, range, offset, count, done = std::move(done)](const Json &result) {
        RangeWords got;
        got.exception = ModbusExceptionFor(result);
        if (got.exception == 0) {
            const Json *words = result.contains("words") ? &result["words"] : nullptr;
            // A reply of another length cannot be matched to the offsets, so it counts as failed
            // and nothing is cached.
            if (words && words->is_array() && words->size() == static_cast<size_t>(count)) {
                for (const Json &w : *words) got.words.push_back(w.get<uint16_t>());
                Keep(range, offset, got.words, std::chrono::steady_clock::now());
            } else {
                got = {{}, modbus_exception::kTargetFailed};
            }
        }
        done(std::move(got));  // always: the client's request waits for it
    };
    dispatch_(r.linkIndex, std::move(job));
}

void ModbusRanges::Write(size_t range, int32_t offset, std::vector<uint16_t> words, const WriteOrigin &origin,
                         ModbusBackend::Done done)
{
    const ModbusRange &r = config_.modbus->ranges.at(range);
    Keep(range, offset, words, SteadyTime{});  // old from now on: read again after the write
    auto task = [&r, offset, words](cnethost::Client &client) {
        client.Options().station = r.station;
        client.WriteWords(r.letter, r.number + offset, words);
        return Json{{"result", "ok"}};
    };
    const std::string place = cnethost::FormatAddress(r.letter, r.number + offset);
    // A read that finishes while the write is pending can store the earlier words with a fresh
    // time. The callback therefore drops them again, and does so before `done`, so that a client
    // reading right after its answer gets the PLC's words.
    writes_.SubmitPlaceWords(r.linkIndex, place, words, origin, std::move(task),
                             [this, range, offset, count = static_cast<int32_t>(words.size()),
                              done = std::move(done)](const Json &result) {
                                 // Whatever the outcome, the cache holds nothing of these words.
                                 Keep(range, offset, std::vector<uint16_t>(static_cast<size_t>(count)), SteadyTime{});
                                 done(result);
                             });
}

}  // namespace cnetgw
