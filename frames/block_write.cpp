#include "codec/codec.h"
#include "frames/builders.h"
#include "frames/wsb_frame.h"

namespace cnetframes {
namespace {

constexpr int32_t kBlockWriteSpacing = WsbFrameLength(16);  // 83: full frames lie back to back

int32_t BigEndian16(const uint8_t *b) { return b[0] << 8 | b[1]; }

int32_t BigEndian32(const uint8_t *b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                static_cast<uint32_t>(b[2]) << 8 | b[3]);
}

}  // namespace

// D words from the BlockRecord in "WSB" frames of 16. Only `station` comes
// from the request; whichever of 'D' and 'R' admitted the call, the frames
// name area D.
int32_t BuildBlockWrite(DriverRequest &request, const BlockRecord &block, std::span<uint8_t> send)
{
    const int32_t wordCount = BigEndian16(block.wordCount);
    // The frame tables describe 100 frames of 16 words.
    if (wordCount > CNET_MAX_BLOCK_WRITE_WORDS) return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);

    const int32_t startAddress = BigEndian32(block.startAddress);
    const FrameSplit split = SplitIntoFrames(wordCount);
    for (int32_t i = 0; i < split.sendTimes; ++i) {
        if (!PutWsbFrame(request, send, i, kBlockWriteSpacing * i, 'D', cnetcodec::AddressPlus(startAddress, 16 * i),
                         split.WordsInFrame(i), block.data + 32 * i)) {
            return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);
        }
    }
    return FinishBuild(request, split.sendTimes, DECODE_NONE);
}

}  // namespace cnetframes
