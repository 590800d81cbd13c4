// Reply handling for MODE_DECODE: check the reply to frame currentFrame,
// then turn its data characters into bytes at the start of the receive
// buffer.
#pragma once

#include <cstdint>
#include <span>

#include "cnetdrv.h"

namespace cnetreply {

// Checks the frame number and the reply in `receive`, then decodes. A
// refused call writes replyValid = 0 and nothing else.
int32_t HandleReply(DriverRequest &request, std::span<uint8_t> receive);

// CNETDRV_RESULT_OK when frame `frame`'s tables are as a build leaves them: the
// reply no longer than the receive buffer (`receiveSize`, the
// CNET_MAX_REPLY_BYTES a host provides) and every character the decode
// reads inside it, before its closing byte. CNETDRV_RESULT_OVER_CAPACITY otherwise,
// so a host that rewrote the tables gets a refusal, not reads past its
// receive buffer.
int32_t FrameTablesCheck(const DriverRequest &request, int frame, size_t receiveSize);

// CNETDRV_RESULT_OK when `reply` holds a positive reply to `frame` (1-based) from
// the request's station, with the command its decode kind expects, ETX at
// its expected end and upper-case hexadecimal between;
// CNETDRV_RESULT_NEGATIVE_REPLY for a NAK; CNETDRV_RESULT_MALFORMED_REPLY otherwise. The
// frame's replyLength must not pass the end of `reply` (FrameTablesCheck).
int32_t ReplyCheck(const DriverRequest &request, std::span<const uint8_t> reply, int frame);

// Converts the data characters of frame `frame`'s reply in place and halves
// its replyDataLength entry.
void DecodeReply(DriverRequest &request, std::span<uint8_t> reply, int frame);

}  // namespace cnetreply
