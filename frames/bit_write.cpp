// One bit set or cleared with the individual write "WSS":
//   ENQ station "WSS" "01" "09" '%' area 'X' bitAddress(6) value(2) EOT
// For T and C the bit address is '0' and the five-digit contact number;
// for the other areas the five-digit word number and the bit as one hex
// digit (%MX000025 is word 2, bit 5).

#include "codec/frame_writer.h"
#include "frames/builders.h"
#include "frames/frame_record.h"
#include "frames/wsb_frame.h"
#include "protocol/control_bytes.h"
#include "protocol/devices.h"

namespace cnetframes {
namespace {

constexpr int32_t kWssFrameLength = 22;

void WriteBitAddress(cnetcodec::FrameWriter &out, uint8_t device, int32_t address)
{
    const cnetprotocol::Device *entry = cnetprotocol::FindDevice(device);
    if (entry != nullptr && entry->kind == cnetprotocol::DeviceKind::Contacts) {
        out.Byte('0');
        out.FiveDigitField(address);
        return;
    }
    out.FiveDigitField(address / 16);
    out.Byte(cnetcodec::ToHexChar(address % 16));
}

}  // namespace

int32_t BuildBitWrite(DriverRequest &request, std::span<uint8_t> send)
{
    const double value = request.bitValue;
    // Anything but exactly 1.0 or 0.0 (-0.0 compares equal) would leave the
    // value characters as the buffer held them: refuse rather than guess.
    if (value != 1.0 && value != 0.0) return RefuseBuild(request, CNETDRV_RESULT_BAD_BIT_VALUE);

    cnetcodec::FrameWriter out(send, 0, kWssFrameLength);
    if (!out.Fits()) return RefuseBuild(request, CNETDRV_RESULT_OVER_CAPACITY);
    out.Byte(cnetprotocol::ENQ);
    out.StationField(request.station);
    out.Text("WSS0109%");
    out.Byte(cnetcodec::AreaLetter(request.device));
    out.Byte('X');
    WriteBitAddress(out, request.device, request.address);
    out.Byte('0');
    out.Byte(value == 1.0 ? '1' : '0');
    out.Byte(cnetprotocol::EOT);
    RecordFrame(request, 0, {0, kWssFrameLength, kWriteReplyLength, 0, 0});
    return FinishBuild(request, 1, DECODE_NONE);
}

}  // namespace cnetframes
