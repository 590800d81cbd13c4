// The two types that everything on the line is made of.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace cnetsim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

}  // namespace cnetsim
