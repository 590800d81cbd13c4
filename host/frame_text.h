// Frames as readable text, for traces and messages: control bytes as
// <ENQ> <EOT> <ACK> <NAK> <ETX>, other unprintable bytes as <xx> in hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace cnethost {

std::string FrameText(std::span<const uint8_t> bytes);

}  // namespace cnethost
