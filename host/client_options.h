// How a client works its line: the station, the time-outs and retries, the
// ordering rule's late limit, block checks, read confirmation, reconnects, cancellation
// and the trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "host/cancellation.h"
#include "host/trace.h"

namespace cnethost {

struct Timing {
    // From the end of the send to the reply's first byte.
    std::chrono::milliseconds responseTimeout{1000};
    // Between two bytes of one reply; 0: no limit between bytes (the reply
    // still has to be complete within the response time-out).
    std::chrono::milliseconds interByteTimeout{100};
};

struct ClientOptions {
    uint8_t station = 1;
    Timing timing;
    // Further tries of a read frame after a time-out or a malformed reply.
    int readRetries = 2;
    // The same for write frames. 0: a write is never sent twice, since a
    // write whose acknowledgement was lost may well have been done.
    int writeRetries = 0;
    // The line answers in order, so a send not yet answered is owed a
    // reply. A frame other than the owed ones is not sent until they are
    // answered or this long has passed since the last owed send (or the
    // last reply to one). 0: three response time-outs.
    std::chrono::milliseconds lateLimit{0};
    // Read every read frame twice and accept only two readings that agree:
    // a changed hex digit in a reply without a block check cannot be seen
    // any other way.
    bool confirmReads = false;
    // Send every frame in its checked form (lower-case command letter, a
    // block check after EOT) and accept only replies whose block check is
    // right. Off for a peer that does not speak the checked form.
    bool blockCheck = true;
    // A link that fails (a TCP connection closed or reset) is opened again
    // up to this many times per failure, the first after reconnectBackoff,
    // each wait then doubled but never longer than the response time-out.
    // 0: never.
    int reconnectAttempts = 3;
    std::chrono::milliseconds reconnectBackoff{100};
    // When set, Cancel() stops the running operation (CancelledError)
    // within about 100 ms, wherever it waits.
    std::shared_ptr<Cancellation> cancellation;
    TraceHook trace;

    std::chrono::milliseconds LateLimit() const
    {
        return lateLimit.count() > 0 ? lateLimit : 3 * timing.responseTimeout;
    }
};

// InvalidRequestError, in the limits table's words, for the first setting
// out of its row's range: the station, the time-outs, the late limit, the
// retries and reconnect attempts. A Client refuses options that fail it.
void CheckClientOptions(const ClientOptions &options);

}  // namespace cnethost
