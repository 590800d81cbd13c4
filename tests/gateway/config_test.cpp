// The map's checks: every refusal names file, line and column, and nothing
// that would publish somewhere unexpected or poll too fast gets through.

#include <gtest/gtest.h>

#include "gateway/config_loader.h"

namespace cnetgw {
namespace {

const std::string kLink = R"([[link]]
name = "l1"
sim = true
stations = [1, 2]
)";

std::vector<std::string> ProblemsOf(const std::string &text)
{
    try {
        ParseConfig(text, "map.toml");
    } catch (const ConfigError &e) {
        return e.Problems();
    }
    return {};
}

TEST(Config, ReadsAWholeMap)
{
    const GatewayConfig c = ParseConfig(R"([gateway]
name = "cab1"
publish_every = "30s"
block_gap = 4
write_log = "logs/writes.log"
write_log_max_size = 65536
[mqtt]
host = "broker.local"
port = 8883
[[link]]
name = "l1"
tcp = "127.0.0.1:4001"
stations = [3]
timeout = "250ms"
retries = 0
[[tag]]
name = "pump/speed"
address = "D100"
type = "f32"
order = "high-first"
interval = "200ms"
deadband = 0.5
scale = 0.1
unit = "rpm"
writable = true
[[tag]]
name = "pump/run"
address = "M37"
)",
                                        "map.toml");
    EXPECT_EQ(c.name, "cab1");
    EXPECT_EQ(c.baseTopic, "cnet/cab1");
    EXPECT_EQ(c.publishEvery, std::chrono::seconds(30));
    EXPECT_EQ(c.blockGap, 4);
    ASSERT_TRUE(c.writeLog);
    EXPECT_EQ(c.writeLog->maxSize, 65536u);
    EXPECT_EQ(c.writeLog->keep, 5);
    ASSERT_TRUE(c.mqtt);
    EXPECT_EQ(c.mqtt->port, 8883);
    EXPECT_EQ(c.mqtt->clientId, "cab1");
    ASSERT_EQ(c.links.size(), 1u);
    EXPECT_EQ(c.links[0].kind, LinkKind::Tcp);
    EXPECT_EQ(c.links[0].timeout, std::chrono::milliseconds(250));
    ASSERT_EQ(c.tags.size(), 2u);
    const TagConfig &speed = c.tags[0];
    EXPECT_EQ(speed.station, 3);  // the link's only station
    EXPECT_EQ(speed.letter, 'D');
    EXPECT_EQ(speed.number, 100);
    EXPECT_EQ(speed.format.type, cnethost::ValueType::F32);
    EXPECT_EQ(speed.format.order, cnethost::WordOrder::HighFirst);
    EXPECT_EQ(speed.Words(), 2);
    EXPECT_EQ(speed.interval, std::chrono::milliseconds(200));
    EXPECT_TRUE(speed.writable);
    EXPECT_TRUE(c.tags[1].isBit);
    EXPECT_EQ(c.tags[1].interval, std::chrono::seconds(1));
    // The line's defaults: block checks on, the late limit three time-outs.
    EXPECT_TRUE(c.links[0].blockCheck);
    EXPECT_EQ(c.links[0].lateLimit, std::chrono::milliseconds(0));
    EXPECT_FALSE(speed.confirmReads);
}

TEST(Config, ALinkSetsItsLineAndItsTagsDefaultConfirmation)
{
    const GatewayConfig c = ParseConfig(kLink + R"(late_limit = "2s"
block_check = false
confirm_reads = true
[[tag]]
name = "a"
address = "D1"
station = 1
[[tag]]
name = "b"
address = "D2"
station = 1
confirm_reads = false
)",
                                        "map.toml");
    EXPECT_EQ(c.links[0].lateLimit, std::chrono::seconds(2));
    EXPECT_FALSE(c.links[0].blockCheck);
    EXPECT_TRUE(c.tags[0].confirmReads);
    EXPECT_FALSE(c.tags[1].confirmReads);
}

TEST(Config, ASerialLinkTakesParityAsAWordOrTheLetterOf8N1)
{
    for (const auto &[text, parity] : {std::pair{"even", cnethost::Parity::Even}, std::pair{"O", cnethost::Parity::Odd},
                                       std::pair{"n", cnethost::Parity::None}}) {
        const GatewayConfig c = ParseConfig("[[link]]\nname = \"l\"\nport = \"/dev/ttyS0\"\nparity = \"" +
                                                std::string(text) + "\"\n[[tag]]\nname = \"a\"\naddress = \"D1\"\n",
                                            "map.toml");
        EXPECT_EQ(c.links[0].serial.parity, parity) << text;
    }
    EXPECT_EQ(ProblemsOf("[[link]]\nname = \"l\"\nport = \"/dev/ttyS0\"\nparity = \"mark\"\n").front(),
              "map.toml:4:10: parity must be none, even or odd");
}

