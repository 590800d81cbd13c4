#include "cnet/builders.h"
#include "cnet/codec.h"
#include "cnet/rsb_frame.h"
#include "driver/slots.h"

namespace cnet {

int32_t BuildWordRead()
{
    DriverRequest &request = cnetdrv::CurrentRequest();
    const int32_t address = request.address;
    const int32_t count = request.count;
    // The count field carries eight bits while the reply length would be
    // computed from the full value: the frame and its tables would disagree.
    if (count > 255) return RefuseBuild(request, RESULT_OVER_CAPACITY);

    PutRsbFrame(request, cnetdrv::BoundSlots().sendBuffer, 0, 0, AreaLetter(request.device),
                address, count);
    request.frameAddress[0] = address;
    return FinishBuild(request, 1, DECODE_WORDS);
}

}  // namespace cnet
