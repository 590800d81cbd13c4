// The PLC simulator in the same process: the default link when no PLC is
// named, and the one the library's own tests use.
#pragma once

#include <memory>

#include "host/link.h"
#include "sim/simulator.h"

namespace cnethost {

// The link shares the simulator with its creator, who may change its
// memory and faults between operations (and save its memory at the end).
std::unique_ptr<Link> OpenSimLink(std::shared_ptr<cnetsim::Simulator> simulator);

}  // namespace cnethost
