// Where a fuzz target places its records, each ending at a guard page, and
// what it binds for its next DllFun call (null members bind null slots).
#pragma once

#include "cnetdrv.h"
#include "guarded_memory.h"

namespace recordrules {

struct BoundBuffers {
    uint8_t *send = nullptr;
    DriverRequest *request = nullptr;
    uint8_t *receive = nullptr;
    BlockRecord *block = nullptr;
};

inline const guarded::Region requestRegion(sizeof(DriverRequest));
inline const guarded::Region sendRegion(CNET_MAX_SEND_BYTES);
inline const guarded::Region receiveRegion(CNET_MAX_REPLY_BYTES);
inline const guarded::Region blockRegion(sizeof(BlockRecord));

inline BoundBuffers bound;

inline void BindBound(uint8_t **send, DriverRequest **request, uint8_t **receive, BlockRecord **block, void **,
                      void **, void **)
{
    *send = bound.send;
    *request = bound.request;
    *receive = bound.receive;
    *block = bound.block;
}

}  // namespace recordrules
