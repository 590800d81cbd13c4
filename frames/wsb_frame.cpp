/*
 * Lays one continuous-write frame into its place in the send buffer, then records its offset and
 * lengths. The fit is tested first, so a refused frame is never recorded.
 */
#include "frames/wsb_frame.h"

#include "codec/frame_writer.h"
#include "protocol/control_bytes.h"

namespace cnetframes {

bool PutWsbFrame(DriverRequest &request, std::span<uint8_t> send, int index, int32_t offset, uint8_t area,
                 int32_t wordAddress, int32_t count, const uint8_t *words)
{
    // Two words make 4 * 2 + 19 = 27 bytes: 18 before the data, 8 of data and the EOT.
    const int32_t length = WsbFrameLength(count);
    cnetcodec::FrameWriter out(send, static_cast<size_t>(offset), static_cast<size_t>(length));
    if (!out.Fits()) return false;
    out.Byte(cnetprotocol::ENQ);
    out.StationField(request.station);
    out.Text("WSB08%");
    out.Byte(area);
    out.Byte('W');
    out.FiveDigitField(wordAddress);
    out.CountField(count);
    for (int32_t j = 0; j < count; ++j) out.WordDataField(words[2 * j], words[2 * j + 1]);
    out.Byte(cnetprotocol::EOT);
    RecordFrame(request, index, {offset, length, kWriteReplyLength, 0, 0});
    return true;
}

}  // namespace cnetframes
