// How the page's write requests reach the gateway: through the one write
// path that the MQTT /set topics use, which converts the value by the tag's
// type, refuses tags not marked writable, queues the write ahead of the
// link's polls and reports how it ended. The page adds no checks of its own
// on the value; it only relays the outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cnetweb {

struct WriteOutcome {
    enum class Kind {
        Ok,       // written (and read back, when readBack is set)
        Refused,  // checked and refused before anything was sent
        Failed,   // sent, and the PLC refused it or never answered in full
        Unknown,  // a frame went out whose outcome is unknown; not re-sent
    };
    Kind kind = Kind::Failed;
    std::string message{};                  // the error, in words, when not Ok
    std::optional<nlohmann::json> readBack{};
    std::optional<std::string> plcError{};  // the PLC's error code ("1132") when it refused
};

using WriteCompletion = std::function<void(WriteOutcome)>;
// Takes the tag and the value as the page sent it (a JSON number, string or
// boolean). Calls `done` exactly once, from any thread, now or later.
using WriteFunction = std::function<void(const std::string &tag, const nlohmann::json &value, WriteCompletion done)>;

}  // namespace cnetweb
