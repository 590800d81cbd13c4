/*
 * Passes settings one after another to RequireInRange, each with its own row of the limits table
 * and durations as plain counts of milliseconds.
 */
#include "host/client_options.h"

#include "host/setting_limits.h"

namespace cnethost {

void CheckClientOptions(const ClientOptions &o)
{
    RequireInRange(limits::kStation, o.station);
    RequireInRange(limits::kResponseTimeout, o.timing.responseTimeout.count());
    RequireInRange(limits::kInterByteTimeout, o.timing.interByteTimeout.count());
    // The stored value is checked, not LateLimit(), so 0 is tested as 0 and not as three response
    // time-outs.
    RequireInRange(limits::kLateLimit, o.lateLimit.count());
    RequireInRange(limits::kReadRetries, o.readRetries);
    RequireInRange(limits::kWriteRetries, o.writeRetries);
    RequireInRange(limits::kReconnectAttempts, o.reconnectAttempts);
}

}  // namespace cnethost
