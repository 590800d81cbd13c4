/*
 * Lets a reply be decoded only after its checks: the frame number comes first because it indexes
 * the tables, then FrameTablesCheck bounds the lengths ReplyCheck relies on, and DecodeReply
 * overwrites the buffer last.
 */
#include "reply/reply.h"

namespace cnetreply {

int32_t HandleReply(DriverRequest &request, std::span<uint8_t> receive)
{
    const int frame = request.currentFrame;
    // The tables hold entries for frames 1 to frameCount only (at most 100).
    if (frame == 0 || frame > request.frameCount || frame > CNET_MAX_FRAMES) {
        request.replyValid = 0;
        return CNETDRV_RESULT_BAD_FRAME_NUMBER;
    }
    int32_t verdict = FrameTablesCheck(request, frame, receive.size());
    if (verdict == CNETDRV_RESULT_OK) verdict = ReplyCheck(request, receive, frame);
    if (verdict != CNETDRV_RESULT_OK) {
        request.replyValid = 0;
        return verdict;
    }
    request.replyValid = 1;
    DecodeReply(request, receive, frame);
    return CNETDRV_RESULT_OK;
}

}  // namespace cnetreply
