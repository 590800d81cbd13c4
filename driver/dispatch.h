#pragma once

#include <cstdint>

namespace cnetdrv {

// Routes the call by mode and device letter to one builder or to the reply
// handler, or to nothing. Returns the operation's result.
int32_t Dispatch();

}  // namespace cnetdrv
