// The request builders. Each works on the current request and the bound
// send buffer, writes its first frame at offset 0, records every frame and
// returns RESULT_OK, or refuses (RefuseBuild) what the record cannot hold.
#pragma once

#include <cstdint>

namespace cnet {

int32_t BuildWordRead();     // D R c t: one "RSB" frame
int32_t BuildBitAreaRead();  // H K L M Y as words ("RSB"); C T eight contacts per "RSS" frame
int32_t BuildBlockRead();    // D words, "RSB" frames of 16 words back to back
int32_t BuildBitWrite();     // one bit, "WSS"
int32_t BuildWordWrite();    // up to 32 words, "WSB"
int32_t BuildBlockWrite();   // D words from the BlockRecord, "WSB" frames of 16 words

}  // namespace cnet
