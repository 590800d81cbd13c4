// One planned read carried out on a client, and each of its tags' values
// taken from what came back.
#pragma once

#include <functional>

#include "gateway/config.h"
#include "gateway/frame_plan.h"
#include "gateway/tag_value.h"
#include "host/client.h"

namespace cnetgw {

// Reads `read` from the client's current station (cnethost::Error when it
// fails) and calls `take` with each of its tags and the tag's reading.
void RunPlannedRead(cnethost::Client &client, const GatewayConfig &config, const PlannedRead &read,
                    const std::function<void(size_t tag, const Reading &reading)> &take);

// The tag alone, as a write's read-back does.
Reading ReadTag(cnethost::Client &client, const TagConfig &tag);

}  // namespace cnetgw
