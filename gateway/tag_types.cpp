/*
 * Looks up a value type's gateway traits in a table indexed by the enumerator, whose order is
 * checked at compile time, and uses them to tell whether a tag's payloads are text.
 */
#include "gateway/tag_types.h"

#include <array>

namespace cnetgw {
namespace {

using cnethost::ValueType;

constexpr std::array<TagTypeTraits, cnethost::kValueTypeCount> kTagTypes{{
    {ValueType::U16, spb::UInt16, false, "number"},
    {ValueType::I16, spb::Int16, false, "number"},
    {ValueType::Hex, spb::UInt16, true, "text"},
    {ValueType::I32, spb::Int32, false, "number"},
    {ValueType::U32, spb::UInt32, false, "number"},
    {ValueType::F32, spb::Float, false, "number"},
    {ValueType::I64, spb::Int64, false, "number"},
    {ValueType::F64, spb::Double, false, "number"},
    {ValueType::Bcd16, spb::UInt16, false, "number"},
    {ValueType::Bcd32, spb::UInt32, false, "number"},
    {ValueType::Str, spb::String, true, "text"},
}};

constexpr bool RowsInOrder()
{
    for (size_t i = 0; i < kTagTypes.size(); ++i) {
        // A new enumerator without a row fails here too: the array's last row would be
        // zero-filled, and its type 0 is not its index.
        if (static_cast<size_t>(kTagTypes[i].type) != i) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "a type's row is at its enumerator's place");

}  // namespace

const TagTypeTraits &GatewayTraits(ValueType type)
{
    const auto row = static_cast<size_t>(type);
    // A value outside the enumeration gets the first row, U16.
    return row < kTagTypes.size() ? kTagTypes[row] : kTagTypes[0];
}

bool TextTag(const TagConfig &tag)
{
    // Enumerated is asked before the table, because a u16 tag with names publishes text although
    // its row says number.
    return !tag.Boolean() && (tag.Enumerated() || GatewayTraits(tag.format.type).text);
}

}  // namespace cnetgw
