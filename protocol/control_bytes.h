// The control bytes that open and close Cnet frames. A request is
// ENQ ... EOT; a positive reply ACK ... ETX, a negative one NAK ... ETX.
#pragma once

#include <cstdint>

namespace cnetprotocol {

inline constexpr uint8_t ENQ = 0x05;  // opens a request
inline constexpr uint8_t EOT = 0x04;  // closes a request
inline constexpr uint8_t ACK = 0x06;  // opens a positive reply
inline constexpr uint8_t NAK = 0x15;  // opens a negative reply
inline constexpr uint8_t ETX = 0x03;  // closes a reply

// "<ENQ>" and the like for the five control bytes, null for any other byte.
constexpr const char *ControlName(uint8_t byte)
{
    switch (byte) {
    case ENQ: return "<ENQ>";
    case EOT: return "<EOT>";
    case ACK: return "<ACK>";
    case NAK: return "<NAK>";
    case ETX: return "<ETX>";
    default: return nullptr;
    }
}

}  // namespace cnetprotocol
