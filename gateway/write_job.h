// One checked write on its way to a link worker: the tag, what to put in
// the PLC (words, or one bit), and where its result goes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gateway/tag_value.h"

namespace cnetgw {

struct WriteJob {
    size_t tag = 0;
    std::vector<uint16_t> words;  // word tags
    bool bit = false;             // bit tags
    // {"result":"ok","value":<read back>} | {"result":"error",...} | {"result":"unknown",...}
    std::function<void(const Json &result)> done;
};

}  // namespace cnetgw
