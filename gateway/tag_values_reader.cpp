/*
 * Reads a tag's `values` table and `bit` from the map into its TagConfig, adding each fault to
 * Problems with its place in the source instead of throwing. ReadTagValues and SetTagBit judge by
 * isBit and the format's type, so those must be set first. CheckValuesAndBit looks at how the
 * results fit with the tag's other keys, and so belongs after they have all been read.
 */
#include "gateway/tag_values_reader.h"

#include <charconv>
#include <set>

#include "gateway/json_text.h"
#include "host/address.h"

namespace cnetgw {
namespace {

using cnethost::ValueType;

std::string TypeName(ValueType type) { return std::string(cnethost::ValueTypeName(type)); }

// The bits of a type a bit tag may pick from; 0 for types that hold no
// plain integer (BCD digits, floats, text).
int BitsOf(ValueType type)
{
    switch (type) {
    case ValueType::U16:
    case ValueType::I16:
    case ValueType::Hex: return 16;
    case ValueType::U32:
    case ValueType::I32: return 32;
    case ValueType::I64: return 64;
    default: return 0;
    }
}

// Integer types whose value is published as a number (hex goes out as text).
bool Enumerable(ValueType type) { return cnethost::IsInteger(type) && type != ValueType::Hex; }

// The whole text must be one number that fits int64: "-3" passes, while "", "+1", "12a" and a
// number too large give nullopt. Leading zeros are accepted, so "07" and "7" are the same number.
std::optional<int64_t> WholeNumber(std::string_view text)
{
    int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

// A fault of the table as a whole ends the reading at once. A fault of one entry only leaves that
// entry out, so a single pass reports the faults of the other entries as well.
void ReadTagValues(const toml::node &values, TagConfig &tag, Problems &problems)
{
    const SourcePlace at = problems.Place(values.source());
    const toml::table *table = values.as_table();
    if (!table) return problems.Add(at, "[[tag]] values must be a table of names: {0 = \"stopped\", 1 = \"running\"}");
    if (tag.isBit || !Enumerable(tag.format.type)) {
        return problems.Add(at, "[[tag]] values name the numbers of an integer word tag (u16 i16 u32 i32 i64 bcd16 "
                          "bcd32), not of " + (tag.isBit ? std::string("a bit") : "type " + TypeName(tag.format.type)));
    }
    if (table->empty()) return problems.Add(at, "[[tag]] values holds no name");
    const cnethost::IntegerLimits limits = cnethost::IntegerLimitsOf(tag.format.type);
    std::set<std::string> names;
    for (const auto &[key, node] : *table) {
        const SourcePlace keyAt = problems.Place(key.source());
        const std::optional<int64_t> n = WholeNumber(key.str());
        if (!n) {
            problems.Add(keyAt, "[[tag]] values: '" + Quoted(key.str()) + "' is not a whole number (the keys are the "
                          "tag's raw values: 0 = \"stopped\")");
            continue;
        }
        // The keys are raw values, before any scale, so the type's own limits apply: -1 or 70000
        // is refused for a u16.
        if (*n < limits.low || *n > limits.high) {
            problems.Add(keyAt, "[[tag]] values: " + std::to_string(*n) + " is no value of " + TypeName(tag.format.type) +
                              " (" + std::to_string(limits.low) + " to " + std::to_string(limits.high) + ")");
            continue;
        }
        const SourcePlace nameAt = problems.Place(node.source());
        const std::optional<std::string> name = node.is_string() ? node.value<std::string>() : std::nullopt;
        // The order matters: the later branches dereference name, which the first has shown to be
        // set, and the last two insert as they test. Names must be unique because
        // EncodeEnumeration finds the number to write by its name.
        if (!name) problems.Add(nameAt, "[[tag]] values: the name of " + std::to_string(*n) + " must be a string");
        else if (name->empty()) problems.Add(nameAt, "[[tag]] values: the name of " + std::to_string(*n) + " is empty");
        else if (!IsUtf8Text(*name)) problems.Add(nameAt, "[[tag]] values: the name of " + std::to_string(*n) + " is not UTF-8 text");
        else if (!names.insert(*name).second) {
            problems.Add(nameAt, "[[tag]] values: the name '" + Quoted(*name) + "' is given to two numbers");
        } else if (!tag.values.emplace(*n, *name).second) {
            // TOML sees 1 and 01 as different keys, but both read as 1 here. The entry met first
            // keeps the number.
            problems.Add(keyAt, "[[tag]] values: " + std::to_string(*n) + " is named twice");
        }
    }
}

void ReadTagBit(const toml::node &bit, TagConfig &tag, Problems &problems)
{
    // Anything but a TOML integer, such as 3.0 or "3", is passed on as nullopt, which SetTagBit
    // reports in the same words as a number out of range.
    SetTagBit(bit.is_integer() ? bit.value<int64_t>() : std::nullopt, problems.Place(bit.source()), tag, problems);
}

// The bit is stored only when every check has passed; after a fault tag.bit stays as it was.
void SetTagBit(std::optional<int64_t> n, const SourcePlace &at, TagConfig &tag, Problems &problems)
{
    if (tag.isBit) {
        return problems.Add(at, "[[tag]] bit picks a bit of a word; " + cnethost::FormatAddress(tag.letter, tag.number) +
                              " names a bit already");
    }
    const int bits = BitsOf(tag.format.type);
    if (bits == 0) {
        return problems.Add(at, "[[tag]] bit applies to tags of type u16 i16 hex u32 i32 i64, not " +
                              TypeName(tag.format.type));
    }
    // For a u16 this allows 0 to 15, and for an i32 up to 31, its sign bit. The upper bound also
    // keeps the shift in DecodeWordBit below the 64 bits it works on.
    if (!n || *n < 0 || *n >= bits) {
        return problems.Add(at, "[[tag]] bit is a whole number from 0 to " + std::to_string(bits - 1) + " for a " +
                              TypeName(tag.format.type) + " tag");
    }
    tag.bit = static_cast<int>(*n);
}

// A problem is added only where placeOf finds the key, since it needs a place to point at; a key
// without a place is passed over.
void CheckValuesAndBit(const TagConfig &tag, const std::function<std::optional<SourcePlace>(std::string_view)> &placeOf,
                       Problems &problems)
{
    // ReadTagValues and SetTagBit do not look at each other's result, so a tag can arrive here
    // with both.
    if (tag.bit && tag.Enumerated()) {
        if (auto at = placeOf("values")) problems.Add(*at, "[[tag]] values and bit do not go together: a bit is true or false");
    }
    if (tag.Enumerated()) {
        for (const char *key : {"unit", "device_class"}) {
            if (auto at = placeOf(key)) {
                problems.Add(*at, "[[tag]] " + std::string(key) + " does not apply to a tag with values: its value is a name");
            }
        }
    }
    if (tag.bit) {
        if (auto at = placeOf("unit")) problems.Add(*at, "[[tag]] unit does not apply to a bit of a word: its value is true or false");
        // Writing `writable = false` on such a tag is accepted; only true is a fault.
        // EncodeTagWords also refuses any write to a tag with a bit.
        if (auto at = placeOf("writable"); at && tag.writable) {
            const std::string word = cnethost::FormatAddress(tag.letter, tag.number);
            // For example, the word is read as 0x0001 and the PLC program then sets bit 3, making
            // it 0x0009. Writing back the old word with bit 1 set stores 0x0003, and bit 3 is
            // lost.
            problems.Add(*at, "[[tag]] " + tag.AddressText() +
                            " cannot be writable: the PLC writes single bits only into bit areas (M, L, K, ...), and "
                            "writing " + word + " back with one bit changed would undo any other bit the PLC program "
                            "changes between the read and the write; write the word through a tag of its own");
        }
    }
}

}  // namespace cnetgw
