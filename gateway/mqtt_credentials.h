// The broker's user name and password, from a file or the environment,
// never from the command line (other users see it) or a log.
//
//   credentials_file   first line the user name, second line the password;
//                      a file of one line holds the password alone (the user
//                      name is then [mqtt] username)
//   environment        CNET_MQTT_USERNAME and CNET_MQTT_PASSWORD, when the
//                      map names no credentials_file
#pragma once

#include <optional>
#include <string>

#include "gateway/config.h"

namespace cnetgw {

struct MqttCredentials {
    std::string username;
    std::optional<std::string> password;
};

// std::runtime_error when the file cannot be read (naming the file, never
// what is in it).
MqttCredentials LoadMqttCredentials(const MqttConfig &config);

}  // namespace cnetgw
