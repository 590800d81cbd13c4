/*
 * Works out which Modbus addresses the configured ranges and tags get, and answers lookups on the
 * result. The constructor does all the placing: it numbers the units, takes addresses for ranges,
 * then for tags that name a place, then for the remaining tags, and last copies each area out as a
 * list sorted by address. Occupancy keeps the entries of an area from overlapping, and Touching
 * searches on the strength of that order and lack of overlap. Nothing here changes after
 * construction, so the pointers that Unit and Touching return stay good while the layout lives.
 */
#include "gateway/modbus_layout.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>

#include "host/address.h"

namespace cnetgw {
namespace {

ModbusArea AutomaticArea(const TagConfig &tag)
{
    if (tag.Boolean()) return tag.writable ? ModbusArea::Coil : ModbusArea::DiscreteInput;
    return tag.writable ? ModbusArea::HoldingRegister : ModbusArea::InputRegister;
}

// A bit counts as one address whatever Words() says, so the same arithmetic serves coils and
// registers.
int32_t Width(const TagConfig &tag) { return tag.Boolean() ? 1 : tag.Words(); }

// One area of one unit while it is being laid out: what is taken.
class Occupancy {
public:
    // The entry already on any of [first, end), if any.
    const ModbusEntry *Clash(int64_t first, int64_t end) const
    {
        // Entries never overlap, so only the last one that starts at or before `first` can reach
        // over it. With 100..101 taken, asking for [101, 102) steps back to 100, whose End() of
        // 102 is past 101: a clash. The key is clamped because 65536 would wrap to 0 in uint16_t.
        auto it = taken_.upper_bound(static_cast<uint16_t>(std::min<int64_t>(first, 65535)));
        if (it != taken_.begin()) {
            auto before = std::prev(it);
            if (before->second.End() > first) return &before->second;
        }
        // `end` is exclusive, so neighbours may touch: [98, 100) is free next to an entry at 100.
        if (it != taken_.end() && it->first < end) return &it->second;
        return nullptr;
    }
    void Take(const ModbusEntry &entry) { taken_.emplace(entry.first, entry); }
    // The lowest address from `from` on where `count` fit; -1 when none.
    int64_t FreeFrom(int64_t from, int32_t count) const
    {
        // Jumping to the end of each clash always moves forward and skips starts that cannot fit.
        // With 0 and 2..4 taken, a count of 2 from 0 tries 0, 1 and then 5, which is free. The sum
        // is 64-bit, so it can pass 65536 without wrapping.
        while (from + count <= 65536) {
            const ModbusEntry *clash = Clash(from, from + count);
            if (!clash) return from;
            from = clash->End();
        }
        return -1;
    }
    std::vector<ModbusEntry> Entries() const
    {
        std::vector<ModbusEntry> all;
        // Map order is address order, which the binary search in Touching needs.
        for (const auto &[first, e] : taken_) all.push_back(e);
        return all;
    }

private:
    std::map<uint16_t, ModbusEntry> taken_;
};

std::string Describe(const GatewayConfig &config, const ModbusEntry &e)
{
    if (e.isRange) return "a [[modbus.range]] (line " + std::to_string(config.modbus->ranges[e.index].place.line) + ")";
    return "tag '" + config.tags[e.index].name + "'";
}

// 40101 for holding register 100; six digits from address 9999 on.
std::string ScadaReference(ModbusArea area, uint16_t address)
{
    static const char kDigit[] = {'0', '1', '4', '3'};  // by ModbusArea
    // References count from 1. The area digit goes out before setw, which pads only the next item:
    // address 100 gives 4 and 0101, address 9999 gives 4 and 10000.
    const int one = address + 1;
    std::ostringstream text;
    text << kDigit[static_cast<int>(area)] << std::setw(one > 9999 ? 5 : 4) << std::setfill('0') << one;
    return text.str();
}

int MbpollType(ModbusArea area)
{
    // Indexed by the enum's value like kDigit, so both tables must follow any change in the order
    // of ModbusArea.
    static const int kType[] = {0, 1, 4, 3};
    return kType[static_cast<int>(area)];
}

const char *OrderName(ModbusWordOrder order)
{
    switch (order) {
    case ModbusWordOrder::Tag: return "as in PLC";
    case ModbusWordOrder::ABCD: return "ABCD";
    case ModbusWordOrder::CDAB: return "CDAB";
    case ModbusWordOrder::BADC: return "BADC";
    case ModbusWordOrder::DCBA: return "DCBA";
    }
    return "";
}

}  // namespace

const char *ModbusAreaName(ModbusArea area)
{
    switch (area) {
    case ModbusArea::Coil: return "coil";
    case ModbusArea::DiscreteInput: return "di";
    case ModbusArea::HoldingRegister: return "hr";
    case ModbusArea::InputRegister: return "ir";
    }
    return "";
}

bool IsRegisterArea(ModbusArea area)
{
    return area == ModbusArea::HoldingRegister || area == ModbusArea::InputRegister;
}

uint8_t ModbusUnitOf(const LinkConfig &link, uint8_t station)
{
    const auto it = link.modbusUnits.find(station);
    return it == link.modbusUnits.end() ? station : it->second;
}

ModbusLayout::ModbusLayout(const GatewayConfig &config, const ModbusReport *report)
{
    // Without a report the layout comes out the same, only silently.
    auto say = [&](const SourcePlace &place, const std::string &what) {
        if (report) (*report)(place, what);
    };
    // Keyed by link and station together, since two links may each have a station 1.
    std::map<std::pair<size_t, uint8_t>, size_t> unitOfStation;
    for (size_t l = 0; l < config.links.size(); ++l) {
        for (const uint8_t s : config.links[l].stations) {
            const uint8_t unit = ModbusUnitOf(config.links[l], s);
            // The first station to claim a unit id keeps it. A later one gets no entry in
            // unitOfStation, so its tags are left out below instead of landing among the other
            // station's registers.
            if (byUnit_[unit] != 0) {
                const ModbusUnitMap &other = units_[static_cast<size_t>(byUnit_[unit] - 1)];
                say(config.links[l].place, "unit id " + std::to_string(unit) + " of station " + std::to_string(s) +
                                               " is also station " + std::to_string(other.station) + "'s of link '" +
                                               config.links[other.link].name + "': give unit_ids = {" +
                                               std::to_string(s) + " = N}");
                continue;
            }
            units_.push_back({unit, l, s, {}});
            // After the push, size() is the index plus 1: the first unit stores 1, and 0 stays
            // free to mean none.
            byUnit_[unit] = static_cast<int>(units_.size());
            unitOfStation[{l, s}] = units_.size() - 1;
        }
    }
    // Sized only once units_ is complete, so that taken[u] belongs to units_[u] from here on.
    std::vector<std::array<Occupancy, 4>> taken(units_.size());
    places_.resize(config.tags.size());
    auto place = [&](size_t unit, ModbusArea area, const ModbusEntry &entry, const SourcePlace &where) {
        Occupancy &o = taken[unit][static_cast<size_t>(area)];
        // On a clash the earlier entry stays and the new one is dropped, which keeps the area free
        // of overlaps.
        if (const ModbusEntry *clash = o.Clash(entry.first, entry.End())) {
            say(where, std::string(ModbusAreaName(area)) + ":" + std::to_string(entry.first) + " of unit " +
                           std::to_string(units_[unit].unit) + " is taken by " + Describe(config, *clash));
            return;
        }
        o.Take(entry);
    };
    // Ranges go first, so when a tag names an address inside a range, the tag is the one reported
    // and left out.
    if (config.modbus) {
        for (size_t i = 0; i < config.modbus->ranges.size(); ++i) {
            const ModbusRange &r = config.modbus->ranges[i];
            if (byUnit_[r.unit] == 0) continue;  // said when the range was read
            place(static_cast<size_t>(byUnit_[r.unit] - 1), ModbusArea::HoldingRegister,
                  {r.first, r.count, true, i, false}, r.place);
        }
    }
    // Automatic tags wait until all named places are taken. In a single pass, an early automatic
    // tag could sit on an address that a later tag names.
    std::vector<size_t> automatic;
    for (size_t t = 0; t < config.tags.size(); ++t) {
        const TagConfig &tag = config.tags[t];
        const auto unit = unitOfStation.find({tag.linkIndex, tag.station});
        if (unit == unitOfStation.end()) continue;  // a unit id clash, said above
        if (!tag.modbus.place) {
            automatic.push_back(t);
            continue;
        }
        // Set before the clash test, so PlaceOf gives the named address even when no entry carries
        // the tag.
        places_[t] = *tag.modbus.place;
        place(unit->second, tag.modbus.place->area, {tag.modbus.place->address, Width(tag), false, t, false},
              tag.modbus.where);
    }
    // Where the last automatic tag ended, per unit and area. Gaps behind it are not filled: with
    // hr:1 named, a two-word tag goes to 2..3 and a one-word tag after it to 4, not to 0.
    std::vector<std::array<int64_t, 4>> cursor(units_.size(), std::array<int64_t, 4>{});
    for (const size_t t : automatic) {
        const TagConfig &tag = config.tags[t];
        const size_t unit = unitOfStation.at({tag.linkIndex, tag.station});
        const ModbusArea area = AutomaticArea(tag);
        const auto a = static_cast<size_t>(area);
        const int64_t at = taken[unit][a].FreeFrom(cursor[unit][a], Width(tag));
        // The cursor stays put here, so a shorter tag may still fit: from 65535 two words would
        // end at 65537 and fail, while one word ends at 65536 and fits.
        if (at < 0) {
            say(tag.place, "no room left for tag '" + tag.name + "' in the " + ModbusAreaName(area) + " of unit " +
                               std::to_string(units_[unit].unit) + ": give it modbus = \"" + ModbusAreaName(area) +
                               ":N\"");
            continue;
        }
        places_[t] = {area, static_cast<uint16_t>(at)};
        taken[unit][a].Take({static_cast<uint16_t>(at), Width(tag), false, t, true});
        cursor[unit][a] = at + Width(tag);
    }
    for (size_t u = 0; u < units_.size(); ++u) {
        for (size_t a = 0; a < 4; ++a) units_[u].areas[a] = taken[u][a].Entries();
    }
}

const ModbusUnitMap *ModbusLayout::Unit(uint8_t unit) const
{
    return byUnit_[unit] == 0 ? nullptr : &units_[static_cast<size_t>(byUnit_[unit] - 1)];
}

std::vector<const ModbusEntry *> ModbusLayout::Touching(const ModbusUnitMap &unit, ModbusArea area, uint32_t first,
                                                        uint32_t count) const
{
    const std::vector<ModbusEntry> &entries = unit.areas[static_cast<size_t>(area)];
    // Entries do not overlap, so their ends rise with their starts and the search can go by End().
    // With 0..1, 2..3 and 10 laid out, first 3 and count 7 give only 2..3: it covers 3, and 10 is
    // already outside [3, 10).
    const int64_t end = int64_t{first} + count;
    // The first entry that ends after `first`.
    auto it = std::partition_point(entries.begin(), entries.end(),
                                   [&](const ModbusEntry &e) { return e.End() <= int64_t{first}; });
    std::vector<const ModbusEntry *> touching;
    for (; it != entries.end() && it->first < end; ++it) touching.push_back(&*it);
    return touching;
}

void PrintModbusLayout(std::ostream &out, const GatewayConfig &config, const ModbusLayout &layout)
{
    // config.modbus is used unchecked, so it must be set before this is called.
    out << "Modbus TCP at " << config.modbus->host << ":" << config.modbus->port
        << (config.modbus->writes ? ", writes on" : ", read-only") << "\n";
    out << "  unit  place      count  mbpoll                    scada    what\n";
    for (const ModbusUnitMap &unit : layout.Units()) {
        for (size_t a = 0; a < 4; ++a) {
            const auto area = static_cast<ModbusArea>(a);
            for (const ModbusEntry &e : unit.areas[a]) {
                std::ostringstream place, mbpoll, what;
                place << ModbusAreaName(area) << ":" << e.first;
                // int{} makes the uint8_t print as a number and not as a character. mbpoll counts
                // from 1, so hr:100 becomes -r 101.
                mbpoll << "-a " << int{unit.unit} << " -t " << MbpollType(area) << " -r " << e.first + 1;
                if (e.count > 1) mbpoll << " -c " << e.count;
                if (e.isRange) {
                    const ModbusRange &r = config.modbus->ranges[e.index];
                    what << "range " << cnethost::FormatAddress(r.letter, r.number) << ".."
                         << cnethost::FormatAddress(r.letter, r.number + r.count - 1) << " of station "
                         << int{r.station} << " on " << config.links[r.linkIndex].name
                         << (config.modbus->writes ? ", rw" : ", r");
                } else {
                    const TagConfig &tag = config.tags[e.index];
                    what << tag.name << " (" << tag.AddressText() << " "
                         << (tag.Boolean() ? "bool" : std::string(cnethost::ValueTypeName(tag.format.type)));
                    if (!tag.Boolean() && tag.Words() >= 2 && tag.format.type != cnethost::ValueType::Str) {
                        what << ", " << OrderName(tag.modbus.order);
                    }
                    if (tag.Scaled()) what << ", raw words: not scaled";
                    if (tag.Enumerated()) what << ", numbers: not names";
                    // Three things must agree before a tag shows as rw: the [modbus] writes
                    // switch, the tag's own flag and an area that Modbus can write.
                    const bool writable = config.modbus->writes && tag.writable &&
                                          (area == ModbusArea::Coil || area == ModbusArea::HoldingRegister);
                    what << ", " << (writable ? "rw" : "r") << ")";
                }
                out << "  " << std::left << std::setw(6) << int{unit.unit} << std::setw(11) << place.str()
                    << std::setw(7) << e.count << std::setw(26) << mbpoll.str() << std::setw(9)
                    << ScadaReference(area, e.first) << what.str() << "\n";
                // std::left would stay set on the caller's stream, so it is put back after each
                // row; setw lapses by itself.
                out << std::right;
            }
        }
    }
}

}  // namespace cnetgw
