// Names that become MQTT topics: tag names (one or more levels below the
// base), the base topic and link names (one level). A name that holds a
// wildcard, an empty level or a reserved ending would publish where no
// subscriber expects it, or collide with the gateway's own topics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cnetgw {

enum class TopicNameUse { Tag, Base, Link };

// Why `name` cannot be used so, or nothing when it can.
std::optional<std::string> TopicNameProblem(std::string_view name, TopicNameUse use);

}  // namespace cnetgw
