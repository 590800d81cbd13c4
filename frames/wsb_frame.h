// The continuous-write frame "WSB", shared by word writes and block writes:
//   ENQ station "WSB" "08" '%' area 'W' address(5) count(2) data(4n) EOT
// 4n + 19 bytes. The PLC acknowledges with ACK station "WSB" ETX (7 bytes).
#pragma once

#include <span>

#include "codec/frame_writer.h"
#include "frames/frame_record.h"
#include "frames/word_block_head.h"
#include "protocol/control_bytes.h"

namespace cnetframes {

inline constexpr int32_t kWriteReplyLength = 7;

inline constexpr int32_t WsbFrameLength(int32_t words) { return 4 * words + 19; }

// Writes the frame at `offset` of `send` and records it as frame `index`;
// false, with nothing written, when the frame would pass the buffer's end.
// `words` points at 2 * count bytes, each word low byte first. Inline: a
// block write is a hundred of them in a row.
inline bool PutWsbFrame(DriverRequest &request, std::span<uint8_t> send, int index, int32_t offset, uint8_t area,
                        int32_t wordAddress, int32_t count, const uint8_t *words)
{
    const int32_t length = WsbFrameLength(count);
    cnetcodec::FrameWriter out(send, static_cast<size_t>(offset), static_cast<size_t>(length));
    if (!out.Fits()) return false;
    PutWordBlockHead(out, request.station, "WSB08%", area, wordAddress, count);
    for (int32_t j = 0; j < count; ++j) out.WordDataField(words[2 * j], words[2 * j + 1]);
    out.Byte(cnetprotocol::EOT);
    RecordFrame(request, index, {offset, length, kWriteReplyLength, 0, 0});
    return true;
}

}  // namespace cnetframes
