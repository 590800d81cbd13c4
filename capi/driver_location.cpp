// libcnet is loaded by programs anywhere on the disk, so the driver is
// looked for beside libcnet itself (found with dladdr), not beside the
// program as the cnet tool does.

#include "capi/driver_location.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cnet.h"
#include "host/errors.h"

namespace cnetc {
namespace {

constexpr const char *kDriverSoname = "libcnetdrv.so.1";

std::string OwnDirectory()
{
    Dl_info info{};
    // The address of a function in this library tells dladdr which loaded object to describe. It
    // returns 0 on failure, and the empty result makes Candidates() skip the directory search.
    if (dladdr(reinterpret_cast<void *>(&cnet_version), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::filesystem::path self(info.dli_fname);
    return self.has_parent_path() ? self.parent_path().string() : std::string();
}

std::vector<std::string> Candidates()
{
    // A chosen driver is the only candidate: if it fails to load, nothing else is tried. An empty
    // variable counts as unset.
    if (const char *chosen = std::getenv("CNET_DRIVER"); chosen != nullptr && *chosen != '\0') return {chosen};
    std::vector<std::string> candidates;
    const std::string dir = OwnDirectory();
    if (!dir.empty()) {
        for (const char *name : {kDriverSoname, "libcnetdrv.so"}) {
            const std::string path = dir + "/" + name;
            // Absent files are left out, so they add nothing to the failure text. With only the
            // unversioned file present, the list is that path followed by the bare soname.
            if (std::filesystem::exists(path)) candidates.push_back(path);
        }
    }
    candidates.push_back(kDriverSoname);  // a bare name: the loader's search path
    return candidates;
}

std::shared_ptr<const cnethost::Driver> Load(const std::vector<std::string> &candidates)
{
    std::string failures;
    for (const std::string &path : candidates) {
        try {
            // The first candidate that loads wins; only DriverLoadError moves on to the next, and
            // other exceptions leave at once.
            return std::make_shared<const cnethost::Driver>(path);
        } catch (const cnethost::DriverLoadError &e) {
            failures += failures.empty() ? "" : "; ";
            failures += e.what();
        }
    }
    throw cnethost::DriverLoadError(failures + " (set CNET_DRIVER to the driver's path)");
}

}  // namespace

std::shared_ptr<const cnethost::Driver> SharedDriver()
{
    static std::mutex mutex;
    // Keyed by the whole candidate list, so changing CNET_DRIVER between opens selects another
    // entry. Weak pointers let a driver go once its last user has closed.
    static std::map<std::vector<std::string>, std::weak_ptr<const cnethost::Driver>> loaded;
    const std::vector<std::string> candidates = Candidates();
    // Held through Load(), so two threads opening at the same time share one driver instead of
    // loading it twice.
    const std::lock_guard<std::mutex> lock(mutex);
    // If Load() throws, the entry stays empty and the next open tries again.
    std::weak_ptr<const cnethost::Driver> &slot = loaded[candidates];
    if (std::shared_ptr<const cnethost::Driver> driver = slot.lock()) return driver;
    std::shared_ptr<const cnethost::Driver> driver = Load(candidates);
    slot = driver;
    return driver;
}

}  // namespace cnetc
