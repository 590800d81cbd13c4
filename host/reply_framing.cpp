#include "host/reply_framing.h"

#include <algorithm>

#include "protocol/control_bytes.h"

namespace cnethost {
namespace {

constexpr size_t kCommandLetterAt = 3;  // <ACK> station(2) command(3)...
constexpr size_t kBlockCheckLength = 2;

bool AsksForBlockCheck(std::span<const uint8_t> bytes, size_t etxAt)
{
    if (etxAt <= kCommandLetterAt) return false;
    const uint8_t letter = bytes[kCommandLetterAt];
    return letter == 'r' || letter == 'w';
}

}  // namespace

std::optional<size_t> CompleteReplyLength(std::span<const uint8_t> bytes)
{
    const auto etx = std::find(bytes.begin(), bytes.end(), cnetprotocol::ETX);
    if (etx == bytes.end()) return std::nullopt;
    const size_t etxAt = static_cast<size_t>(etx - bytes.begin());
    const size_t length = etxAt + 1 + (AsksForBlockCheck(bytes, etxAt) ? kBlockCheckLength : 0);
    if (length > bytes.size()) return std::nullopt;
    return length;
}

}  // namespace cnethost
