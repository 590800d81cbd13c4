/*
 * Fills one row across five parallel request tables per frame, then closes the build with its
 * frame count, or with zero on refusal.
 */
#include "frames/frame_record.h"

namespace cnetframes {

void RecordFrame(DriverRequest &request, int index, const FrameEntry &entry)
{
    request.sendOffset[index] = static_cast<uint16_t>(entry.sendOffset);
    request.sendLength[index] = static_cast<uint16_t>(entry.sendLength);
    request.replyLength[index] = static_cast<uint16_t>(entry.replyLength);
    request.replyDataOffset[index] = static_cast<uint16_t>(entry.replyDataOffset);
    request.replyDataLength[index] = static_cast<uint16_t>(entry.replyDataLength);
}

int32_t FinishBuild(DriverRequest &request, int32_t frameCount, uint16_t decodeKind)
{
    request.frameCount = static_cast<uint16_t>(frameCount);
    request.currentFrame = 0;
    request.decodeKind = decodeKind;
    return CNETDRV_RESULT_OK;
}

int32_t RefuseBuild(DriverRequest &request, int32_t result)
{
    // Rows recorded before the refusal stay in the tables; the zero count voids them.
    request.frameCount = 0;
    request.currentFrame = 0;
    return result;
}

FrameSplit SplitIntoFrames(int32_t words)
{
    // 40 words give 3 frames with 8 in the last, 32 give 2 full ones, and 0 gives no frames.
    if (words % 16 == 0) return {words / 16, 16};
    return {words / 16 + 1, words % 16};
}

}  // namespace cnetframes
