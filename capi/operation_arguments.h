// The checks every read and write makes on its C arguments before any
// frame is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/address.h"

namespace cnetc {

// The address text parsed, and `count` as the host library's run length:
// InvalidRequestError for a NULL or bad address, a count of 0 or one
// beyond any area.
cnethost::Address ParseArgumentAddress(const char *address);
int32_t RunLength(size_t count);

// InvalidRequestError unless the address lies in an area of `kind`.
void RequireKind(const cnethost::Address &address, cnethost::AreaKind kind);

}  // namespace cnetc
