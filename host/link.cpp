#include "host/link.h"

#include <array>

namespace cnethost {

void Link::DiscardInput()
{
    std::array<uint8_t, 256> scratch;
    while (ReceiveSome(scratch, Clock::now()) > 0) {
    }
}

}  // namespace cnethost
