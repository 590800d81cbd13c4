#include "codec/codec.h"
#include "frames/builders.h"
#include "frames/rsb_frame.h"

namespace cnetframes {

// D words in "RSB" frames of 16, back to back at 19-byte spacing. Whichever
// of 'D' and 'R' admitted the call, the frames name area D.
int32_t BuildBlockRead(DriverRequest &request, std::span<uint8_t> send)
{
    const int32_t address = request.address;
    const int32_t count = request.count;
    // frameAddress and frameWords describe 20 frames of 16 words.
    if (count > CNET_MAX_BLOCK_READ_WORDS) return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);

    const FrameSplit split = SplitIntoFrames(count);
    for (int32_t i = 0; i < split.sendTimes; ++i) {
        const int32_t currentlength = split.WordsInFrame(i);
        const int32_t frameAddress = cnetcodec::AddressPlus(address, 16 * i);
        if (!PutRsbFrame(request, send, i, kRsbFrameLength * i, 'D', frameAddress, currentlength)) {
            return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);
        }
        request.frameAddress[i] = frameAddress;
        request.frameWords[i] = static_cast<uint8_t>(currentlength);
    }
    return FinishBuild(request, split.sendTimes, DECODE_WORDS);
}

}  // namespace cnetframes
