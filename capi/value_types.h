// enum cnet_type <-> the host library's ValueType.
#pragma once

#include <cstddef>
#include <optional>

#include "cnet.h"
#include "host/typed_value.h"

namespace cnetc {

// enum cnet_type numbers the host's types by their rows (cnethost::AllTypes()).
static_assert(static_cast<size_t>(CNET_TYPE_COUNT) == cnethost::kValueTypeCount, "a new type has its enumerator in cnet.h");

inline std::optional<cnethost::ValueType> ValueTypeOf(int type)
{
    const auto types = cnethost::AllTypes();
    if (type < 0 || static_cast<size_t>(type) >= types.size()) return std::nullopt;
    return types[static_cast<size_t>(type)].type;
}

inline int CnetTypeOf(cnethost::ValueType type)
{
    const auto types = cnethost::AllTypes();
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i].type == type) return static_cast<int>(i);
    }
    return CNET_EINVAL;
}

}  // namespace cnetc
