// One checked write on its way to a link worker: the tag, what to put in
// the PLC (words, or one bit), who asked for it, and where its result goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "gateway/tag_value.h"
#include "gateway/write_origin.h"

namespace cnetgw {

struct WriteJob {
    size_t tag = 0;
    std::vector<uint16_t> words;  // word tags
    bool bit = false;             // bit tags
    WriteOrigin origin;
    std::chrono::steady_clock::time_point queued{};  // when the link took it
    // {"result":"ok","value":<read back>} | {"result":"error",...} | {"result":"unknown",...}
    std::function<void(const Json &result)> done;
};

}  // namespace cnetgw
