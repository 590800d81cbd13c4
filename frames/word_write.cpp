/*
 * Builds a word write as one continuous-write frame at offset 0, recorded as frame 0. The count is
 * checked before the frame is laid out, because the frame loop reads two bytes per word.
 */
#include "codec/codec.h"
#include "frames/builders.h"
#include "frames/wsb_frame.h"

namespace cnetframes {

int32_t BuildWordWrite(DriverRequest &request, std::span<uint8_t> send)
{
    const int32_t count = request.count;
    // writeData holds 32 words; more would send whatever follows it.
    if (count > CNET_MAX_WRITE_WORDS) return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);

    if (!PutWsbFrame(request, send, 0, 0, cnetcodec::AreaLetter(request.device), request.address, count,
                     request.writeData)) {
        return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);
    }
    return FinishBuild(request, 1, DECODE_NONE);
}

}  // namespace cnetframes
