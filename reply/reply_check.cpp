// A positive reply is ACK, the station (two hex digits), the echoed
// command, then only upper-case hexadecimal up to the closing ETX. A
// negative reply starts with NAK and carries a four-character error code
// at bytes 6-9, which the host reads from the untouched receive buffer.

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/codec.h"
#include "protocol/control_bytes.h"
#include "reply/reply.h"

namespace cnetreply {
namespace {

constexpr std::array<bool, 256> kUpperHexDigit = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    return table;
}();

// Every character of the stretch is an upper-case hexadecimal digit. No
// early exit: the stretch is short and a branch per character costs more.
bool AllUpperHex(const uint8_t *text, int32_t length)
{
    bool all = true;
    for (int32_t i = 0; i < length; ++i) all &= kUpperHexDigit[text[i]];
    return all;
}

bool CommandMatches(uint16_t decodeKind, const uint8_t *command)
{
    auto is = [command](const char *text) { return std::memcmp(command, text, 3) == 0; };
    switch (decodeKind) {
    case DECODE_WORDS:
    case DECODE_BIT_WORDS: return is("RSB");
    case DECODE_BITS: return is("RSS");
    case DECODE_NONE: return is("WSB") || is("WSS");
    default: return true;
    }
}

// One past the last character that the decode of `decodeKind` reads: the
// word kinds read every group of four, the contact kind the first
// character of at most eight groups; 0 when nothing is read.
int32_t DecodedDataEnd(uint16_t decodeKind, int32_t offset, int32_t length)
{
    const int32_t groups = length / 4;
    switch (decodeKind) {
    case DECODE_WORDS:
    case DECODE_BIT_WORDS: return groups == 0 ? 0 : offset + 4 * groups;
    case DECODE_BITS: return groups == 0 ? 0 : offset + 4 * (std::min(groups, 8) - 1) + 1;
    default: return 0;
    }
}

}  // namespace

int32_t FrameTablesCheck(const DriverRequest &request, int frame, size_t receiveSize)
{
    const int32_t length = request.replyLength[frame - 1];
    const int32_t end =
        DecodedDataEnd(request.decodeKind, request.replyDataOffset[frame - 1], request.replyDataLength[frame - 1]);
    const bool fits = static_cast<size_t>(length) <= receiveSize && (end <= 0 || end <= length - 1);
    return fits ? CNETDRV_RESULT_OK : CNETDRV_RESULT_OVER_CAPACITY;
}

int32_t ReplyCheck(const DriverRequest &request, std::span<const uint8_t> receive, int frame)
{
    const uint8_t *reply = receive.data();
    if (reply[0] == cnetprotocol::NAK) return CNETDRV_RESULT_NEGATIVE_REPLY;
    if (reply[0] != cnetprotocol::ACK) return CNETDRV_RESULT_MALFORMED_REPLY;

    const int32_t length = request.replyLength[frame - 1];
    if (length < 7 || reply[length - 1] != cnetprotocol::ETX) return CNETDRV_RESULT_MALFORMED_REPLY;
    const uint8_t *station = cnetcodec::kByteDigits[request.station].data();
    if (std::memcmp(reply + 1, station, 2) != 0) return CNETDRV_RESULT_MALFORMED_REPLY;
    if (!CommandMatches(request.decodeKind, reply + 3)) return CNETDRV_RESULT_MALFORMED_REPLY;
    return AllUpperHex(reply + 6, length - 7) ? CNETDRV_RESULT_OK : CNETDRV_RESULT_MALFORMED_REPLY;
}

}  // namespace cnetreply