struct BadMap {
    const char *what;
    std::string text;
    const char *place;    // "line:column"
    const char *message;  // part of the message
};

void PrintTo(const BadMap &bad, std::ostream *out) { *out << bad.what; }

class ConfigRefuses : public testing::TestWithParam<BadMap> {};

TEST_P(ConfigRefuses, NamingFileLineAndColumn)
{
    const BadMap &bad = GetParam();
    const std::vector<std::string> problems = ProblemsOf(bad.text);
    ASSERT_FALSE(problems.empty()) << bad.what;
    std::string all;
    for (const std::string &p : problems) all += p + "\n";
    EXPECT_NE(all.find(std::string("map.toml:") + bad.place + ": "), std::string::npos) << all;
    EXPECT_NE(all.find(bad.message), std::string::npos) << all;
}

const std::string kTag = "[[tag]]\nname = \"a\"\naddress = \"D0\"\nstation = 1\n";

INSTANTIATE_TEST_SUITE_P(
    Maps, ConfigRefuses,
    testing::Values(
        BadMap{"toml syntax", kLink + "[[tag]\n", "5:7", "expected"},
        BadMap{"unknown key in a tag", kLink + kTag + "intervall = \"1s\"\n", "9:1", "unknown key 'intervall' in [[tag]]"},
        BadMap{"unknown key in a link", "[[link]]\nname = \"l\"\nsim = true\nbaudrate = 9600\n" + kTag, "4:1",
               "unknown key 'baudrate'"},
        BadMap{"unknown table", kLink + kTag + "[gatway]\n", "9:2", "unknown table or key 'gatway'"},
        BadMap{"duplicate tag name", kLink + kTag + kTag, "10:8", "duplicate tag name 'a' (first at line 5)"},
        BadMap{"beyond the area", kLink + "[[tag]]\nname = \"a\"\naddress = \"D99999\"\ntype = \"f32\"\nstation = 1\n",
               "7:11", "run past D99999"},
        BadMap{"contact beyond the area", kLink + "[[tag]]\nname = \"a\"\naddress = \"T10000\"\nstation = 1\n", "7:11",
               "T10000"},
        BadMap{"wildcard plus", kLink + "[[tag]]\nname = \"a/+/b\"\naddress = \"D0\"\nstation = 1\n", "6:8",
               "holds the MQTT wildcard '+'"},
        BadMap{"wildcard hash", kLink + "[[tag]]\nname = \"a/#\"\naddress = \"D0\"\nstation = 1\n", "6:8", "wildcard '#'"},
        BadMap{"empty level", kLink + "[[tag]]\nname = \"a//b\"\naddress = \"D0\"\nstation = 1\n", "6:8",
               "empty topic level"},
        BadMap{"the set topic of another tag", kLink + "[[tag]]\nname = \"a/set\"\naddress = \"D0\"\nstation = 1\n",
               "6:8", "ends in 'set'"},
        BadMap{"wildcard in the base", "[gateway]\nbase_topic = \"plant/#\"\n" + kLink + kTag, "2:14", "wildcard"},
        BadMap{"interval below the floor", kLink + kTag + "interval = \"10ms\"\n", "9:12",
               "'10ms' is out of range for the scan interval (50ms to 24h)"},
        // Numbers that once passed the check and then overflowed a clock.
        BadMap{"time-out of hours beyond count", kLink + "timeout = \"3000000h\"\n" + kTag, "5:11",
               "[[link]] timeout '3000000h' is out of range for the response time-out (1ms to 10m)"},
        BadMap{"interval of 2^63 - 1 ms", kLink + kTag + "interval = 9223372036854775807\n", "9:12",
               "9223372036854775807ms is out of range for the scan interval"},
        BadMap{"interval whose microseconds wrap", kLink + kTag + "interval = 18446744073710552\n", "9:12",
               "18446744073710552ms is out of range"},
        BadMap{"interval text beyond a clock", kLink + kTag + "interval = \"9223372036854775807ms\"\n", "9:12",
               "out of range for the scan interval"},
        BadMap{"publish interval beyond a double's microseconds", "[gateway]\npublish_every = \"1e300s\"\n" + kLink + kTag,
               "2:17", "'1e300s' is out of range for the publish interval"},
        BadMap{"keep-alive beyond MQTT's 16 bits", "[mqtt]\nkeep_alive = \"65536s\"\n" + kLink + kTag, "2:14",
               "out of range for the MQTT keep-alive (5s to 65535s)"},
        BadMap{"back-off of nothing", kLink + "back_off = 0\n" + kTag, "5:12", "0ms is out of range for the link back-off"},
        BadMap{"negative inter-byte time-out", kLink + "inter_byte_timeout = -1\n" + kTag, "5:22",
               "-1ms is out of range for the inter-byte time-out (0, or 1ms to 10m)"},
        BadMap{"retries beyond the table", kLink + "retries = 101\n" + kTag, "5:11",
               "101 is out of range for read retries (0 to 100)"},
        BadMap{"late limit beyond the table", kLink + "late_limit = \"11m\"\n" + kTag, "5:14",
               "out of range for the late limit (0, or 1ms to 10m)"},
        BadMap{"block check as text", kLink + "block_check = \"yes\"\n" + kTag, "5:15", "block_check"},
        BadMap{"block gap beyond a frame", "[gateway]\nblock_gap = 61\n" + kLink + kTag, "2:13", "(0 to 60 words)"},
        BadMap{"station beyond 31", kLink + "[[tag]]\nname = \"a\"\naddress = \"D0\"\nstation = 32\n", "8:11",
               "32 is out of range for the station (0 to 31)"},
        BadMap{"station not on the link", kLink + "[[tag]]\nname = \"a\"\naddress = \"D0\"\nstation = 7\n", "8:11",
               "not among the stations"},
        BadMap{"station left out on a shared line", kLink + "[[tag]]\nname = \"a\"\naddress = \"D0\"\n", "5:1",
               "lacks station"},
        BadMap{"unknown link", kLink + kTag + "link = \"l9\"\n", "9:8", "no [[link]] is named 'l9'"},
        BadMap{"unknown type", kLink + kTag + "type = \"float\"\n", "9:8", "type 'float' is not one of"},
        BadMap{"typed bit", kLink + "[[tag]]\nname = \"a\"\naddress = \"M3\"\ntype = \"u16\"\nstation = 1\n", "8:8",
               "holds type bool only"},
        BadMap{"str without length", kLink + kTag + "type = \"str\"\n", "5:1", "lacks length"},
        BadMap{"deadband on text", kLink + kTag + "type = \"str\"\nlength = 4\ndeadband = 1\n", "11:12",
               "numeric tags only"},
        BadMap{"writable H bit", kLink + "[[tag]]\nname = \"a\"\naddress = \"H3\"\nwritable = true\nstation = 1\n",
               "8:12", "H bits cannot be written"},
        BadMap{"password in the map", "[mqtt]\npassword = \"x\"\n" + kLink + kTag, "2:12", "does not belong in the map"},
        BadMap{"two kinds of link", "[[link]]\nname = \"l\"\nsim = true\ntcp = \"h:1\"\n" + kTag, "1:1",
               "exactly one of port, tcp, sim"},
        BadMap{"bad fault rule", "[[link]]\nname = \"l\"\nsim = true\nsim_faults = [\"nak:zz\"]\n" + kTag, "4:15",
               "fault rule"},
        BadMap{"bad duration", kLink + kTag + "interval = \"fast\"\n", "9:12", "interval 'fast' is not a duration"},
        BadMap{"duration of another kind", kLink + kTag + "interval = 1.5\n", "9:12", "interval must be a duration"},
        BadMap{"no tags", kLink, "1:1", "no [[tag]]"},
        BadMap{"write log rotation without a write log", "[gateway]\nwrite_log_keep = 3\n" + kLink + kTag, "1:1",
               "need write_log"},
        BadMap{"write log keeping none", "[gateway]\nwrite_log = \"w.log\"\nwrite_log_keep = 0\n" + kLink + kTag,
               "3:18", "write_log_keep"}),
    [](const testing::TestParamInfo<BadMap> &info) {
        std::string name = info.param.what;
        for (char &c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(Config, ReportsEveryNumberOutOfItsLimitsAtOnce)
{
    const auto problems = ProblemsOf("[mqtt]\nqos = 3\nreconnect_max = \"2h\"\n" + kLink + "timeout = \"11m\"\n" + kTag +
                                     "interval = \"25h\"\nlength = 0\n");
    const std::vector<std::string> expected{
        "map.toml:2:7: [mqtt] qos 3 is out of range for the QoS (0 to 2)",
        "map.toml:3:17: [mqtt] reconnect_max '2h' is out of range for the MQTT reconnect delay (100ms to 1h)",
        "map.toml:8:11: [[link]] timeout '11m' is out of range for the response time-out (1ms to 10m)",
        "map.toml:14:10: [[tag]] length 0 is out of range for the text length (1 to 120 characters)",
        "map.toml:13:12: [[tag]] interval '25h' is out of range for the scan interval (50ms to 24h)",
    };
    EXPECT_EQ(problems, expected);
}

TEST(Config, ReportsEveryProblemAtOnce)
{
    const auto problems = ProblemsOf(kLink + "[[tag]]\nname = \"a/#\"\naddress = \"X1\"\ninterval = 1\nstation = 1\n");
    EXPECT_EQ(problems.size(), 3u);
}

}  // namespace
}  // namespace cnetgw
