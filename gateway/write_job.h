// One checked write on its way to a link worker: the tag, what to put in
// the PLC (words, or one bit), who asked for it, and where its result goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "gateway/tag_value.h"
#include "gateway/write_origin.h"

namespace cnethost {
class Client;
}

namespace cnetgw {

struct WriteJob {
    size_t tag = 0;
    std::vector<uint16_t> words;  // word tags
    bool bit = false;             // bit tags
    WriteOrigin origin;
    std::chrono::steady_clock::time_point queued{};  // when the link took it
    // Set: an operation of its own on the link's client (a Modbus range read
    // or write of PLC words no tag names), run in place of a tag write; its
    // result goes to `done` as a write's does. `taskWrites`: it writes, so
    // a frame sent and not answered leaves the outcome unknown.
    std::function<Json(cnethost::Client &client)> task;
    bool taskWrites = false;
    // {"result":"ok","value":<read back>} | {"result":"error",...} | {"result":"unknown",...}
    std::function<void(const Json &result)> done;
};

}  // namespace cnetgw
