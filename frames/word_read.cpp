#include "codec/codec.h"
#include "frames/builders.h"
#include "frames/rsb_frame.h"

namespace cnetframes {

int32_t BuildWordRead(DriverRequest &request, std::span<uint8_t> send)
{
    const int32_t address = request.address;
    const int32_t count = request.count;
    // The count field carries eight bits while the reply length would be
    // computed from the full value: the frame and its tables would disagree.
    if (count > 255) return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);

    if (!PutRsbFrame(request, send, 0, 0, cnetcodec::AreaLetter(request.device), address, count)) {
        return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);
    }
    request.frameAddress[0] = address;
    return FinishBuild(request, 1, DECODE_WORDS);
}

}  // namespace cnetframes
