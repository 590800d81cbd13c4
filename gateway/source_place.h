// Where a value sits in the map's source file, for messages about it.
#pragma once

#include <string>

namespace cnetgw {

struct SourcePlace {
    std::string file;
    int line = 0;
    int column = 0;

    bool operator==(const SourcePlace &) const = default;
};

}  // namespace cnetgw
