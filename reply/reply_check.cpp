// A positive reply is ACK, the station (two hex digits), the echoed
// command, then only upper-case hexadecimal up to the closing ETX. A
// negative reply starts with NAK and carries a four-character error code
// at bytes 6-9, which the host reads from the untouched receive buffer.

#include <array>
#include <cstring>

#include "cnet/codec.h"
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

}  // namespace

int32_t ReplyCheck(const DriverRequest &request, const uint8_t *reply, int frame)
{
    if (reply[0] == cnet::NAK) return RESULT_NEGATIVE_REPLY;
    if (reply[0] != cnet::ACK) return RESULT_MALFORMED_REPLY;

    const int32_t length = request.replyLength[frame - 1];
    uint8_t station[2];
    cnet::WriteStationField(station, request.station);
    if (length < 7 || reply[length - 1] != cnet::ETX) return RESULT_MALFORMED_REPLY;
    if (std::memcmp(reply + 1, station, 2) != 0) return RESULT_MALFORMED_REPLY;
    if (!CommandMatches(request.decodeKind, reply + 3)) return RESULT_MALFORMED_REPLY;
    return AllUpperHex(reply + 6, length - 7) ? RESULT_OK : RESULT_MALFORMED_REPLY;
}

}  // namespace cnetreply
