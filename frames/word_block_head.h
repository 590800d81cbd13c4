// The head that the continuous frames "RSB" and "WSB" share:
//   ENQ station command "08" '%' area 'W' address(5) count(2)
// (command and name length as one text, e.g. "RSB08%").
#pragma once

#include <cstdint>

#include "codec/frame_writer.h"
#include "protocol/control_bytes.h"

namespace cnetframes {

template <size_t N>
inline void PutWordBlockHead(cnetcodec::FrameWriter &out, uint8_t station, const char (&commandAndLength)[N],
                             uint8_t area, int32_t wordAddress, int32_t words)
{
    out.Byte(cnetprotocol::ENQ);
    out.StationField(station);
    out.Text(commandAndLength);
    out.Byte(area);
    out.Byte('W');
    out.FiveDigitField(wordAddress);
    out.CountField(words);
}

}  // namespace cnetframes
