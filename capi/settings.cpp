// The settings of a connection, which take effect from the next call.

#include <chrono>

#include "capi/context.h"
#include "capi/operation_arguments.h"

using namespace cnetc;

namespace {

cnethost::ClientOptions &OptionsOf(cnet *ctx) { return ctx->client->Options(); }

}  // namespace

extern "C" {

int cnet_set_station(cnet_t *ctx, int station)
{
    return Guarded(ctx, [&] {
        CheckArgument("station", station);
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
        CheckArgument("response_timeout_ms", ms);
        OptionsOf(ctx).timing.responseTimeout = std::chrono::milliseconds(ms);
        return CNET_OK;
    });
}

int cnet_set_inter_byte_timeout(cnet_t *ctx, int ms)
{
    return Guarded(ctx, [&] {
        CheckArgument("inter_byte_timeout_ms", ms);
        OptionsOf(ctx).timing.interByteTimeout = std::chrono::milliseconds(ms);
        return CNET_OK;
    });
}

int cnet_set_read_retries(cnet_t *ctx, int retries)
{
    return Guarded(ctx, [&] {
        CheckArgument("read_retries", retries);
        OptionsOf(ctx).readRetries = retries;
        return CNET_OK;
    });
}

int cnet_set_write_retries(cnet_t *ctx, int retries)
{
    return Guarded(ctx, [&] {
        CheckArgument("write_retries", retries);
        OptionsOf(ctx).writeRetries = retries;
        return CNET_OK;
    });
}

int cnet_set_late_limit(cnet_t *ctx, int ms)
{
    return Guarded(ctx, [&] {
        CheckArgument("late_limit_ms", ms);
        OptionsOf(ctx).lateLimit = std::chrono::milliseconds(ms);
        return CNET_OK;
    });
}

int cnet_set_confirm_reads(cnet_t *ctx, int on)
{
    return Guarded(ctx, [&] {
        CheckArgument("confirm_reads", on);
        OptionsOf(ctx).confirmReads = on == 1;
        return CNET_OK;
    });
}

int cnet_set_reconnect_attempts(cnet_t *ctx, int attempts)
{
    return Guarded(ctx, [&] {
        CheckArgument("reconnect_attempts", attempts);
        OptionsOf(ctx).reconnectAttempts = attempts;
        return CNET_OK;
    });
}

}  // extern "C"
