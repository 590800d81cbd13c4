// Individual reads ("RSS") of scattered variables, named one by one: up to
// 16 words of any word areas, or up to 16 bits of any bit areas (contacts
// included), in one frame. All blocks of one frame share one data type, so
// words and bits never meet in a frame.
//
//   request  <ENQ> station RSS NN { LL name }*NN <EOT>
//   reply    <ACK> station RSS NN { CC data }*NN <ETX>
//
// A name is '%', the area, the type letter ('W' word, 'X' bit) and decimal
// digits with no leading zeros: %DW100, %SW25, %TX5. A bit of a bit area
// read in words is its word's decimal number followed by one hexadecimal
// digit for the bit within the word (%MX28: word 2, bit 8). A word block
// answers CC "02" and four digits, a bit block "01" and "00" or "01".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/address.h"

namespace cnethost {

// The PLC refuses more blocks than this with error 0003.
inline constexpr size_t kIndividualReadBlocks = 16;

enum class IndividualType { Words, Bits };

// The name of one variable, "%DW100"; D R c t for words, H K L M Y C T for
// bits (the address a bit number, or a contact number for C T).
std::string IndividualName(IndividualType type, const Address &variable);

// Bytes on the line of one frame naming these variables, and of its reply.
size_t IndividualRequestBytes(IndividualType type, std::span<const Address> variables);
size_t IndividualReplyBytes(IndividualType type, size_t variables);

// The request frame, without a block check. InvalidRequestError for an
// empty or too long list, a letter of the other type, or an address beyond
// its area.
std::vector<uint8_t> IndividualReadFrame(uint8_t station, IndividualType type, std::span<const Address> variables);

// Checks a reply block by block (opening byte, station, command, block
// count, each block's byte count and data, the closing byte, no byte more)
// and only then takes the values: each word, or each bit as 0 or 1. The
// reply is from the opening byte to ETX, without a block check. On a fault,
// nothing and `why` says what was wrong.
std::optional<std::vector<uint16_t>> TakeIndividualValues(std::span<const uint8_t> reply, uint8_t station,
                                                          IndividualType type, size_t variables, std::string &why);

}  // namespace cnethost
