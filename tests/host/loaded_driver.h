// The driver library the host tests load, once per test program.
#pragma once

#include <memory>

#include "host/driver.h"

namespace hosttest {

inline std::shared_ptr<const cnethost::Driver> LoadedDriver()
{
    static const auto driver = std::make_shared<const cnethost::Driver>(CNETDRV_PATH);
    return driver;
}

}  // namespace hosttest
