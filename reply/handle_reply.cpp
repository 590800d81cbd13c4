#include "driver/slots.h"
#include "reply/reply.h"

namespace cnetreply {

int32_t HandleReply()
{
    DriverRequest &request = cnetdrv::CurrentRequest();
    uint8_t *reply = cnetdrv::BoundSlots().receiveBuffer;
    const int frame = request.currentFrame;
    // The tables hold entries for frames 1 to frameCount only (at most 100).
    if (frame == 0 || frame > request.frameCount || frame > CNET_MAX_FRAMES) {
        request.replyValid = 0;
        return RESULT_BAD_FRAME_NUMBER;
    }
    int32_t verdict = FrameTablesCheck(request, frame);
    if (verdict == RESULT_OK) verdict = ReplyCheck(request, reply, frame);
    if (verdict != RESULT_OK) {
        request.replyValid = 0;
        return verdict;
    }
    request.replyValid = 1;
    DecodeReply(request, reply, frame);
    return RESULT_OK;
}

}  // namespace cnetreply
