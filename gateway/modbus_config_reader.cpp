/*
 * Turns the map's Modbus keys into ModbusConfig, LinkConfig and TagConfig fields. ReadModbusTable
 * reads the main table and passes each range to ReadRange, which looks up its unit among the
 * links, so links, stations and unit ids must be filled in first. The text parsers return an empty
 * optional on bad input and leave the message to their caller. Problems are collected and reading
 * goes on, so one run can report several; a refused setting mostly keeps its default.
 */
#include "gateway/modbus_config_reader.h"

#include <arpa/inet.h>
#include <algorithm>
#include <set>

#include "gateway/modbus_layout.h"
#include "host/address.h"
#include "host/errors.h"
#include "host/setting_limits.h"

namespace cnetgw {
namespace {

// Plain decimal digits, at most `most` of them.
std::optional<long> Digits(std::string_view text, size_t most)
{
    // The length limit also keeps stol from overflowing: callers ask for at most 5 digits. Signs,
    // spaces and an empty text are refused, which stol alone would not do for the first two.
    if (text.empty() || text.size() > most || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::stol(std::string(text));
}

// "HOST:PORT", "[V6]:PORT".
bool ParseListen(const std::string &text, ModbusConfig &m)
{
    // The last colon splits off the port, so "[::1]:1502" gives the host "[::1]" and the port
    // "1502". The brackets are then stripped.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // An IPv6 host without brackets is refused, since its last group could not be told from a
        // port.
        return false;
    }
    const auto number = Digits(port, 5);
    if (host.empty() || !number || *number > 65535) return false;
    // Assigned only once everything has passed, so a refused listen leaves the default host and
    // port in place.
    m.host = host;
    m.port = port;
    return true;
}

std::vector<AddressBlock> Loopback()
{
    return {*ParseAddressBlock("127.0.0.0/8"), *ParseAddressBlock("::1/128")};
}

void ReadAllow(TableReader &r, ModbusConfig &m, Problems &problems)
{
    const toml::node *node = r.Node("allow");
    if (!node) {
        // A missing key means loopback only. An array that is there but empty leaves the list
        // empty, and AddressAllowed then admits nobody.
        m.allow = Loopback();
        return;
    }
    const toml::array *array = node->as_array();
    if (!array) return r.Refuse(*node, "allow", "must be an array of address blocks: [\"10.0.0.0/8\", \"::1\"]");
    for (const toml::node &item : *array) {
        const std::optional<AddressBlock> block =
            item.is_string() ? ParseAddressBlock(*item.value<std::string>()) : std::nullopt;
        if (block) m.allow.push_back(*block);
        else problems.Add(item.source(), "[modbus] allow holds address blocks such as \"10.0.0.0/8\" or \"::1\"");
    }
}

void ReadRange(const toml::table &t, const GatewayConfig &config, ModbusConfig &m, Problems &problems)
{
    TableReader r(t, "[[modbus.range]]", problems);
    ModbusRange range;
    range.place = r.Place();
    // Cleared by a fault that makes the range unusable. Reading continues all the same, so that
    // the other keys of the range are checked too.
    bool ok = true;
    if (auto v = r.Integer("unit", cnethost::limits::kModbusUnit)) range.unit = static_cast<uint8_t>(*v);
    else if (r.Node("unit")) ok = false;
    if (auto v = r.Integer("hr", cnethost::limits::kModbusRegister)) range.first = static_cast<uint16_t>(*v);
    else if (!r.Node("hr")) {
        problems.Add(range.place, "[[modbus.range]] lacks hr (its first holding register)");
        ok = false;
    }
    if (auto v = r.Integer("count", cnethost::limits::kModbusRangeCount)) range.count = static_cast<int32_t>(*v);
    else if (!r.Node("count")) problems.Add(range.place, "[[modbus.range]] lacks count (registers)"), ok = false;
    if (auto v = r.Duration("max_age", cnethost::limits::kModbusRangeAge)) range.maxAge = *v;
    if (auto v = r.String("plc")) {
        try {
            const cnethost::Address a = cnethost::ParseAddress(*v);
            if (cnethost::KindOf(a.letter) != cnethost::AreaKind::Words) {
                problems.Add(r.PlaceOf("plc"), "[[modbus.range]] plc names a word address (D R ...), not " + *v);
                ok = false;
            }
            range.letter = a.letter;
            range.number = a.number;
            // The run is checked only when a count was read and the area holds words. ParseAddress
            // and CheckRun report through the same exception, so the handler below covers both.
            if (ok && range.count > 0) cnethost::CheckRun(a.letter, a.number, range.count);
        } catch (const cnethost::Error &e) {
            problems.Add(r.PlaceOf("plc"), std::string("[[modbus.range]] plc: ") + e.what());
            ok = false;
        }
    } else if (!r.Node("plc")) {
        problems.Add(range.place, "[[modbus.range]] lacks plc (its first PLC word, \"D0\")");
        ok = false;
    }
    // The sum is one past the last register, so 65536 is still allowed: first 65530 with count 6
    // ends at register 65535, and count 7 is refused. Widening to 64 bits keeps the addition from
    // overflowing.
    if (range.first + static_cast<int64_t>(range.count) > 65536) {
        problems.Add(r.PlaceOf("count"), "[[modbus.range]] passes holding register 65535");
        ok = false;
    }
    // The unit's link and station come from the unit ids (checked with the
    // layout); here only whether some station has that unit.
    bool found = false;
    // The first station whose unit id matches decides the link and the station, in the order of
    // the map; a second one with the same id is not looked for.
    for (size_t l = 0; l < config.links.size() && !found; ++l) {
        for (const uint8_t s : config.links[l].stations) {
            if (ModbusUnitOf(config.links[l], s) == range.unit) {
                range.linkIndex = l;
                range.station = s;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        problems.Add(r.PlaceOf("unit"),
                     "[[modbus.range]] unit " + std::to_string(range.unit) + " is no station's unit id");
        ok = false;
    }
    r.RefuseUnknown();
    if (ok) m.ranges.push_back(range);
}

std::optional<ModbusWordOrder> WordOrderFrom(const std::string &text)
{
    // ModbusWordOrder::Tag has no spelling here: it is what a tag keeps when the key is left out.
    if (text == "ABCD") return ModbusWordOrder::ABCD;
    if (text == "CDAB") return ModbusWordOrder::CDAB;
    if (text == "BADC") return ModbusWordOrder::BADC;
    if (text == "DCBA") return ModbusWordOrder::DCBA;
    return std::nullopt;
}

bool MultiWordNumber(const TagConfig &tag)
{
    using cnethost::ValueType;
    // Byte and word orders mean something only for a number spread over registers, so bits,
    // strings and single words are ruled out.
    return !tag.Boolean() && tag.format.type != ValueType::Str && tag.Words() >= 2;
}

}  // namespace

std::optional<ModbusPlace> ParseModbusPlace(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view area = text.substr(0, colon), number = text.substr(colon + 1);
    ModbusPlace place;
    // The area must match exactly, in lower case and without spaces: "hr:100" gives holding
    // register 100, while "HR:100" and "hr: 100" give nothing.
    if (area == "hr") place.area = ModbusArea::HoldingRegister;
    else if (area == "ir") place.area = ModbusArea::InputRegister;
    else if (area == "coil") place.area = ModbusArea::Coil;
    else if (area == "di") place.area = ModbusArea::DiscreteInput;
    else return std::nullopt;
    const auto value = Digits(number, 5);
    if (!value || *value > 65535) return std::nullopt;
    place.address = static_cast<uint16_t>(*value);
    return place;
}

std::optional<AddressBlock> ParseAddressBlock(std::string_view text)
{
    AddressBlock block;
    block.text = std::string(text);
    const size_t slash = text.find('/');
    // Without a slash, find returns npos and substr takes the whole text, so a plain address
    // becomes a block of that one address.
    const std::string address(text.substr(0, slash));
    // inet_pton writes four bytes for IPv4 and sixteen for IPv6 into the same array; block.v6
    // tells which it was.
    if (inet_pton(AF_INET, address.c_str(), block.bytes.data()) == 1) {
        block.prefix = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), block.bytes.data()) == 1) {
        block.v6 = true;
        block.prefix = 128;
    } else {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        const auto prefix = Digits(text.substr(slash + 1), 3);
        // block.prefix still holds the full width of the family here, so "/33" is refused after an
        // IPv4 address and accepted after an IPv6 one. Address bits beyond the prefix are kept as
        // written; InBlock does not look at them.
        if (!prefix || *prefix > block.prefix) return std::nullopt;
        block.prefix = static_cast<int>(*prefix);
    }
    return block;
}

std::optional<ModbusConfig> ReadModbusTable(const toml::node &node, const GatewayConfig &config, Problems &problems)
{
    // Only a node that is no table gives an empty result. With other faults the caller still gets
    // a config, so it has to look at the problems to know whether the map is good.
    const toml::table *t = node.as_table();
    if (!t) {
        problems.Add(node.source(), "[modbus] must be a table");
        return std::nullopt;
    }
    TableReader r(*t, "[modbus]", problems);
    ModbusConfig m;
    m.place = r.Place();
    if (auto v = r.String("listen"); v && !ParseListen(*v, m)) {
        r.Refuse(*r.Node("listen"), "listen", "must be HOST:PORT (\"127.0.0.1:1502\", \"[::1]:1502\", \"0.0.0.0:502\")");
    }
    if (auto v = r.Bool("writes")) m.writes = *v;
    if (auto v = r.Bool("serve_stale")) m.serveStale = *v;
    ReadAllow(r, m, problems);
    if (auto v = r.Integer("max_connections", cnethost::limits::kModbusConnections)) {
        m.maxConnections = static_cast<int>(*v);
    }
    if (auto v = r.Integer("max_queued", cnethost::limits::kModbusQueued)) m.maxQueued = static_cast<int>(*v);
    if (auto v = r.Duration("request_timeout", cnethost::limits::kModbusRequestTimeout)) m.requestTimeout = *v;
    if (const toml::node *ranges = r.Node("range")) {
        const toml::array *array = ranges->as_array();
        if (!array) problems.Add(ranges->source(), "[modbus] range must be an array of tables: [[modbus.range]]");
        // The test of array in the loop condition skips the loop when range was not an array,
        // which has been reported just above.
        for (size_t i = 0; array && i < array->size(); ++i) {
            if (const toml::table *rt = (*array)[i].as_table()) ReadRange(*rt, config, m, problems);
            else problems.Add((*array)[i].source(), "each [[modbus.range]] must be a table");
        }
    }
    r.RefuseUnknown();
    return m;
}

void ReadModbusUnitIds(const toml::node &node, LinkConfig &link, Problems &problems)
{
    const toml::table *t = node.as_table();
    if (!t) return problems.Add(node.source(), "unit_ids must be a table of station = unit id: {1 = 1, 2 = 2}");
    for (const auto &[key, value] : *t) {
        const auto station = Digits(key.str(), 2);
        // TOML keys are text, so the station is parsed from it. A key that is no number becomes
        // -1, which equals no station.
        const auto known = std::find(link.stations.begin(), link.stations.end(), station.value_or(-1));
        if (!station || known == link.stations.end()) {
            problems.Add(value.source(),
                         "unit_ids: '" + std::string(key.str()) + "' is not a station of link '" + link.name + "'");
            continue;
        }
        // Checked as a 64-bit integer before the cast below: 256 cast to uint8_t would quietly
        // become unit 0. Whether two stations share a unit id is not checked here.
        if (!value.is_integer() || *value.value<int64_t>() < 0 || *value.value<int64_t>() > 255) {
            problems.Add(value.source(), "unit_ids: a unit id is a whole number, 0 to 255");
            continue;
        }
        // Stations the table does not name get no entry.
        link.modbusUnits[static_cast<uint8_t>(*station)] = static_cast<uint8_t>(*value.value<int64_t>());
    }
}

void ReadModbusTagKeys(const toml::node *place, const toml::node *order, TagConfig &tag, Problems &problems)
{
    if (place) {
        // Set before the checks, so that the messages below can point to it even when the place is
        // refused.
        tag.modbus.where = problems.Place(place->source());
        const std::optional<ModbusPlace> p =
            place->is_string() ? ParseModbusPlace(*place->value<std::string>()) : std::nullopt;
        if (!p) {
            problems.Add(tag.modbus.where, "modbus must be \"hr:N\", \"ir:N\", \"coil:N\" or \"di:N\" (N: 0 to 65535, "
                                           "the protocol's 0-based address)");
        } else if (tag.Boolean() == IsRegisterArea(p->area)) {
            problems.Add(tag.modbus.where, tag.Boolean() ? "a bit tag goes in a coil or a discrete input (coil:N, di:N)"
                                                         : "a word tag goes in holding or input registers (hr:N, ir:N)");
        } else if (p->address + static_cast<int64_t>(std::max(tag.Words(), 1)) > 65536) {
            problems.Add(tag.modbus.where,
                         "tag '" + tag.name + "' (" + std::to_string(tag.Words()) + " words) passes register 65535");
        } else {
            tag.modbus.place = p;
        }
    }
    // Checked apart from the place, so an order is kept even when the place was refused or left
    // out.
    if (order) {
        const std::optional<ModbusWordOrder> o =
            order->is_string() ? WordOrderFrom(*order->value<std::string>()) : std::nullopt;
        if (!o) problems.Add(order->source(), "modbus_word_order must be \"ABCD\", \"CDAB\", \"BADC\" or \"DCBA\"");
        else if (!MultiWordNumber(tag)) {
            problems.Add(order->source(), "modbus_word_order applies to numbers of two or four words (i32 u32 f32 "
                                         "bcd32 i64 f64)");
        } else {
            tag.modbus.order = *o;
        }
    }
}

}  // namespace cnetgw
