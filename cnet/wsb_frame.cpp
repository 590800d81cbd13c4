/*
 * Composes one "WSB" frame that carries its words as hexadecimal text, and records it as expecting
 * a fixed-length reply without data.
 */
#include "cnet/wsb_frame.h"

#include "cnet/codec.h"

namespace cnet {

void PutWsbFrame(DriverRequest &request, uint8_t *sendBuffer, int index, int32_t offset,
                 uint8_t area, int32_t wordAddress, int32_t count, const uint8_t *words)
{
    uint8_t *p = sendBuffer + offset;
    *p++ = ENQ;
    p = WriteStationField(p, request.station);
    p = WriteText(p, "WSB08%");
    *p++ = area;
    *p++ = 'W';
    p = WriteFiveDigitField(p, wordAddress);
    p = WriteCountField(p, count);
    // Bytes 0x34, 0x12 in memory are the word 0x1234 and go out as "1234".
    for (int32_t j = 0; j < count; ++j) p = WriteWordDataField(p, words[2 * j], words[2 * j + 1]);
    *p = EOT;
    RecordFrame(request, index, {offset, WsbFrameLength(count), kWriteReplyLength, 0, 0});
}

}  // namespace cnet
