// The frames that can bring a line back in step: short reads of variables
// the PLC has answered for (so it answers them positively), in as many
// shapes as the grammar allows, for the host to pick one whose reply no
// earlier request could have produced. A word run of n gives reads of 1 to
// n elements from its start, and reads of 1 to 16 single variables taken
// from the run in turn; a read of single variables gives reads of 1 to 16 of
// them in turn.
#pragma once

#include <cstdint>
#include <vector>

#include "host/request_shape.h"

namespace cnethost {

// In the plain form (upper-case command, no block check), shortest first.
std::vector<std::vector<uint8_t>> ResyncFrames(const RequestShape &base);

}  // namespace cnethost
