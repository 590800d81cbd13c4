/*
 * Turns bytes into text one at a time: a named control byte first, then printable ASCII as it
 * stands, and whatever is left as hex.
 */
#include "host/frame_text.h"

#include <cstdio>

namespace cnethost {
namespace {

const char *ControlName(uint8_t byte)
{
    switch (byte) {
    case 0x04: return "<EOT>";
    case 0x05: return "<ENQ>";
    case 0x06: return "<ACK>";
    case 0x15: return "<NAK>";
    case 0x03: return "<ETX>";
    default: return nullptr;
    }
}

}  // namespace

std::string FrameText(std::span<const uint8_t> bytes)
{
    std::string text;
    // A named control byte takes five characters in place of one, so the spare 16 covers four of
    // them.
    text.reserve(bytes.size() + 16);
    for (const uint8_t byte : bytes) {
        if (const char *name = ControlName(byte)) {
            text += name;
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            // Two brackets, two digits and the closing null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "<%02X>", byte);
            text += hex;
        }
    }
    return text;
}

}  // namespace cnethost
