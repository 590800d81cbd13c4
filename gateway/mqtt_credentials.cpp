/*
 * Starts from the map's user name and lets one other source override it: a credentials file when
 * one is named, otherwise the environment.
 */
#include "gateway/mqtt_credentials.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace cnetgw {
namespace {

// getline drops the \n but leaves the \r of a CRLF file; spaces stay, as they may belong to a
// password.
std::string Trimmed(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

MqttCredentials LoadMqttCredentials(const MqttConfig &config)
{
    MqttCredentials c{config.username, std::nullopt};
    if (!config.credentialsFile.empty()) {
        std::ifstream in(config.credentialsFile);
        if (!in) throw std::runtime_error("cannot read credentials_file " + config.credentialsFile);
        std::string first, second;
        std::getline(in, first);
        const bool two = static_cast<bool>(std::getline(in, second));
        if (two && !Trimmed(second).empty()) {
            c.username = Trimmed(first);
            c.password = Trimmed(second);
        } else {
            c.password = Trimmed(first);
        }
        if (c.username.empty()) {
            throw std::runtime_error("credentials_file " + config.credentialsFile +
                                     " holds a password but no user name is given");
        }
        return c;
    }
    // An empty user name leaves the map's in place, while an empty password counts as one,
    // distinct from nullopt.
    if (const char *user = std::getenv("CNET_MQTT_USERNAME"); user && *user) c.username = user;
    if (const char *password = std::getenv("CNET_MQTT_PASSWORD"); password) c.password = password;
    return c;
}

}  // namespace cnetgw
