/*
 * Collects received bytes in pending_ across calls and cuts off each whole request, header
 * included, keeping any unfinished rest for the next call.
 */
#include "gateway/modbus_framing.h"

namespace cnetgw {

bool ModbusFramer::Feed(std::span<const uint8_t> bytes, std::deque<std::vector<uint8_t>> &requests)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    while (pending_.size() - at >= 7) {
        const uint8_t *h = pending_.data() + at;
        const unsigned protocol = h[2] << 8 | h[3], length = h[4] << 8 | h[5];
        if (protocol != 0 || length < 2 || length > 254) return false;
        // The length counts from the unit id, after the first 6 bytes: a length of 6 makes a
        // request of 12 bytes.
        if (pending_.size() - at < 6 + length) break;
        requests.emplace_back(h, h + 6 + length);
        at += 6 + length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
    return true;
}

}  // namespace cnetgw
