// Decoding happens in place: group g's four characters are read before its
// two bytes are written at 2g and 2g + 1, which lie below every character
// of every later group, whatever the data offset.

#include "codec/codec.h"
#include "reply/reply.h"

namespace cnetreply {
namespace {

using cnetcodec::kHexValue;

struct Word {
    uint8_t hi;
    uint8_t lo;
};

Word GroupWord(const uint8_t *group)
{
    return {static_cast<uint8_t>(16 * kHexValue[group[0]] + kHexValue[group[1]]),
            static_cast<uint8_t>(16 * kHexValue[group[2]] + kHexValue[group[3]])};
}

void DecodeWords(uint8_t *reply, int32_t offset, int32_t groups, bool lowByteFirst)
{
    for (int32_t g = 0; g < groups; ++g) {
        const Word w = GroupWord(reply + offset + 4 * g);
        reply[2 * g] = lowByteFirst ? w.lo : w.hi;
        reply[2 * g + 1] = lowByteFirst ? w.hi : w.lo;
    }
}

// Eight contacts: the first character of group g is the last digit of
// contact g's value; bit g of the result byte is that value. Groups the
// data does not cover count as 0.
void DecodeContacts(DriverRequest &request, uint8_t *reply, int32_t offset, int32_t groups, int frame)
{
    int32_t bits = 0;
    for (int32_t g = 0; g < groups && g < 8; ++g) bits += kHexValue[reply[offset + 4 * g]] << g;
    reply[0] = static_cast<uint8_t>(bits);
    // The first contact of frame k, however many decode calls came before.
    request.address = cnetcodec::AddressPlus(request.frameAddress[0], 8 * (frame - 1));
}

}  // namespace

void DecodeReply(DriverRequest &request, std::span<uint8_t> receive, int frame)
{
    uint8_t *reply = receive.data();
    const int32_t offset = request.replyDataOffset[frame - 1];
    const int32_t length = request.replyDataLength[frame - 1];
    const int32_t groups = length / 4;
    switch (request.decodeKind) {
    case DECODE_BIT_WORDS: DecodeWords(reply, offset, groups, true); break;
    case DECODE_WORDS: DecodeWords(reply, offset, groups, false); break;
    case DECODE_BITS: DecodeContacts(request, reply, offset, groups, frame); break;
    default: break;
    }
    request.replyDataLength[frame - 1] = static_cast<uint16_t>(length / 2);
}

}  // namespace cnetreply
