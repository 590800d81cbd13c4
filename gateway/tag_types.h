// The gateway's side of each value type, one row per type beside the host's
// table of what the types are (cnethost::Traits in host/typed_value.h): the
// Sparkplug datatype of its metric, whether its payloads are text, and Home
// Assistant's component for it. A new type is one row here too.
#pragma once

#include <string_view>

#include "gateway/config.h"
#include "host/typed_value.h"
#include "proto/sparkplug_b.pb.h"

namespace cnetgw {

namespace spb = org::eclipse::tahu::protobuf;

struct TagTypeTraits {
    cnethost::ValueType type;
    spb::DataType sparkplug;             // of an unscaled tag's metric
    bool text;                           // payloads carry it as text: str, and hex as "0x00FF"
    std::string_view writableComponent;  // Home Assistant's, for a writable tag; "sensor" when read-only
};

const TagTypeTraits &GatewayTraits(cnethost::ValueType type);

// A word tag whose payloads are text rather than numbers: str, hex, and
// enumerations (their names).
bool TextTag(const TagConfig &tag);

}  // namespace cnetgw
