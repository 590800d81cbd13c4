// The map's Modbus keys: the [modbus] table with its [[modbus.range]]s, a
// link's unit_ids and a tag's modbus and modbus_word_order. Each refusal
// goes to `problems` with the place of what it refuses.
#pragma once

#include <functional>
#include <string>
#include <toml++/toml.h>

#include "gateway/config.h"
#include "gateway/toml_reader.h"

namespace cnetgw {

// How the register layout reports a map's conflicts.
using ModbusReport = std::function<void(const SourcePlace &place, const std::string &what)>;

// [modbus], after the links and the tags have been read.
std::optional<ModbusConfig> ReadModbusTable(const toml::node &node, const GatewayConfig &config, Problems &problems);

// A [[link]]'s unit_ids = {1 = 1, 2 = 2}: station -> unit id.
void ReadModbusUnitIds(const toml::node &node, LinkConfig &link, Problems &problems);

// A [[tag]]'s modbus and modbus_word_order (either may be null), after its
// address and type.
void ReadModbusTagKeys(const toml::node *place, const toml::node *order, TagConfig &tag, Problems &problems);

// "hr:100" -> holding register 100; none when the text is not a place.
std::optional<ModbusPlace> ParseModbusPlace(std::string_view text);
// "10.0.0.0/8", "::1", "127.0.0.1"; none when it is not an address block.
std::optional<AddressBlock> ParseAddressBlock(std::string_view text);

}  // namespace cnetgw
