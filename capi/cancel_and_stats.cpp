// Stopping a running call from another thread or a signal handler, and the
// line's counts.

#include <algorithm>
#include <cstring>

#include "capi/context.h"

using namespace cnetc;

extern "C" {

void cnet_cancel(cnet_t *ctx)
{
    // One atomic store through a pointer set at open: nothing here
    // allocates, locks or touches a reference count.
    if (ctx != nullptr) ctx->cancellation->Cancel();
}

int cnet_get_stats(cnet_t *ctx, cnet_stats *stats, size_t stats_size)
{
    return Guarded(ctx, [&] {
        Require(stats, "the stats");
        const cnethost::ClientStats s = ctx->client->Stats();
        const auto us = [](std::chrono::microseconds t) { return static_cast<uint64_t>(std::max<int64_t>(0, t.count())); };
        cnet_stats out{};
        out.frames = s.frames;
        out.timeouts = s.timeouts;
        out.retries = s.retries;
        out.late_replies_discarded = s.lateRepliesDiscarded;
        out.reconnects = s.reconnects;
        out.confirm_mismatches = s.confirmMismatches;
        out.responses = s.responses;
        out.response_min_us = us(s.responseMin);
        out.response_max_us = us(s.responseMax);
        out.response_total_us = us(s.responseTotal);
        out.resyncs = s.resyncs;
        std::memset(stats, 0, stats_size);
        std::memcpy(stats, &out, std::min(stats_size, sizeof out));
        return CNET_OK;
    });
}

}  // extern "C"
