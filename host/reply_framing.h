// Where a reply frame ends. Positive and negative replies both close with
// ETX; when the echoed command letter is lower case (r, w) the PLC appends a
// two-character block check after ETX. Reply data is hexadecimal text, so
// the first ETX is the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cnethost {

// The length of the frame at the start of `bytes`, once it is complete.
std::optional<size_t> CompleteReplyLength(std::span<const uint8_t> bytes);

}  // namespace cnethost
