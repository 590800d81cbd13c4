// The continuous-read frame "RSB", shared by word reads, bit-area reads
// (as words) and block reads:
//   ENQ station "RSB" "08" '%' area 'W' address(5) count(2) EOT   (19 bytes)
// The PLC answers ACK station "RSB" "01" bytes(2) data(4n) ETX: ten
// characters ahead of the data and one after it.
#pragma once

#include <span>

#include "codec/frame_writer.h"
#include "frames/frame_record.h"
#include "frames/word_block_head.h"
#include "protocol/control_bytes.h"

namespace cnetframes {

inline constexpr int32_t kRsbFrameLength = 19;
inline constexpr int32_t kRsbReplyDataOffset = 10;

// Writes the frame at `offset` of `send` and records it as frame `index`;
// false, with nothing written, when the frame would pass the buffer's end.
// Inline: a block read is twenty of them in a row.
inline bool PutRsbFrame(DriverRequest &request, std::span<uint8_t> send, int index, int32_t offset, uint8_t area,
                        int32_t wordAddress, int32_t words)
{
    cnetcodec::FrameWriter out(send, static_cast<size_t>(offset), kRsbFrameLength);
    if (!out.Fits()) return false;
    PutWordBlockHead(out, request.station, "RSB08%", area, wordAddress, words);
    out.Byte(cnetprotocol::EOT);
    RecordFrame(request, index, {offset, kRsbFrameLength, 4 * words + 11, kRsbReplyDataOffset, 4 * words});
    return true;
}

}  // namespace cnetframes
