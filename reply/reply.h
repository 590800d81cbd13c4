// Reply handling for MODE_DECODE: check the reply to frame currentFrame,
// then turn its data characters into bytes at the start of the receive
// buffer.
#pragma once

#include <cstdint>

#include "driver/cnetdrv.h"

namespace cnetreply {

// Checks the frame number and the reply, then decodes. A refused call
// writes replyValid = 0 and nothing else.
int32_t HandleReply();

// RESULT_OK when frame `frame`'s tables are as a build leaves them: the
// reply no longer than CNET_MAX_REPLY_BYTES and every character the decode
// reads inside it, before its closing byte. RESULT_OVER_CAPACITY otherwise,
// so a host that rewrote the tables gets a refusal, not reads past its
// receive buffer.
int32_t FrameTablesCheck(const DriverRequest &request, int frame);

// RESULT_OK when the receive buffer holds a positive reply to `frame`
// (1-based) from the request's station, with the command its decode kind
// expects, ETX at its expected end and upper-case hexadecimal between;
// RESULT_NEGATIVE_REPLY for a NAK; RESULT_MALFORMED_REPLY otherwise.
int32_t ReplyCheck(const DriverRequest &request, const uint8_t *reply, int frame);

// Converts the data characters of frame `frame`'s reply in place and halves
// its replyDataLength entry.
void DecodeReply(DriverRequest &request, uint8_t *reply, int frame);

}  // namespace cnetreply
