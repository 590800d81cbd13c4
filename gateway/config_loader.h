// Reads the tag map from a TOML file and checks all of it before anything
// is opened: unknown keys, duplicate names, addresses beyond their area,
// MQTT wildcards in names, intervals below the floor.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/config.h"

namespace cnetgw {

// Every problem found, each "FILE:LINE:COLUMN: what is wrong".
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(std::vector<std::string> problems);
    const std::vector<std::string> &Problems() const { return problems_; }

private:
    std::vector<std::string> problems_;
};

GatewayConfig LoadConfig(const std::string &file);
// The same from text already in memory; `file` names it in messages.
GatewayConfig ParseConfig(std::string_view text, const std::string &file);

}  // namespace cnetgw
