// The PLC simulator in the same process: the default link when no PLC is
// named, and the one the library's own tests use.
#pragma once

#include <memory>

#include "host/link.h"
#include "sim/simulator.h"

namespace cnethost {

enum class SimClock {
    Real,     // answers come in real time: a delayed answer is waited for
    Virtual,  // the link keeps its own clock, which jumps to the next answer or
              // deadline: hours of delays and time-outs run in microseconds
};

// The link shares the simulator with its creator, who may change its
// memory and faults between operations (and save its memory at the end).
std::unique_ptr<Link> OpenSimLink(std::shared_ptr<cnetsim::Simulator> simulator, SimClock clock = SimClock::Real);

}  // namespace cnethost
