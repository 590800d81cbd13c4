// A tag's words as Modbus registers and back, in the tag's Modbus word
// order (gateway/modbus_config.h). The PLC's words are taken as the tag's
// format lays them out (low word first unless order = "high-first", bytes
// swapped with byte_swap), so ABCD is the value big-endian whatever the
// PLC keeps. With the default order the registers are the PLC's words.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gateway/config.h"

namespace cnetgw {

std::vector<uint16_t> RegistersFromTagWords(const TagConfig &tag, std::span<const uint16_t> words);
std::vector<uint16_t> TagWordsFromRegisters(const TagConfig &tag, std::span<const uint16_t> registers);

}  // namespace cnetgw
