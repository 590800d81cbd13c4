// The continuous-read frame "RSB", shared by word reads, bit-area reads
// (as words) and block reads:
//   ENQ station "RSB" "08" '%' area 'W' address(5) count(2) EOT   (19 bytes)
// The PLC answers ACK station "RSB" "01" bytes(2) data(4n) ETX: ten
// characters ahead of the data and one after it.
#pragma once

#include <span>

#include "frames/frame_record.h"

namespace cnetframes {

inline constexpr int32_t kRsbFrameLength = 19;
inline constexpr int32_t kRsbReplyDataOffset = 10;

// Writes the frame at `offset` of `send` and records it as frame `index`;
// false, with nothing written, when the frame would pass the buffer's end.
bool PutRsbFrame(DriverRequest &request, std::span<uint8_t> send, int index, int32_t offset, uint8_t area,
                 int32_t wordAddress, int32_t words);

}  // namespace cnetframes
