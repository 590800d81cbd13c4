// Where a fuzz target places its records, each ending at a guard page, and
// what it binds for its next DllFun call (null members bind null slots).
#pragma once

#include "cnetdrv.h"
#include "support/binding.h"
#include "support/guarded_memory.h"

namespace recordrules {

inline const guarded::Region requestRegion(sizeof(DriverRequest));
inline const guarded::Region sendRegion(CNET_MAX_SEND_BYTES);
inline const guarded::Region receiveRegion(CNET_MAX_REPLY_BYTES);
inline const guarded::Region blockRegion(sizeof(BlockRecord));

inline testing_support::HostRecords bound;

// One DllFun call that binds `bound`.
inline int32_t CallBound()
{
    testing_support::boundRecords = &bound;
    return DllFun(testing_support::BindRecords);
}

}  // namespace recordrules
