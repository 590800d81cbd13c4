// --trace: each frame on standard error, one line each, control bytes
// spelled out:  12:34:56.789 -> <ENQ>01RSB08%DW001000A<EOT>
#pragma once

#include <ostream>

#include "host/trace.h"

namespace cnettool {

cnethost::TraceHook TracePrinter(std::ostream &err);

}  // namespace cnettool
