/*
 * Builds JSON from a tag's state or a link's counters without touching either, and leaves sending
 * to the caller. Both payloads write their times through one UTC formatter, so timestamps look
 * alike in each.
 */
#include "gateway/payload.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace cnetgw {

std::string IsoTime(WallTime time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Division cuts towards zero, so a time before the epoch with a fraction needs one second
    // less: -1 ms gives 0 - 1 = -1 s, and the remainder below, (-1 + 1000) % 1000, gives the
    // matching 999 ms.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((ms % 1000 + 1000) % 1000));
    return text;
}

Json TagPayload(const TagState &state)
{
    Json p{{"value", state.value}, {"ts", IsoTime(state.time)}, {"quality", QualityName(state.quality)}};
    if (state.quality == Quality::Bad) p["error"] = state.error;
    return p;
}

Json CountersPayload(const LinkCounters &c)
{
    auto ms = [](std::chrono::microseconds t) { return static_cast<double>(t.count()) / 1000.0; };
    Json p{{"up", c.linkUp},         {"polls", c.polls},   {"failures", c.failures},
           {"writes", c.writes},     {"write_failures", c.writeFailures},
           {"reconnects", c.reconnects}, {"frames", c.frames}, {"timeouts", c.timeouts},
           {"retries", c.retries},   {"late_replies", c.lateReplies}, {"confirm_mismatches", c.confirmMismatches},
           {"resyncs", c.resyncs},
           {"responses", c.responses}, {"publish_failures", c.publishFailures}, {"rounds", c.rounds},
           {"turnaround_ms", ms(c.turnaround)}};
    // Without a response there is no average to divide out, so the whole response_ms member is
    // left out instead of showing zeros.
    if (c.responses > 0) {
        // Whole microseconds over a thousand: the shortest text that reads
        // back (1.234, not 1.2340000000000002).
        const auto avg = std::chrono::microseconds(
            static_cast<int64_t>(std::llround(static_cast<double>(c.responseTotal.count()) / static_cast<double>(c.responses))));
        p["response_ms"] = {{"min", ms(c.responseMin)}, {"avg", ms(avg)}, {"max", ms(c.responseMax)}};
    }
    // Made an object at once: a link with no stations then publishes {} and not null.
    Json stations = Json::object();
    for (const StationCounters &s : c.stations) {
        Json station{{"state", StationStateName(s.state)}};
        if (s.state == StationCounters::State::Failing) {
            station["since"] = IsoTime(s.since);
            station["error"] = s.lastError;
        }
        // JSON keys are text, so station 3 is found under "3".
        stations[std::to_string(s.station)] = std::move(station);
    }
    p["stations"] = std::move(stations);
    return p;
}

}  // namespace cnetgw
