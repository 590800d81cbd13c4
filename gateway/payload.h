// The JSON a sink publishes: a tag's value message, a write's result and a
// link's counters. Sinks differ in where they put it, not in what it says.
#pragma once

#include <string>

#include "gateway/config.h"
#include "gateway/link_counters.h"
#include "gateway/tag_store.h"

namespace cnetgw {

// "2026-03-01T12:00:00.123+00:00"
std::string IsoTime(WallTime time);

// {"value":..,"ts":"..+00:00","quality":"good"} (and "error" when bad).
Json TagPayload(const TagState &state);

Json CountersPayload(const LinkCounters &counters);

}  // namespace cnetgw
