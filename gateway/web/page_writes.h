// How the page's write requests reach the gateway: through the one write
// path that the MQTT /set topics use, which converts the value by the tag's
// type, refuses tags not marked writable and values that do not fit,
// queues the write ahead of the link's polls and reports how it ended. The
// page adds no checks of its own on the value; it relays the result, the
// same JSON that BASE/TAG/set/result carries:
//   {"result":"ok","value":<read back>}
//   {"result":"error","error":"...","code":<the PLC's error code, when it refused>}
//   {"result":"unknown","error":"..."}   a frame went out whose outcome is unknown
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace cnetweb {

using WriteCompletion = std::function<void(const nlohmann::json &result)>;
// Who asked, for the write log: the signed-in user (empty without users)
// and the client's address.
struct WriteAsker {
    std::string user;
    std::string address;
};
// Takes the tag and the value as the page sent it (a JSON number, string or
// boolean). Calls `done` exactly once, from any thread, now or later.
using WriteFunction = std::function<void(const std::string &tag, const nlohmann::json &value,
                                         const WriteAsker &asker, WriteCompletion done)>;

}  // namespace cnetweb
