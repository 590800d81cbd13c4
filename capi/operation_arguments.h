// The checks made on the C arguments of settings, reads and writes before
// anything is changed or sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/address.h"

namespace cnetc {

// InvalidRequestError naming `what` unless low <= value <= high.
void CheckRange(int value, int low, int high, const char *what);

// The address text parsed, and `count` as the host library's run length:
// InvalidRequestError for a NULL or bad address, a count of 0 or one
// beyond any area.
cnethost::Address ParseArgumentAddress(const char *address);
int32_t RunLength(size_t count);

// InvalidRequestError unless the address lies in an area of `kind`.
void RequireKind(const cnethost::Address &address, cnethost::AreaKind kind);

}  // namespace cnetc
