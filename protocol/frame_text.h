// Frames as readable text, for traces and messages: control bytes as
// <ENQ> <EOT> <ACK> <NAK> <ETX>, other unprintable bytes as <xx> in hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/control_bytes.h"

namespace cnetprotocol {

inline std::string FrameText(std::span<const uint8_t> bytes)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() + 16);
    for (const uint8_t byte : bytes) {
        if (const char *name = ControlName(byte)) {
            text += name;
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            text += {'<', kDigits[byte >> 4], kDigits[byte & 0xF], '>'};
        }
    }
    return text;
}

}  // namespace cnetprotocol
