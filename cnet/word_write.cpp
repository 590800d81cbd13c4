/*
 * Builds a short word write as one frame, taking its words from the current request's writeData.
 */
#include "cnet/builders.h"
#include "cnet/codec.h"
#include "cnet/wsb_frame.h"
#include "driver/slots.h"

namespace cnet {

int32_t BuildWordWrite()
{
    DriverRequest &request = cnetdrv::CurrentRequest();
    const int32_t count = request.count;
    // writeData holds 32 words; more would send whatever follows it.
    if (count > CNET_MAX_WRITE_WORDS) return RefuseBuild(request, RESULT_OVER_CAPACITY);

    // Only the letter is mapped, so 'R' goes out as 'S' with its address unchanged.
    PutWsbFrame(request, cnetdrv::BoundSlots().sendBuffer, 0, 0, AreaLetter(request.device),
                request.address, count, request.writeData);
    return FinishBuild(request, 1, DECODE_NONE);
}

}  // namespace cnet
