// Reads a request frame the way the PLC does: the header first (station,
// command, type), to know whether this station is addressed at all; then
// the structured data, field by field, answering the first fault found
// with its negative-reply code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "sim/request.h"

namespace cnetsim {

// `frame` runs from ENQ to EOT (a BCC after EOT may follow). nullopt when
// the frame is too short to name a station and a command, or when those are
// not readable: such a frame is addressed to nobody and nobody answers it.
std::optional<RequestHeader> ParseHeader(std::span<const std::uint8_t> frame);

// The characters between the type and EOT. `areas` lists the area letters
// that the addressed station holds.
std::variant<Request, ErrorCode> ParseBody(const RequestHeader &header, std::string_view fields,
                                           std::string_view areas);

}  // namespace cnetsim
