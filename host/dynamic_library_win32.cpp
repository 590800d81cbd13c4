// LoadLibraryA/GetProcAddress, for hosts built on Windows.

#include <windows.h>

#include "host/dynamic_library.h"
#include "host/errors.h"

namespace cnethost {

DynamicLibrary::DynamicLibrary(const std::string &path) : path_(path)
{
    handle_ = reinterpret_cast<void *>(LoadLibraryA(path.c_str()));
    if (handle_ == nullptr) {
        throw DriverLoadError("cannot load the driver " + path + ": error " + std::to_string(GetLastError()));
    }
}

// A constructor that threw has no destructor run, so handle_ is a loaded module here. Addresses
// got from Symbol() must not be used once the module is unloaded.
DynamicLibrary::~DynamicLibrary() { FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void *DynamicLibrary::Symbol(const char *name) const
{
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
    if (address == nullptr) throw DriverLoadError("the driver " + path_ + " does not export " + name);
    return reinterpret_cast<void *>(address);
}

std::string ExecutableDirectory()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut off and the buffer size returned, so a length of MAX_PATH
    // counts as a failure instead of giving a wrong directory.
    if (length == 0 || length == MAX_PATH) return {};
    const std::string exe(path, length);
    // Windows paths may use either separator, so the last of both kinds ends the directory.
    const size_t slash = exe.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

const char *DriverFileName() { return "cnetdrv.dll"; }

}  // namespace cnethost
