// The request builders. Each writes its frames into `send` from offset 0,
// records every frame in the request's tables and returns CNETDRV_RESULT_OK, or
// refuses (RefuseBuild) what the record or the buffer cannot hold.
#pragma once

#include <cstdint>
#include <span>

#include "cnetdrv.h"

namespace cnetframes {

int32_t BuildWordRead(DriverRequest &request, std::span<uint8_t> send);     // D R c t: one "RSB" frame
int32_t BuildBitAreaRead(DriverRequest &request, std::span<uint8_t> send);  // H K L M Y as words ("RSB");
                                                                            // C T eight contacts per "RSS" frame
int32_t BuildBlockRead(DriverRequest &request, std::span<uint8_t> send);    // D words, "RSB" frames of 16
int32_t BuildBitWrite(DriverRequest &request, std::span<uint8_t> send);     // one bit, "WSS"
int32_t BuildWordWrite(DriverRequest &request, std::span<uint8_t> send);    // up to 32 words, "WSB"
// D words from the BlockRecord, "WSB" frames of 16 words.
int32_t BuildBlockWrite(DriverRequest &request, const BlockRecord &block, std::span<uint8_t> send);

}  // namespace cnetframes
