// The settings of a connection, which take effect from the next call.

#include <chrono>

#include "capi/context.h"
#include "capi/operation_arguments.h"
#include "host/setting_limits.h"

using namespace cnetc;
using cnethost::RequireInRange;
namespace limits = cnethost::limits;

namespace {

cnethost::ClientOptions &OptionsOf(cnet *ctx) { return ctx->client->Options(); }

}  // namespace

extern "C" {

int cnet_set_station(cnet_t *ctx, int station)
{
    return Guarded(ctx, [&] {
        RequireInRange(limits::kStation, station);
        OptionsOf(ctx).station = static_cast<uint8_t>(station);
        return CNET_OK;
    });
}

int cnet_get_station(const cnet_t *ctx)
{
    return ctx != nullptr ? static_cast<int>(ctx->client->Options().station) : static_cast<int>(CNET_EINVAL);
}

int cnet_set_response_timeout(cnet_t *ctx, int ms)
{
    return Guarded(ctx, [&] {
        RequireInRange(limits::kResponseTimeout, ms);
        OptionsOf(ctx).timing.responseTimeout = std::chrono::milliseconds(ms);
        return CNET_OK;
    });
}

int cnet_set_inter_byte_timeout(cnet_t *ctx, int ms)
{
    return Guarded(ctx, [&] {
        RequireInRange(limits::kInterByteTimeout, ms);
        OptionsOf(ctx).timing.interByteTimeout = std::chrono::milliseconds(ms);
        return CNET_OK;
    });
}

int cnet_set_read_retries(cnet_t *ctx, int retries)
{
    return Guarded(ctx, [&] {
        RequireInRange(limits::kReadRetries, retries);
        OptionsOf(ctx).readRetries = retries;
        return CNET_OK;
    });
}

int cnet_set_write_retries(cnet_t *ctx, int retries)
{
    return Guarded(ctx, [&] {
        RequireInRange(limits::kWriteRetries, retries);
        OptionsOf(ctx).writeRetries = retries;
        return CNET_OK;
    });
}

int cnet_set_late_limit(cnet_t *ctx, int ms)
{
    return Guarded(ctx, [&] {
        RequireInRange(limits::kLateLimit, ms);
        OptionsOf(ctx).lateLimit = std::chrono::milliseconds(ms);
        return CNET_OK;
    });
}

int cnet_set_confirm_reads(cnet_t *ctx, int on)
{
    return Guarded(ctx, [&] {
        CheckRange(on, 0, 1, "confirm-reads");
        OptionsOf(ctx).confirmReads = on == 1;
        return CNET_OK;
    });
}

int cnet_set_block_check(cnet_t *ctx, int on)
{
    return Guarded(ctx, [&] {
        CheckRange(on, 0, 1, "block-check");
        OptionsOf(ctx).blockCheck = on == 1;
        return CNET_OK;
    });
}

int cnet_set_reconnect_attempts(cnet_t *ctx, int attempts)
{
    return Guarded(ctx, [&] {
        RequireInRange(limits::kReconnectAttempts, attempts);
        OptionsOf(ctx).reconnectAttempts = attempts;
        return CNET_OK;
    });
}

}  // extern "C"
