/*
 * Composes one "RSB" word-read frame in the send buffer and records where it lies and what reply
 * to expect.
 */
#include "cnet/rsb_frame.h"

#include "cnet/codec.h"

namespace cnet {

void PutRsbFrame(DriverRequest &request, uint8_t *sendBuffer, int index, int32_t offset,
                 uint8_t area, int32_t wordAddress, int32_t words)
{
    uint8_t *p = sendBuffer + offset;
    *p++ = ENQ;
    p = WriteStationField(p, request.station);
    p = WriteText(p, "RSB08%");
    *p++ = area;
    *p++ = 'W';
    p = WriteFiveDigitField(p, wordAddress);
    p = WriteCountField(p, words);
    *p = EOT;
    // A word returns as four characters: 16 words expect 75, 64 of them data.
    RecordFrame(request, index,
                {offset, kRsbFrameLength, 4 * words + 11, kRsbReplyDataOffset, 4 * words});
}

}  // namespace cnet
