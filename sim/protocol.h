// The characters of the Cnet dedicated protocol and the small conversions
// that every part of the PLC side shares.
// This is the simulator's own copy of the protocol's vocabulary, on purpose:
// written apart from the driver's, so that a mistake in one is caught by the other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cnetsim::protocol {

inline constexpr std::uint8_t kEnq = 0x05;  // opens a request
inline constexpr std::uint8_t kEot = 0x04;  // closes a request
inline constexpr std::uint8_t kAck = 0x06;  // opens a positive reply
inline constexpr std::uint8_t kNak = 0x15;  // opens a negative reply
inline constexpr std::uint8_t kEtx = 0x03;  // closes a reply

// A request's command letter is the fourth byte (ENQ, two station digits,
// command). Lower case asks for a BCC after EOT and puts one after ETX.
inline constexpr std::size_t kCommandPosition = 3;
inline bool AsksForBcc(std::uint8_t command) { return command >= 'a' && command <= 'z'; }

// Value of one hexadecimal character, either case.
std::optional<unsigned> HexValue(std::uint8_t c);
// Value of a run of hexadecimal characters (at most 16); nullopt if any is not one.
std::optional<std::uint64_t> HexNumber(std::string_view text);
// `value` in `digits` upper-case hexadecimal characters, most significant first.
std::string Hex(std::uint64_t value, int digits);

// The BCC: the low byte of the sum of the bytes.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);

}  // namespace cnetsim::protocol
