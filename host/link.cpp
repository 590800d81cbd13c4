#include "host/link.h"

#include <array>

#include "host/errors.h"

namespace cnethost {

void Link::DiscardInput()
{
    // What has arrived only, and not without end on a line that never stops.
    std::array<uint8_t, 256> scratch;
    for (size_t taken = 0; taken < 64 * 1024;) {
        const size_t n = ReceiveSome(scratch, Now());
        if (n == 0) break;
        taken += n;
    }
}

void Link::Reopen(Clock::time_point, const Cancellation *) { throw TransportError("the link cannot be opened again"); }

}  // namespace cnethost
