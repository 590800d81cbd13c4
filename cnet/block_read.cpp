#include "cnet/builders.h"
#include "cnet/rsb_frame.h"
#include "cnet/codec.h"
#include "driver/slots.h"

namespace cnet {

// D words in "RSB" frames of 16, back to back at 19-byte spacing. Whichever
// of 'D' and 'R' admitted the call, the frames name area D.
int32_t BuildBlockRead()
{
    DriverRequest &request = cnetdrv::CurrentRequest();
    const int32_t address = request.address;
    const int32_t count = request.count;
    // frameAddress and frameWords describe 20 frames of 16 words.
    if (count > CNET_MAX_BLOCK_READ_WORDS) return RefuseBuild(request, RESULT_OVER_CAPACITY);

    uint8_t *sendBuffer = cnetdrv::BoundSlots().sendBuffer;
    const FrameSplit split = SplitIntoFrames(count);
    for (int32_t i = 0; i < split.sendTimes; ++i) {
        const int32_t currentlength = split.WordsInFrame(i);
        const int32_t frameAddress = AddressPlus(address, 16 * i);
        PutRsbFrame(request, sendBuffer, i, kRsbFrameLength * i, 'D', frameAddress, currentlength);
        request.frameAddress[i] = frameAddress;
        request.frameWords[i] = static_cast<uint8_t>(currentlength);
    }
    return FinishBuild(request, split.sendTimes, DECODE_WORDS);
}

}  // namespace cnet
