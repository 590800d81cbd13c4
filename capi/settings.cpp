// The settings of a connection, which take effect from the next call.

#include <chrono>
#include <utility>

#include "capi/context.h"
#include "capi/operation_arguments.h"
#include "host/setting_limits.h"

using namespace cnetc;
using cnethost::RequireInRange;
namespace limits = cnethost::limits;

namespace {

// This is a reference to the client's live options, so an assignment through it needs no further
// step to take effect.
cnethost::ClientOptions &OptionsOf(cnet *ctx) { return ctx->client->Options(); }

// Changes the connection's options, if they stay within the limits table.
template <typename Change>
int Set(cnet *ctx, Change &&change)
{
    return Guarded(ctx, [&] {
        // The change is made on a copy and checked there. If the check throws, the live options
        // are untouched, so a refused setting leaves the previous value in force.
        cnethost::ClientOptions changed = OptionsOf(ctx);
        change(changed);
        cnethost::CheckClientOptions(changed);
        // Reached only after the check has passed, so the whole set of options is replaced at
        // once.
        OptionsOf(ctx) = std::move(changed);
        return CNET_OK;
    });
}

}  // namespace

extern "C" {

int cnet_set_station(cnet_t *ctx, int station)
{
    return Guarded(ctx, [&] {
        // The check must come before the cast: narrowed to uint8_t first, 256 would become 0 and
        // pass for a different station.
        RequireInRange(limits::kStation, station);
        OptionsOf(ctx).station = static_cast<uint8_t>(station);
        return CNET_OK;
    });
}

int cnet_get_station(const cnet_t *ctx)
{
    // Does not go through Guarded(), so asking for the station leaves the last error and the
    // negative-reply code as they were.
    return ctx != nullptr ? static_cast<int>(ctx->client->Options().station) : static_cast<int>(CNET_EINVAL);
}

int cnet_set_response_timeout(cnet_t *ctx, int ms)
{
    // The number is not checked here; Set() checks the resulting options as a whole, as it does
    // for the other settings made through it.
    return Set(ctx, [&](cnethost::ClientOptions &o) { o.timing.responseTimeout = std::chrono::milliseconds(ms); });
}

int cnet_set_inter_byte_timeout(cnet_t *ctx, int ms)
{
    return Set(ctx, [&](cnethost::ClientOptions &o) { o.timing.interByteTimeout = std::chrono::milliseconds(ms); });
}

int cnet_set_read_retries(cnet_t *ctx, int retries)
{
    return Set(ctx, [&](cnethost::ClientOptions &o) { o.readRetries = retries; });
}

int cnet_set_write_retries(cnet_t *ctx, int retries)
{
    return Set(ctx, [&](cnethost::ClientOptions &o) { o.writeRetries = retries; });
}

int cnet_set_late_limit(cnet_t *ctx, int ms)
{
    return Set(ctx, [&](cnethost::ClientOptions &o) { o.lateLimit = std::chrono::milliseconds(ms); });
}

int cnet_set_confirm_reads(cnet_t *ctx, int on)
{
    return Guarded(ctx, [&] {
        // Just 0 and 1 are accepted, not any non-zero value: 2 fails with "confirm-reads 2 is out
        // of range (0 to 1)" and leaves the option alone.
        CheckRange(on, 0, 1, "confirm-reads");
        OptionsOf(ctx).confirmReads = on == 1;
        return CNET_OK;
    });
}

int cnet_set_block_check(cnet_t *ctx, int on)
{
    return Guarded(ctx, [&] {
        CheckRange(on, 0, 1, "block-check");
        // After the check, anything that is not 1 is 0, so the comparison loses nothing.
        OptionsOf(ctx).blockCheck = on == 1;
        return CNET_OK;
    });
}

int cnet_set_reconnect_attempts(cnet_t *ctx, int attempts)
{
    // The lambda captures the argument by reference, which is sound because Set() runs it before
    // returning.
    return Set(ctx, [&](cnethost::ClientOptions &o) { o.reconnectAttempts = attempts; });
}

}  // extern "C"
