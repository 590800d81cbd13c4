// dlopen/dlsym. RTLD_LOCAL keeps the driver's symbols out of the global
// namespace; loading the same path twice shares one handle (the loader
// counts references), so several connections may each hold the library.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "host/dynamic_library.h"
#include "host/errors.h"

namespace cnethost {

DynamicLibrary::DynamicLibrary(const std::string &path) : path_(path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw DriverLoadError("cannot load the driver " + path + ": " + (why ? why : "unknown error"));
    }
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void *DynamicLibrary::Symbol(const char *name) const
{
    dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
        throw DriverLoadError("the driver " + path_ + " does not export " + name);
    }
    return address;
}

std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string exe(path, static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

const char *DriverFileName() { return "libcnetdrv.so"; }

}  // namespace cnethost
