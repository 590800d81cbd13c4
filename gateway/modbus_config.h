// The [modbus] part of the map: the gateway as a Modbus TCP server whose
// registers are the tags (gateway/modbus_server.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/source_place.h"

namespace cnetgw {

// The four Modbus data areas; addresses in each are 0-based protocol
// addresses (what travels in the frame).
enum class ModbusArea { Coil, DiscreteInput, HoldingRegister, InputRegister };

const char *ModbusAreaName(ModbusArea area);  // "coil" "di" "hr" "ir"
bool IsRegisterArea(ModbusArea area);

struct ModbusPlace {
    ModbusArea area = ModbusArea::HoldingRegister;
    uint16_t address = 0;

    bool operator==(const ModbusPlace &) const = default;
};

// How a value of several words lies in the registers. Tag: the PLC's words
// as they lie in the PLC. The letters name the value's bytes from the most
// significant (A) on: ABCD is big-endian, high word first; CDAB low word
// first; BADC and DCBA the same with the bytes of each register swapped.
// For 64-bit values, "high word first" and "low word first" hold for all
// four words.
enum class ModbusWordOrder { Tag, ABCD, CDAB, BADC, DCBA };

struct ModbusTagOptions {
    std::optional<ModbusPlace> place;          // modbus = "hr:100"; none: laid out automatically
    ModbusWordOrder order = ModbusWordOrder::Tag;
    SourcePlace where;                         // of the modbus key, for layout messages

    bool operator==(const ModbusTagOptions &) const = default;
};

// A client address block: 10.0.0.0/8, ::1/128.
struct AddressBlock {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};           // IPv4 in the first four
    int prefix = 0;
    std::string text;
};

// A block of holding registers read from and written to PLC words as they
// are, for clients that have no tag list.
struct ModbusRange {
    uint8_t unit = 1;
    uint16_t first = 0;                        // hr
    int32_t count = 0;                         // registers
    size_t linkIndex = 0;
    uint8_t station = 1;
    char letter = 'D';
    int32_t number = 0;                        // first PLC word
    std::chrono::milliseconds maxAge{0};       // 0: always read from the PLC
    SourcePlace place;
};

struct ModbusConfig {
    std::string host = "127.0.0.1";            // listen = "HOST:PORT"
    std::string port = "1502";
    bool writes = false;
    bool serveStale = true;
    std::vector<AddressBlock> allow;           // default: loopback only
    int maxConnections = 16;
    int maxQueued = 16;                        // complete requests waiting per connection
    std::chrono::milliseconds requestTimeout{5000};  // to receive the rest of a request begun
    std::vector<ModbusRange> ranges;
    SourcePlace place;
};

}  // namespace cnetgw
