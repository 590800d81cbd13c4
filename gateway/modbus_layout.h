// The register map: where every tag (and every transparent range) sits in
// the Modbus areas of its station's unit id. Tags that name their place
// keep it; the others follow in map order, each at the lowest free address
// from where the previous one of its area ended:
//   writable words -> holding registers   read-only words -> input registers
//   writable bits  -> coils               read-only bits  -> discrete inputs
// A tag takes as many registers as its type has words (a bit, one coil or
// discrete input).
#pragma once

#include <array>
#include <ostream>
#include <vector>

#include "gateway/config.h"
#include "gateway/modbus_config_reader.h"

namespace cnetgw {

// The unit id of a station: its unit_ids entry, or the station's number.
uint8_t ModbusUnitOf(const LinkConfig &link, uint8_t station);

struct ModbusEntry {
    uint16_t first = 0;
    int32_t count = 0;       // registers or bits
    bool isRange = false;    // a [[modbus.range]] rather than a tag
    size_t index = 0;        // into config.tags or config.modbus->ranges
    bool automatic = false;  // laid out, not named in the map

    int64_t End() const { return int64_t{first} + count; }
};

struct ModbusUnitMap {
    uint8_t unit = 0;
    size_t link = 0;
    uint8_t station = 0;
    std::array<std::vector<ModbusEntry>, 4> areas;  // by ModbusArea, sorted by address
};

class ModbusLayout {
public:
    // Lays out config's tags; with `report`, says every clash there (two
    // tags on one register, two stations with one unit id, no room left).
    explicit ModbusLayout(const GatewayConfig &config, const ModbusReport *report = nullptr);

    const std::vector<ModbusUnitMap> &Units() const { return units_; }
    const ModbusUnitMap *Unit(uint8_t unit) const;
    // The entries of `area` that any of [first, first + count) falls in, in
    // address order.
    std::vector<const ModbusEntry *> Touching(const ModbusUnitMap &unit, ModbusArea area, uint32_t first,
                                              uint32_t count) const;
    // Where a tag was placed.
    ModbusPlace PlaceOf(size_t tag) const { return places_.at(tag); }
    ModbusArea AreaOf(size_t tag) const { return places_.at(tag).area; }

private:
    std::vector<ModbusUnitMap> units_;
    std::array<int, 256> byUnit_{};  // index into units_ + 1; 0: none
    std::vector<ModbusPlace> places_;
};

// The table --check --verbose prints: one line per tag and range, with the
// address as the protocol counts it, as mbpoll takes it and as SCADA
// screens write it.
void PrintModbusLayout(std::ostream &out, const GatewayConfig &config, const ModbusLayout &layout);

}  // namespace cnetgw
