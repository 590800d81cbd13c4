// Carries out a parsed request against one station's memory. Every address
// is checked before anything is read or written, so a refused write changes
// nothing.
#pragma once

#include <string>
#include <variant>

#include "sim/plc_memory.h"
#include "sim/request.h"

namespace cnetsim {

// The positive reply's structured data (empty for a write), or the refusal.
std::variant<std::string, ErrorCode> Execute(const Request &request, Memory &memory);

}  // namespace cnetsim
