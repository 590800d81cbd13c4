// What a cnet_t is: one host-library Client (and the simulator it talks to,
// for cnet_open_sim), with the outcome of the last call made on it.
//
// Every exported function runs its body through Guarded(), which turns
// each host-library error into its status and message, so that no
// exception crosses into C.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "cnet.h"
#include "host/cancellation.h"
#include "host/client.h"

namespace cnetsim {
class Simulator;
}

struct cnet {
    std::shared_ptr<cnetsim::Simulator> simulator;  // null unless opened by cnet_open_sim
    std::unique_ptr<cnethost::Client> client;
    // Shared with the client's options; cnet_cancel sets it from any thread.
    std::shared_ptr<cnethost::Cancellation> cancellation = std::make_shared<cnethost::Cancellation>();
    std::string lastError;
    int nakCode = -1;
};

namespace cnetc {

// The message of the calling thread's last failed open (cnet_last_error_message(NULL)).
std::string &OpenFailureMessage();

// Stores `status` and `message` as the outcome of a failed call; returns
// the status. Never throws (a message that cannot be stored is shortened
// to nothing rather than lost with an exception).
int Fail(cnet *ctx, int status, const std::string &message) noexcept;

// Runs the current exception's mapping: the status of the exception being
// handled, with its message stored on ctx (or for the thread, ctx null).
int FailWithCurrentException(cnet *ctx) noexcept;

// Runs `body` (returning a status or count) with the last error cleared,
// catching every exception.
template <typename Body>
int Guarded(cnet *ctx, Body &&body) noexcept
{
    if (ctx == nullptr) return Fail(nullptr, CNET_EINVAL, "the connection is NULL");
    ctx->lastError.clear();
    ctx->nakCode = -1;
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return FailWithCurrentException(ctx);
    }
}

// Guarded() for a call that talks to the PLC: a cancel request is consumed
// when it returns, whether it stopped the call or came too late to.
template <typename Body>
int Talking(cnet *ctx, Body &&body) noexcept
{
    const int status = Guarded(ctx, std::forward<Body>(body));
    if (ctx != nullptr) ctx->cancellation->Reset();
    return status;
}

// InvalidRequestError unless `pointer` is set; `what` names the argument.
void Require(const void *pointer, const char *what);

}  // namespace cnetc
