// One bit set or cleared with the individual write "WSS":
//   ENQ station "WSS" "01" "09" '%' area 'X' bitAddress(6) value(2) EOT
// For T and C the bit address is '0' and the five-digit contact number;
// for the other areas the five-digit word number and the bit as one hex
// digit (%MX000025 is word 2, bit 5).

#include "cnet/builders.h"
#include "cnet/codec.h"
#include "cnet/frame_record.h"
#include "cnet/wsb_frame.h"
#include "driver/slots.h"

namespace cnet {
namespace {

constexpr int32_t kWssFrameLength = 22;

uint8_t *WriteBitAddress(uint8_t *p, uint8_t device, int32_t address)
{
    if (device == 'T' || device == 'C') {
        *p++ = '0';
        return WriteFiveDigitField(p, address);
    }
    p = WriteFiveDigitField(p, address / 16);
    *p++ = ToHexChar(address % 16);
    return p;
}

}  // namespace

int32_t BuildBitWrite()
{
    DriverRequest &request = cnetdrv::CurrentRequest();
    const double value = request.bitValue;
    // Anything but exactly 1.0 or 0.0 (-0.0 compares equal) would leave the
    // value characters as the buffer held them: refuse rather than guess.
    if (value != 1.0 && value != 0.0) return RefuseBuild(request, RESULT_BAD_BIT_VALUE);

    uint8_t *p = cnetdrv::BoundSlots().sendBuffer;
    *p++ = ENQ;
    p = WriteStationField(p, request.station);
    p = WriteText(p, "WSS0109%");
    *p++ = AreaLetter(request.device);
    *p++ = 'X';
    p = WriteBitAddress(p, request.device, request.address);
    *p++ = '0';
    *p++ = value == 1.0 ? '1' : '0';
    *p = EOT;
    RecordFrame(request, 0, {0, kWssFrameLength, kWriteReplyLength, 0, 0});
    return FinishBuild(request, 1, DECODE_NONE);
}

}  // namespace cnet
