// Bit areas are read two ways. H K L M Y: the 16-bit words that hold the
// requested bytes of bits, in one "RSB" frame; the request's address and
// count are rewritten to describe exactly the bits the reply holds. C T:
// contacts named one by one, eight per "RSS" frame, one frame per byte.

#include "codec/frame_writer.h"
#include "frames/builders.h"
#include "frames/rsb_frame.h"
#include "protocol/control_bytes.h"
#include "protocol/devices.h"

namespace cnetframes {
namespace {

// "RSS" with eight blocks "07" '%' area 'X' contact(4): 81 bytes. The reply
// is ACK station "RSS" "08" then per block size(2) value(2), then ETX: 41
// bytes, the last digit of block j's value at 11 + 4j.
constexpr int32_t kRssFrameLength = 81;
constexpr int32_t kRssReplyLength = 41;
constexpr int32_t kRssReplyDataOffset = 11;
constexpr int32_t kRssReplyDataLength = 32;

bool PutRssFrame(DriverRequest &request, std::span<uint8_t> send, int index, uint8_t area, int32_t firstBit)
{
    const int32_t offset = kRssFrameLength * index;
    cnetcodec::FrameWriter out(send, static_cast<size_t>(offset), kRssFrameLength);
    if (!out.Fits()) return false;
    out.Byte(cnetprotocol::ENQ);
    out.StationField(request.station);
    out.Text("RSS08");
    for (int32_t j = 0; j < 8; ++j) {
        out.Text("07%");
        out.Byte(area);
        out.Byte('X');
        out.FourDigitField(cnetcodec::AddressPlus(firstBit, j));
    }
    out.Byte(cnetprotocol::EOT);
    RecordFrame(request, index,
                {offset, kRssFrameLength, kRssReplyLength, kRssReplyDataOffset, kRssReplyDataLength});
    return true;
}

int32_t BuildContactRead(DriverRequest &request, std::span<uint8_t> send)
{
    const int32_t address = request.address;
    const int32_t frames = request.count;
    if (frames > CNET_MAX_FRAMES) return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);

    const uint8_t area = cnetcodec::AreaLetter(request.device);
    for (int32_t i = 0; i < frames; ++i) {
        if (!PutRssFrame(request, send, i, area, cnetcodec::AddressPlus(address, 8 * i))) {
            return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);
        }
        request.count = 1;  // each frame's reply decodes into one byte
    }
    // The decoder derives each frame's first contact from this entry, so a
    // host that leaves `address` alone still sees the right bit numbers.
    if (frames >= 1) request.frameAddress[0] = address;
    return FinishBuild(request, frames, DECODE_BITS);
}

int32_t BuildBitWordsRead(DriverRequest &request, std::span<uint8_t> send)
{
    const int32_t address = request.address;
    const int32_t count = request.count;
    const int32_t word = address / 16;
    const int32_t words = count / 2 + count % 2;  // a half-filled word counts whole
    if (words > 255) return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);

    if (!PutRsbFrame(request, send, 0, 0, cnetcodec::AreaLetter(request.device), word, words)) {
        return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);
    }
    request.address = static_cast<int32_t>(static_cast<uint32_t>(address) & ~0xFu);
    request.count = static_cast<uint16_t>(2 * words);
    request.frameAddress[0] = request.address;
    return FinishBuild(request, 1, DECODE_BIT_WORDS);
}

}  // namespace

int32_t BuildBitAreaRead(DriverRequest &request, std::span<uint8_t> send)
{
    const cnetprotocol::Device *device = cnetprotocol::FindDevice(request.device);
    if (device == nullptr) return CNETDRV_RESULT_OK;
    switch (device->kind) {
    case cnetprotocol::DeviceKind::Contacts: return BuildContactRead(request, send);
    case cnetprotocol::DeviceKind::BitsInWords: return BuildBitWordsRead(request, send);
    case cnetprotocol::DeviceKind::Words: break;
    }
    return CNETDRV_RESULT_OK;
}

}  // namespace cnetframes
