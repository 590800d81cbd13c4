#include "tools/driver_lookup.h"

#include <filesystem>

#include "host/dynamic_library.h"
#include "host/errors.h"

namespace cnettool {

std::vector<std::string> DefaultDriverPlaces()
{
    const std::string dir = cnethost::ExecutableDirectory();
    const std::string name = cnethost::DriverFileName();
    if (dir.empty()) return {name};
    // The build tree keeps it beside the program; an installed bin/ finds it in ../lib.
    return {dir + "/" + name, dir + "/../lib/" + name};
}

std::shared_ptr<const cnethost::Driver> LoadDriver(const std::string &given)
{
    namespace fs = std::filesystem;
    if (given.empty()) {
        const std::vector<std::string> places = DefaultDriverPlaces();
        std::string tried;
        for (const std::string &place : places) {
            if (fs::exists(place)) return std::make_shared<cnethost::Driver>(place);
            tried += (tried.empty() ? "" : ", ") + place;
        }
        throw cnethost::DriverLoadError("cannot find the driver " + std::string(cnethost::DriverFileName()) +
                                        ": looked for " + tried + " (name one with --driver PATH)");
    }
    if (given.find('/') != std::string::npos) return std::make_shared<cnethost::Driver>(given);
    // A bare name means the file here first: the loader alone would search
    // only its own path and never the current folder.
    const std::string here = "./" + given;
    if (fs::exists(here)) return std::make_shared<cnethost::Driver>(here);
    try {
        return std::make_shared<cnethost::Driver>(given);
    } catch (const cnethost::DriverLoadError &e) {
        throw cnethost::DriverLoadError("cannot load the driver " + given + ": not in the current folder (" +
                                        fs::current_path().string() + "), and the loader's path: " + e.what());
    }
}

}  // namespace cnettool
