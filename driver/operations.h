// The operations Dispatch routes to. Each takes no arguments: it works on
// the current request and the bound slots, handing them on to the builder
// or the reply handler as a record and a buffer of the size a host
// provides. Only driver/ touches the slots.
#pragma once

#include <cstdint>

namespace cnetdrv {

int32_t BuildWordRead();
int32_t BuildBitAreaRead();
int32_t BuildBlockRead();
int32_t BuildBitWrite();
int32_t BuildWordWrite();
int32_t BuildBlockWrite();
int32_t HandleReply();

}  // namespace cnetdrv
