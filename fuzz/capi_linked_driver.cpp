// The C API's driver in its fuzz target: the driver's core linked into the
// program, in place of libcnetdrv found beside libcnet (a shared library
// does not link under the fuzzing sanitizers).

#include <memory>

#include "capi/driver_location.h"
#include "cnetdrv.h"

namespace cnetc {

std::shared_ptr<const cnethost::Driver> SharedDriver()
{
    static const auto driver = std::make_shared<const cnethost::Driver>(&DllFun);
    return driver;
}

}  // namespace cnetc
