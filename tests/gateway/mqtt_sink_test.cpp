// Whether the MQTT sink takes a reloaded map on the session it has: only
// when nothing the session was made with changed (the broker, the client,
// the credentials, even when only the file's words changed, TLS, QoS, the
// base topic, discovery). Else it says no and changes nothing, and the
// gateway makes a new session. No broker is needed: the sink is never
// started.

#include "gateway/mqtt_sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "gateway/config_loader.h"
#include "gateway/discovery_announcer.h"
#include "mqtt_fixtures.h"

namespace {

using namespace mqtt_testing;

// A map and the parts a sink stands on.
struct Running {
    explicit Running(const std::string &text)
        : config(cnetgw::ParseConfig(text, "map.toml")),
          store(config, [](size_t, const cnetgw::TagState &) {}),
          writes(config, [](size_t, cnetgw::WriteJob) {})
    {
    }
    cnetgw::GatewayConfig config;
    cnetgw::TagStore store;
    cnetgw::WritePath writes;
};

TEST(MqttSinkReload, TakesAMapInPlaceOnlyWhenTheSessionsSettingsStay)
{
    TempDir dir;
    const std::string credentials = dir.File("mqtt.credentials", "gw\nfirst\n");
    const std::string mqtt = "[mqtt]\nport = 1\ncredentials_file = \"" + credentials + "\"\n";
    const std::string ha = "discovery = \"homeassistant\"\n";
    auto map = [](const std::string &gateway, const std::string &mqttSection, const std::string &tags) {
        const std::string name = gateway.find("name =") == std::string::npos ? "name = \"gw\"\n" : "";
        return "[gateway]\n" + name + gateway + mqttSection +
               "[[link]]\nname = \"l\"\nsim = true\nstations = [1]\n" + tags;
    };
    const std::string tag = "[[tag]]\nname = \"a\"\naddress = \"D0\"\n";
    const std::string other = "[[tag]]\nname = \"b/c/d\"\naddress = \"D1\"\nwritable = true\n";
    const struct {
        const char *what;
        std::string map;
        bool taken;
    } cases[] = {
        {"other tags", map("", mqtt + ha, other), true},
        {"other gateway timings", map("publish_every = \"5s\"\n", mqtt + ha, tag), true},
        {"another port", map("", "[mqtt]\nport = 2\ncredentials_file = \"" + credentials + "\"\n" + ha, tag), false},
        {"another client id", map("", mqtt + ha + "client_id = \"x\"\n", tag), false},
        {"another QoS", map("", mqtt + ha + "qos = 0\n", tag), false},
        {"another keep-alive", map("", mqtt + ha + "keep_alive = \"10s\"\n", tag), false},
        {"another base topic", map("base_topic = \"plant/gw\"\n", mqtt + ha, tag), false},
        {"no discovery", map("", mqtt, tag), false},
        {"another discovery prefix", map("", mqtt + ha + "discovery_prefix = \"ha\"\n", tag), false},
        {"another name under discovery", map("base_topic = \"cnet/gw\"\nname = \"gw2\"\n", mqtt + ha + "client_id = \"gw\"\n", tag),
         false},
        {"Sparkplug", map("", mqtt + "payload = \"sparkplug\"\n", tag), false},
    };
    for (const auto &c : cases) {
        Running before(map("", mqtt + ha, tag));
        cnetgw::MqttSink sink(before.config, before.store, before.writes);
        sink.Extend(std::make_shared<cnetgw::DiscoveryAnnouncer>(before.config));
        Running next(c.map);
        const cnetgw::MapChange change = cnetgw::CompareMaps(before.config, next.config);
        EXPECT_EQ(sink.TakeMap(next.config, next.store, next.writes, change), c.taken) << c.what;
    }

    // The same file with another password: a new session logs in with it.
    Running before(map("", mqtt, tag));
    cnetgw::MqttSink sink(before.config, before.store, before.writes);
    Running next(map("", mqtt, other));
    const cnetgw::MapChange change = cnetgw::CompareMaps(before.config, next.config);
    dir.File("mqtt.credentials", "gw\nsecond\n");
    EXPECT_FALSE(sink.TakeMap(next.config, next.store, next.writes, change)) << "a new password";
    std::filesystem::remove(credentials);
    EXPECT_FALSE(sink.TakeMap(next.config, next.store, next.writes, change)) << "no credentials file";
    dir.File("mqtt.credentials", "gw\nfirst\n");
    EXPECT_TRUE(sink.TakeMap(next.config, next.store, next.writes, change)) << "the same words";
}

}  // namespace
