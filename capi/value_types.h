// enum cnet_type <-> the host library's ValueType.
#pragma once

#include <iterator>
#include <optional>

#include "cnet.h"
#include "host/typed_value.h"

namespace cnetc {

// Indexed by enum cnet_type.
inline constexpr cnethost::ValueType kValueTypes[] = {
    cnethost::ValueType::U16,   cnethost::ValueType::I16, cnethost::ValueType::Hex, cnethost::ValueType::I32,
    cnethost::ValueType::U32,   cnethost::ValueType::F32, cnethost::ValueType::I64, cnethost::ValueType::F64,
    cnethost::ValueType::Bcd16, cnethost::ValueType::Bcd32, cnethost::ValueType::Str};
static_assert(std::size(kValueTypes) == CNET_STR + 1);

inline std::optional<cnethost::ValueType> ValueTypeOf(int type)
{
    if (type < 0 || type > CNET_STR) return std::nullopt;
    return kValueTypes[type];
}

inline int CnetTypeOf(cnethost::ValueType type)
{
    for (int i = 0; i <= CNET_STR; ++i) {
        if (kValueTypes[i] == type) return i;
    }
    return CNET_EINVAL;
}

}  // namespace cnetc
