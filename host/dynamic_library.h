// A shared library loaded at run time, and the symbols looked up in it.
// One small interface, with one implementation per platform: dlopen/dlsym
// on POSIX (dynamic_library_posix.cpp), LoadLibrary/GetProcAddress on
// Windows (dynamic_library_win32.cpp).
#pragma once

#include <memory>
#include <string>

namespace cnethost {

class DynamicLibrary {
public:
    // Throws DriverLoadError with the loader's message when the file cannot
    // be loaded.
    explicit DynamicLibrary(const std::string &path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;

    // The address of an exported symbol; DriverLoadError when it is missing.
    void *Symbol(const char *name) const;

    const std::string &Path() const { return path_; }

private:
    std::string path_;
    void *handle_ = nullptr;
};

// The directory holding the running executable ("" when it cannot be told),
// so that a tool finds the driver built beside it.
std::string ExecutableDirectory();

// The file name the driver has on this platform: libcnetdrv.so, cnetdrv.dll.
const char *DriverFileName();

}  // namespace cnethost
