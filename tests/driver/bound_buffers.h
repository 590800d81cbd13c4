// The buffers a fuzz target binds for its next DllFun call; null members
// bind null slots.
#pragma once

#include "cnetdrv.h"

namespace recordrules {

struct BoundBuffers {
    uint8_t *send = nullptr;
    DriverRequest *request = nullptr;
    uint8_t *receive = nullptr;
    BlockRecord *block = nullptr;
};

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
