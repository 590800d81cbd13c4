// The driver libcnet loads: found once per path and shared by every
// connection that uses it.
#pragma once

#include <memory>

#include "host/driver.h"

namespace cnetc {

// CNET_DRIVER when set; else libcnetdrv.so.1 in libcnet's own directory
// (an installed lib/, or the build tree); else the loader's search path.
// DriverLoadError naming every place tried.
std::shared_ptr<const cnethost::Driver> SharedDriver();

}  // namespace cnetc
