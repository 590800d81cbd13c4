/*
 * Writes one word-read request frame and records where the data will lie in its reply.
 */
#include "frames/rsb_frame.h"

#include "codec/frame_writer.h"
#include "frames/word_block_head.h"
#include "protocol/control_bytes.h"

namespace cnetframes {

bool PutRsbFrame(DriverRequest &request, std::span<uint8_t> send, int index, int32_t offset, uint8_t area,
                 int32_t wordAddress, int32_t words)
{
    cnetcodec::FrameWriter out(send, static_cast<size_t>(offset), kRsbFrameLength);
    if (!out.Fits()) return false;
    PutWordBlockHead(out, request.station, "RSB08%", area, wordAddress, words);
    out.Byte(cnetprotocol::EOT);
    // Each word returns as four characters, with ten characters ahead and ETX behind: 16 words
    // make 64 data characters in a 75-byte reply.
    RecordFrame(request, index, {offset, kRsbFrameLength, 4 * words + 11, kRsbReplyDataOffset, 4 * words});
    return true;
}

}  // namespace cnetframes
