// Which driver library `cnet` loads: --driver as given, or the default
// found beside the program. A failed lookup names every place it tried.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"

namespace cnettool {

// Where the default driver may be, in the order they are tried.
std::vector<std::string> DefaultDriverPlaces();

// `given` empty: the first default place that holds the driver. A path
// with a slash: that file. A bare name: that file in the current folder,
// else the dynamic loader's search. DriverLoadError otherwise.
std::shared_ptr<const cnethost::Driver> LoadDriver(const std::string &given);

}  // namespace cnettool
