// Sparkplug B and Home Assistant discovery below the broker: the map's new
// [mqtt] keys, tag values through Sparkplug metrics and back (the way a
// DCMD reaches the write path), and the discovery component of each kind
// of tag. The messages on a real broker, decoded by npm's decoders, are
// tests/sparkplug's.

#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "gateway/config_loader.h"
#include "gateway/discovery_announcer.h"
#include "gateway/discovery_configs.h"
#include "gateway/json_text.h"
#include "gateway/sparkplug_metrics.h"

namespace cnetgw {
namespace {

const std::string kLine = R"(
[[link]]
name = "l1"
sim = true
stations = [1, 2]
[[tag]]
name = "x"
station = 1
address = "D0"
)";

// Returns what ParseConfig complains of, or an empty list when it accepts the text, so a caller
// has to check the size before indexing. Only ConfigError is caught; another exception goes
// through and fails the test.
std::vector<std::string> ProblemsOf(const std::string &text)
{
    try {
        ParseConfig(text, "map.toml");
    } catch (const ConfigError &e) {
        return e.Problems();
    }
    return {};
}

// The first map leaves out node_id, servers and store_path to show where their values then come
// from; the second gives servers and store_path; the third turns on discovery with the payload key
// left out, which must not select Sparkplug.
TEST(SparkplugConfig, ReadsThePayloadAndDiscoveryKeys)
{
    const GatewayConfig sp = ParseConfig("[gateway]\nname = \"cab\"\n[mqtt]\npayload = \"sparkplug\"\n"
                                         "group_id = \"plant\"\n" + kLine, "map.toml");
    EXPECT_TRUE(sp.mqtt->sparkplug);
    EXPECT_EQ(sp.mqtt->groupId, "plant");
    EXPECT_EQ(sp.mqtt->nodeId, "cab");  // the gateway's name
    ASSERT_EQ(sp.mqtt->servers.size(), 1u);  // host and port
    EXPECT_EQ(sp.mqtt->storePath, "map.sparkplug.db");  // beside the map
    const GatewayConfig two = ParseConfig("[mqtt]\npayload = \"sparkplug\"\nport = 1884\nservers = [\"a\", \"b:1885\"]\n"
                                          "primary_host_id = \"scada\"\nstore_path = \"q/s.db\"\n" + kLine,
                                          "plant/map.toml");
    ASSERT_EQ(two.mqtt->servers.size(), 2u);
    // "a" has no port of its own and takes the section's port, 1884, while "b:1885" keeps the one
    // it names.
    EXPECT_EQ(two.mqtt->servers[0].host, "a");
    EXPECT_EQ(two.mqtt->servers[0].port, 1884);
    EXPECT_EQ(two.mqtt->servers[1].port, 1885);
    EXPECT_EQ(two.mqtt->primaryHostId, "scada");
    // A relative store_path is taken from the map's directory, not from the working directory:
    // "plant/map.toml" and "q/s.db" give "plant/q/s.db".
    EXPECT_EQ(two.mqtt->storePath, "plant/q/s.db");
    const GatewayConfig ha = ParseConfig("[mqtt]\ndiscovery = \"homeassistant\"\ndiscovery_prefix = \"ha\"\n" + kLine,
                                         "map.toml");
    EXPECT_TRUE(ha.mqtt->homeAssistant);
    EXPECT_FALSE(ha.mqtt->sparkplug);
    EXPECT_EQ(ha.mqtt->discoveryPrefix, "ha");
}

// Each problem must point at the value at fault, not at its key. In payload = "xml" the key and "
// = " fill ten columns, so the value is at 11; in the servers list the second entry, "b:x", is at
// 19. Where Sparkplug keys stand without the payload, the position is that of the [mqtt] header,
// 2:1.
TEST(SparkplugConfig, RefusesNamingLineAndColumn)
{
    const std::pair<std::string, std::string> cases[] = {
        {"payload = \"xml\"", "map.toml:3:11: [mqtt] payload is \"json\" or \"sparkplug\""},
        {"payload = \"sparkplug\"\nnode_id = \"a/b\"", "map.toml:4:11: [mqtt] node_id 'a/b' must be one topic level"},
        {"payload = \"sparkplug\"\ngroup_id = \"#\"", "map.toml:4:12: [mqtt] group_id '#' must be one topic level"},
        {"discovery = \"openhab\"", "map.toml:3:13: [mqtt] discovery is \"homeassistant\""},
        {"discovery_prefix = \"ha/+\"", "map.toml:3:20: [mqtt] discovery_prefix"},
        {"payload = \"sparkplug\"\ndiscovery = \"homeassistant\"", "map.toml:4:13: [mqtt] discovery needs payload"},
        {"payload = \"sparkplug\"\nprimary_host_id = \"a/b\"", "map.toml:4:19: [mqtt] primary_host_id 'a/b' must be"},
        {"payload = \"sparkplug\"\nservers = [\"a:1\", \"b:x\"]", "map.toml:4:19: [mqtt] servers: each is"},
        {"payload = \"sparkplug\"\nservers = []", "map.toml:4:11: [mqtt] servers is empty"},
        {"payload = \"sparkplug\"\nhost = \"a\"\nservers = [\"b\"]", "map.toml:4:8: [mqtt] host and servers"},
        {"primary_host_id = \"scada\"", "map.toml:2:1: [mqtt] servers, primary_host_id and store_* need payload"},
    };
    for (const auto &[keys, problem] : cases) {
        const auto problems = ProblemsOf("[gateway]\n[mqtt]\n" + keys + "\n" + kLine);
        // Exactly one problem is wanted, so a fault that sets off a second complaint fails too.
        // The ASSERT also guards the index below, since an accepted map gives an empty list.
        ASSERT_EQ(problems.size(), 1u) << keys;
        // Only the beginning is compared, so the rest of a message can be reworded without
        // touching the table.
        EXPECT_EQ(problems[0].substr(0, problem.size()), problem) << keys;
    }
}

// Builds a tag without going through ParseConfig, so none of the map's checks apply to it. With
// bit set, the tag stands for a single bit and its word type no longer decides the metric or
// component: U16 with bit is expected as Boolean.
TagConfig Tag(cnethost::ValueType type, double scale = 1, bool bit = false)
{
    TagConfig t;
    t.name = "t";
    t.format.type = type;
    t.scale = scale;
    t.isBit = bit;
    t.length = 8;
    return t;
}

// What a host reads out of a metric is what the tag holds; the same
// metric in a DCMD asks the write path for that value again.
TEST(SparkplugMetrics, ValuesRoundTripThroughTheirDatatype)
{
    using cnethost::ValueType;
    // Mostly the limits of each type, where a wrong width or sign would show. A scale changes the
    // datatype: an I16 scaled by 0.1 holds -3.5, which no integer metric can carry, so it goes as
    // Double. The lowest Int32 is written as -2147483647 - 1 because 2147483648 does not fit an
    // int.
    const struct {
        TagConfig tag;
        spb::DataType type;
        Json value;
    } cases[] = {
        {Tag(ValueType::U16), spb::UInt16, 65535},
        {Tag(ValueType::I16), spb::Int16, -32768},
        {Tag(ValueType::I32), spb::Int32, -2147483647 - 1},
        {Tag(ValueType::U32), spb::UInt32, 4294967295u},
        {Tag(ValueType::I64), spb::Int64, INT64_MIN},
        {Tag(ValueType::F32), spb::Float, 0.5},
        {Tag(ValueType::F64), spb::Double, -1e300},
        {Tag(ValueType::Bcd32), spb::UInt32, 99999999},
        {Tag(ValueType::Hex), spb::UInt16, 0xBEEF},
        {Tag(ValueType::I16, 0.1), spb::Double, -3.5},
        {Tag(ValueType::Str), spb::String, "PUMP-1"},
        {Tag(ValueType::U16, 1, true), spb::Boolean, true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(SparkplugType(c.tag), c.type) << c.value;
        spb::Payload::Metric m;
        m.set_datatype(c.type);
        SetMetricValue(m, c.type, c.value);
        // Unknown is passed as the fallback type, so the value can only be read back through the
        // datatype set on the metric itself.
        EXPECT_EQ(MetricValue(m, spb::Unknown), c.value) << spb::DataType_Name(c.type);
    }
}

// Hex tags are published as text, but their metric is a UInt16, so SetMetricValue has to turn
// "0x1A2B" back into the number 6699.
TEST(SparkplugMetrics, AHexTagsPublishedTextGoesOutAsItsNumber)
{
    const TagConfig hex = Tag(cnethost::ValueType::Hex);
    const Json published = DecodeTagWords(hex, std::vector<uint16_t>{0x1A2B}).value;  // "0x1A2B"
    spb::Payload::Metric m;
    SetMetricValue(m, SparkplugType(hex), published);
    EXPECT_EQ(m.int_value(), 0x1A2Bu);
    // Values that are no number at all, given to an integer and to a floating type. Just the
    // absence of an exception is checked, not what the metric then holds.
    for (const Json &odd : {Json("pump"), Json::array({1}), Json::object()}) {
        spb::Payload::Metric other;
        EXPECT_NO_THROW(SetMetricValue(other, spb::UInt16, odd)) << odd;  // never an exception
        EXPECT_NO_THROW(SetMetricValue(other, spb::Double, odd)) << odd;
    }
}

// Covers the values that have no ordinary number behind them. Reading one back gives nullopt,
// which must stay distinct from a value such as 0 that could be written.
TEST(SparkplugMetrics, NullAndNonFiniteValues)
{
    spb::Payload::Metric bad;
    // A default Json is null; it becomes the metric's is_null flag and does not turn into 0.
    SetMetricValue(bad, spb::Float, Json());
    EXPECT_TRUE(bad.is_null());
    EXPECT_EQ(MetricValue(bad, spb::Float), std::nullopt);
    spb::Payload::Metric nan;
    SetMetricValue(nan, spb::Float, "NaN");  // how the JSON topics carry it
    EXPECT_TRUE(std::isnan(nan.float_value()));
    EXPECT_EQ(MetricValue(nan, spb::Float), std::nullopt);  // not a value to write
    spb::Payload::Metric untyped;  // a DCMD without datatype: the tag's
    // The cast gives 4294967291, the 32-bit two's complement of -5. With no datatype in the
    // metric, the Int16 passed as second argument decides that it is read as signed.
    untyped.set_int_value(static_cast<uint32_t>(-5));
    EXPECT_EQ(MetricValue(untyped, spb::Int16), Json(-5));
    EXPECT_EQ(MetricValue(untyped, spb::Boolean), std::nullopt);  // no boolean in it
}

// The component follows from both type and writability: the same bit tag is a binary_sensor when
// read-only and a switch when writable. The cases go to TagDiscovery directly and are not among
// config.tags, which holds just kLine's x.
TEST(Discovery, ComponentByTypeAndWritability)
{
    using cnethost::ValueType;
    GatewayConfig config = ParseConfig("[gateway]\nname = \"cab 7\"\n[mqtt]\ndiscovery = \"homeassistant\"\n" + kLine,
                                       "map.toml");
    const struct {
        TagConfig tag;
        bool writable;
        const char *component;
    } cases[] = {
        {Tag(ValueType::U16), false, "sensor"},       {Tag(ValueType::F32), true, "number"},
        {Tag(ValueType::U16, 1, true), false, "binary_sensor"}, {Tag(ValueType::U16, 1, true), true, "switch"},
        {Tag(ValueType::Str), false, "sensor"},       {Tag(ValueType::Str), true, "text"},
        {Tag(ValueType::Hex), false, "sensor"},       {Tag(ValueType::Hex), true, "text"},
    };
    // Taken by value because the table is const and the loop sets the tag's name and writable
    // flag.
    for (auto c : cases) {
        c.tag.writable = c.writable;
        // The name holds a slash and a space. In the discovery topic both become underscores,
        // giving the one level hall_pump_2, because a slash would add a level and the topic would
        // no longer match DiscoveryWildcard. The state topic keeps the name as it is, slash and
        // space included.
        c.tag.name = "hall/pump 2";
        const DiscoveryConfig d = TagDiscovery(config, c.tag);
        EXPECT_EQ(d.component, c.component);
        EXPECT_EQ(d.topic, std::string("homeassistant/") + c.component + "/cab_7/hall_pump_2/config");
        EXPECT_EQ(d.payload["state_topic"], "cnet/cab 7/hall/pump 2");
        EXPECT_EQ(d.payload.contains("command_topic"), c.writable);
        // Text shows as it is: no state class, which asks for numbers.
        const bool numeric = !c.tag.isBit && c.tag.format.type != ValueType::Str && c.tag.format.type != ValueType::Hex;
        EXPECT_EQ(d.payload.contains("state_class"), numeric && !c.writable) << c.component;
        EXPECT_EQ(d.payload["device"]["via_device"], "cnet_cab_7");
    }
    // The two plus signs stand for the component and the tag, so this one filter covers every
    // topic checked above, such as homeassistant/number/cab_7/hall_pump_2/config.
    EXPECT_EQ(DiscoveryWildcard(config), "homeassistant/+/cab_7/+/config");
    EXPECT_EQ(DiscoveryStatusTopic(config), "homeassistant/status");
}

// An enumeration is a Home Assistant enum sensor (a select when writable)
// and a Sparkplug String metric of its names; a bit of a word a binary
// sensor and a Boolean metric.
TEST(Discovery, EnumerationsAndBitsOfWords)
{
    GatewayConfig config = ParseConfig("[mqtt]\ndiscovery = \"homeassistant\"\n" + kLine, "map.toml");
    TagConfig mode = Tag(cnethost::ValueType::U16);
    // The names are given for 2, 0 and 1, while the options are expected by rising value: stopped,
    // running, fault.
    mode.values = {{2, "fault"}, {0, "stopped"}, {1, "running"}};
    const Json options = Json::array({"stopped", "running", "fault"});
    const DiscoveryConfig sensor = TagDiscovery(config, mode);
    EXPECT_EQ(sensor.component, "sensor");
    EXPECT_EQ(sensor.payload["device_class"], "enum");
    EXPECT_EQ(sensor.payload["options"], options);
    EXPECT_FALSE(sensor.payload.contains("state_class"));  // an enum sensor has none
    // The word is a U16, yet the names decide the datatype, since it is a name that the metric
    // carries.
    EXPECT_EQ(SparkplugType(mode), spb::String);
    mode.writable = true;
    const DiscoveryConfig select = TagDiscovery(config, mode);
    EXPECT_EQ(select.component, "select");
    EXPECT_EQ(select.payload["options"], options);
    EXPECT_FALSE(select.payload.contains("device_class"));
    // The value passes through unchanged: Home Assistant accepts a select's state only if it is
    // one of the options.
    EXPECT_EQ(select.payload["value_template"], "{{ value_json.value }}");

    TagConfig alarm = Tag(cnethost::ValueType::U16);
    // Here the tag is a word of which bit 3 is taken, unlike a tag with isBit set, which is a bit
    // by its address. Both must end as binary_sensor and Boolean.
    alarm.bit = 3;
    const DiscoveryConfig bit = TagDiscovery(config, alarm);
    EXPECT_EQ(bit.component, "binary_sensor");
    // The JSON value is a boolean, while an MQTT binary sensor by default expects the texts ON and
    // OFF, so the template translates.
    EXPECT_EQ(bit.payload["value_template"], "{{ 'ON' if value_json.value else 'OFF' }}");
    EXPECT_EQ(SparkplugType(alarm), spb::Boolean);
}

// Bounds and steps as the shortest text that reads back.
TEST(Discovery, NumbersAsTheShortestTextThatReadsBack)
{
    // The products can carry binary rounding error, and the second argument says how many decimals
    // count: 65535 * 0.01 + 0.3 with two decimals must read 655.65. With no decimals the number
    // stays a floating one, hence the ".0" in 4294967295.0.
    const struct {
        double value;
        int decimals;
        const char *text;
    } cases[] = {
        {32767 * 0.1, 1, "3276.7"}, {-32768 * 0.1, 1, "-3276.8"}, {65535 * 0.01 + 0.3, 2, "655.65"},
        {0.1, 1, "0.1"},            {4294967295.0, 0, "4294967295.0"}, {-2147483648.0 * 0.001, 3, "-2147483.648"},
    };
    // dump() would put quotes around a string, so equality also shows that the result is a JSON
    // number.
    for (const auto &c : cases) EXPECT_EQ(DecimalNumber(c.value, c.decimals).dump(), c.text) << c.value;
}

TEST(Discovery, TheMapsDeviceStateAndEntityClassesWhereTheComponentTakesThem)
{
    // The three keys follow kLine directly and so belong to tag x, a read-only number, which is
    // what state_class requires.
    GatewayConfig config = ParseConfig("[mqtt]\ndiscovery = \"homeassistant\"\n" + kLine +
                                           "device_class = \"energy\"\nstate_class = \"total_increasing\"\n"
                                           "entity_category = \"diagnostic\"\n",
                                       "map.toml");
    const Json p = TagDiscovery(config, config.tags.at(0)).payload;
    EXPECT_EQ(p["device_class"], "energy");
    EXPECT_EQ(p["state_class"], "total_increasing");
    EXPECT_EQ(p["entity_category"], "diagnostic");
    const std::pair<std::string, std::string> refused[] = {
        {"state_class = \"sum\"", "map.toml:11:15: [[tag]] state_class is \"measurement\""},
        {"entity_category = \"main\"", "map.toml:11:19: [[tag]] entity_category is"},
        {"device_class = \"Temp C\"", "map.toml:11:16: [[tag]] device_class is a Home Assistant"},
        {"state_class = \"total\"\nwritable = true", "map.toml:11:15: [[tag]] state_class is for read-only number"},
        {"state_class = \"total\"\ntype = \"hex\"", "map.toml:11:15: [[tag]] state_class is for read-only number"},
    };
    for (const auto &[keys, problem] : refused) {
        const auto problems = ProblemsOf("[gateway]\n" + kLine + keys + "\n");
        ASSERT_EQ(problems.size(), 1u) << keys;
        EXPECT_EQ(problems[0].substr(0, problem.size()), problem) << keys;
    }
}

// A reloaded map on a kept session: only the configs that are new or read
// otherwise go out (a new tag, a new link's entities, a tag with another
// unit, one now writable under its new component), the ones the map
// dropped are cleared, and nothing goes for a tag that stayed as it was.
// The broker's echo of a new config is not taken for a leftover; a
// leftover the broker still holds is.
TEST(Discovery, AReloadSendsOnlyTheConfigsThatChangedAndClearsTheDropped)
{
    const std::string head = "[gateway]\nname = \"cab\"\n[mqtt]\ndiscovery = \"homeassistant\"\n"
                             "[[link]]\nname = \"l1\"\nsim = true\nstations = [1]\n";
    auto tag = [](const std::string &name, const std::string &link, const std::string &extra = "") {
        return "[[tag]]\nname = \"" + name + "\"\nlink = \"" + link + "\"\nstation = 1\naddress = \"D0\"\n" + extra;
    };
    // Between the two maps, same is untouched, power changes its unit, gone is dropped, speed
    // becomes writable, and new arrives on a second link, l2.
    const GatewayConfig before = ParseConfig(
        head + tag("same", "l1") + tag("power", "l1", "unit = \"kW\"\n") + tag("gone", "l1") + tag("speed", "l1"),
        "map.toml");
    const GatewayConfig after = ParseConfig(head + "[[link]]\nname = \"l2\"\nsim = true\nstations = [1]\n" +
                                                tag("same", "l1") + tag("power", "l1", "unit = \"W\"\n") +
                                                tag("speed", "l1", "writable = true\n") + tag("new", "l2"),
                                            "map.toml");
    // Keeps the payload by topic. The publish callback fails the test if a topic comes twice or a
    // message is not retained; an empty retained payload is how MQTT removes the retained message
    // of a topic.
    std::map<std::string, std::string> sent;
    const MqttExtension::Publish publish = [&](const std::string &topic, const std::string &payload, bool retain) {
        EXPECT_TRUE(retain) << topic;
        EXPECT_TRUE(sent.emplace(topic, payload).second) << "sent twice: " << topic;
    };
    DiscoveryAnnouncer announcer(before);
    // Takes only answers whether the new map can go on in the present session; it is asked before
    // TakeMap, and a refusal ends the test here.
    ASSERT_TRUE(announcer.Takes(after));
    announcer.TakeMap(after, publish);

    // speed appears twice in what is expected: as writable it moves from sensor to number, so its
    // old sensor topic is cleared and a new number config is sent. power keeps its topic and is
    // simply overwritten.
    std::map<std::string, std::string> expected = {
        {"homeassistant/sensor/cab/gone/config", ""},
        {"homeassistant/sensor/cab/speed/config", ""},
    };
    for (const char *name : {"power", "speed", "new"}) {
        auto t = std::find_if(after.tags.begin(), after.tags.end(), [&](const TagConfig &c) { return c.name == name; });
        const DiscoveryConfig d = TagDiscovery(after, *t);
        expected[d.topic] = JsonText(d.payload);
    }
    // Index 1 is l2. The entities of l1 are left out, so the comparison below fails if they are
    // sent again.
    for (const DiscoveryConfig &d : LinkDiscovery(after, after.links.at(1))) expected[d.topic] = JsonText(d.payload);
    EXPECT_EQ(sent, expected);

    sent.clear();
    const std::string speed = "homeassistant/number/cab/speed/config";
    // The arguments imitate the broker handing back a retained message. The payload equals the
    // config just sent, so the announcer claims the message but publishes nothing.
    EXPECT_TRUE(announcer.Message(speed, expected[speed], true, publish));
    EXPECT_TRUE(sent.empty()) << "a new config's echo was cleared";
    // gone is no longer in the map, so any non-empty config still retained there is answered with
    // an empty one.
    EXPECT_TRUE(announcer.Message("homeassistant/sensor/cab/gone/config", "{}", true, publish));
    EXPECT_EQ(sent, (std::map<std::string, std::string>{{"homeassistant/sensor/cab/gone/config", ""}}));

    // What the session is subscribed to cannot move under it.
    EXPECT_FALSE(announcer.Takes(ParseConfig("[mqtt]\ndiscovery = \"homeassistant\"\ndiscovery_prefix = \"ha\"\n"
                                             "[gateway]\nname = \"cab\"\n" + kLine, "map.toml")));
    // The gateway's name is a level of the discovery topics, so a new name would need another
    // wildcard subscription.
    EXPECT_FALSE(announcer.Takes(ParseConfig("[gateway]\nname = \"cab 2\"\n[mqtt]\ndiscovery = \"homeassistant\"\n" + kLine,
                                             "map.toml")));
    // Name and prefix would fit here, but the map no longer asks for discovery, and that too is
    // refused.
    EXPECT_FALSE(announcer.Takes(ParseConfig("[gateway]\nname = \"cab\"\n[mqtt]\n" + kLine, "map.toml")));
}

}  // namespace
}  // namespace cnetgw
