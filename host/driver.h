// The driver loaded at run time, and the records a connection binds to it.
//
// DllFun's callback takes no user argument: it finds the records to bind
// through a thread_local pointer that Driver::Call sets for the length of
// the call. The driver's own slots are thread_local too, so connections on
// different threads call the same loaded driver at the same time safely.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cnetdrv.h"
#include "host/dynamic_library.h"

namespace cnethost {

// A reply is at most CNET_MAX_REPLY_BYTES long; the extra bytes leave room
// for a block check after ETX, which the reply framing also understands.
inline constexpr size_t kReceiveBufferBytes = CNET_MAX_REPLY_BYTES + 3;

// Everything one connection hands to the driver: the request record, the
// block record and both buffers. Large (about 13 KB): keep it on the heap.
struct DriverRecords {
    DriverRequest request{};
    BlockRecord block{};
    std::array<uint8_t, CNET_MAX_SEND_BYTES> send{};
    std::array<uint8_t, kReceiveBufferBytes> receive{};
};

class Driver {
public:
    // Loads the library at `path` and looks up DllFun; DriverLoadError if
    // either fails.
    explicit Driver(const std::string &path);
    // A driver linked into the program itself (fuzz targets): its DllFun.
    explicit Driver(DllFunFn dllFun);

    // libcnetdrv.so (cnetdrv.dll) in the directory of the running program,
    // or else in its ../lib or .. (an installed or build-tree bin/).
    static std::string DefaultPath();

    // One DllFun call with `records` bound to the slots; DllFun's result.
    int32_t Call(DriverRecords &records) const;

    // The file loaded; "" for a driver linked in.
    const std::string &Path() const;

private:
    std::unique_ptr<DynamicLibrary> library_;
    DllFunFn dllFun_;
};

}  // namespace cnethost
