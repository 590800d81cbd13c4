// The checked form of a frame. A lower-case command letter (r, w) asks the
// PLC for a block check: the request carries two characters after EOT, the
// reply two after ETX, and the PLC echoes the letter in the case it got.
// The check is the low byte of the sum of every byte from the opening byte
// to EOT (ETX) inclusive, as two upper-case hexadecimal characters. The
// driver builds the plain form only; the host turns its frames into the
// checked form on the way out and its replies back on the way in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cnethost {

// `frame` (ENQ ... EOT, upper-case command) in its checked form.
std::vector<uint8_t> WithBlockCheck(std::span<const uint8_t> frame);

// Whether `frame` (a request or a reply) asks for or carries a block check:
// its command letter is lower case.
bool HasBlockCheck(std::span<const uint8_t> frame);

// Why the block check of `reply` (ACK/NAK ... ETX BCC, lower-case command)
// is wrong; nothing when it is right.
std::optional<std::string> BlockCheckFault(std::span<const uint8_t> reply);

// `reply` in the plain form: the command letter upper case, the block
// check gone. `reply` must have passed BlockCheckFault.
std::vector<uint8_t> WithoutBlockCheck(std::span<const uint8_t> reply);

}  // namespace cnethost
