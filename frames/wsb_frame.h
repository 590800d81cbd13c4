// The continuous-write frame "WSB", shared by word writes and block writes:
//   ENQ station "WSB" "08" '%' area 'W' address(5) count(2) data(4n) EOT
// 4n + 19 bytes. The PLC acknowledges with ACK station "WSB" ETX (7 bytes).
#pragma once

#include <span>

#include "frames/frame_record.h"

namespace cnetframes {

inline constexpr int32_t kWriteReplyLength = 7;

inline constexpr int32_t WsbFrameLength(int32_t words) { return 4 * words + 19; }

// Writes the frame at `offset` of `send` and records it as frame `index`;
// false, with nothing written, when the frame would pass the buffer's end.
// `words` points at 2 * count bytes, each word low byte first.
bool PutWsbFrame(DriverRequest &request, std::span<uint8_t> send, int index, int32_t offset, uint8_t area,
                 int32_t wordAddress, int32_t count, const uint8_t *words);

}  // namespace cnetframes
