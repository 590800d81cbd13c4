// Bit areas are read two ways. H K L M Y: the 16-bit words that hold the
// requested bytes of bits, in one "RSB" frame; the request's address and
// count are rewritten to describe exactly the bits the reply holds. C T:
// contacts named one by one, eight per "RSS" frame, one frame per byte.

#include "cnet/builders.h"
#include "cnet/codec.h"
#include "cnet/rsb_frame.h"
#include "driver/slots.h"

namespace cnet {
namespace {

// "RSS" with eight blocks "07" '%' area 'X' contact(4): 81 bytes. The reply
// is ACK station "RSS" "08" then per block size(2) value(2), then ETX: 41
// bytes, the last digit of block j's value at 11 + 4j.
constexpr int32_t kRssFrameLength = 81;
constexpr int32_t kRssReplyLength = 41;
constexpr int32_t kRssReplyDataOffset = 11;
constexpr int32_t kRssReplyDataLength = 32;

void PutRssFrame(DriverRequest &request, uint8_t *sendBuffer, int index, uint8_t area,
                 int32_t firstBit)
{
    const int32_t offset = kRssFrameLength * index;
    uint8_t *p = sendBuffer + offset;
    *p++ = ENQ;
    p = WriteStationField(p, request.station);
    p = WriteText(p, "RSS08");
    for (int32_t j = 0; j < 8; ++j) {
        p = WriteText(p, "07%");
        *p++ = area;
        *p++ = 'X';
        p = WriteFourDigitField(p, AddressPlus(firstBit, j));
    }
    *p = EOT;
    RecordFrame(request, index,
                {offset, kRssFrameLength, kRssReplyLength, kRssReplyDataOffset, kRssReplyDataLength});
}

int32_t BuildContactRead(DriverRequest &request, uint8_t *sendBuffer)
{
    const int32_t address = request.address;
    const int32_t frames = request.count;
    if (frames > CNET_MAX_FRAMES) return RefuseBuild(request, RESULT_OVER_CAPACITY);

    const uint8_t area = AreaLetter(request.device);
    for (int32_t i = 0; i < frames; ++i) {
        PutRssFrame(request, sendBuffer, i, area, AddressPlus(address, 8 * i));
        request.count = 1;  // each frame's reply decodes into one byte
    }
    // The decoder derives each frame's first contact from this entry, so a
    // host that leaves `address` alone still sees the right bit numbers.
    if (frames >= 1) request.frameAddress[0] = address;
    return FinishBuild(request, frames, DECODE_BITS);
}

int32_t BuildBitWordsRead(DriverRequest &request, uint8_t *sendBuffer)
{
    const int32_t address = request.address;
    const int32_t count = request.count;
    const int32_t word = address / 16;
    const int32_t words = count / 2 + count % 2;  // a half-filled word counts whole
    if (words > 255) return RefuseBuild(request, RESULT_OVER_CAPACITY);

    PutRsbFrame(request, sendBuffer, 0, 0, AreaLetter(request.device), word, words);
    request.address = static_cast<int32_t>(static_cast<uint32_t>(address) & ~0xFu);
    request.count = static_cast<uint16_t>(2 * words);
    request.frameAddress[0] = request.address;
    return FinishBuild(request, 1, DECODE_BIT_WORDS);
}

}  // namespace

int32_t BuildBitAreaRead()
{
    DriverRequest &request = cnetdrv::CurrentRequest();
    uint8_t *sendBuffer = cnetdrv::BoundSlots().sendBuffer;
    switch (request.device) {
    case 'C':
    case 'T': return BuildContactRead(request, sendBuffer);
    case 'H':
    case 'K':
    case 'L':
    case 'M':
    case 'Y': return BuildBitWordsRead(request, sendBuffer);
    default: return RESULT_OK;
    }
}

}  // namespace cnet
