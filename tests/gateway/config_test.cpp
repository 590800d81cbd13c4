// The map's checks: every refusal names file, line and column, and nothing
// that would publish somewhere unexpected or poll too fast gets through.

#include <gtest/gtest.h>

#include "gateway/config_loader.h"
#include "gateway/map_warnings.h"

namespace cnetgw {
namespace {

const std::string kLink = R"([[link]]
name = "l1"
sim = true
stations = [1, 2]
)";

// Gives the messages of a refused map, in the order the loader lists them. An empty list means the
// map was taken, so callers that expect a refusal must look for one.
std::vector<std::string> ProblemsOf(const std::string &text)
{
    try {
        // The text comes from the string; the name only heads the messages, as in "map.toml:4:10:
        // ...".
        ParseConfig(text, "map.toml");
    } catch (const ConfigError &e) {
        return e.Problems();
    }
    return {};
}

// One map that sets many keys and leaves others out, so the checks below cover both the values
// read and the defaults filled in. It has one link with one station, which lets the tags name
// neither.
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
    // The map sets no base_topic, so it is made from the gateway's name.
    EXPECT_EQ(c.baseTopic, "cnet/cab1");
    EXPECT_EQ(c.publishEvery, std::chrono::seconds(30));
    EXPECT_EQ(c.blockGap, 4);
    ASSERT_TRUE(c.writeLog);
    EXPECT_EQ(c.writeLog->maxSize, 65536u);
    // write_log_keep is left out; 5 is the default.
    EXPECT_EQ(c.writeLog->keep, 5);
    ASSERT_TRUE(c.mqtt);
    EXPECT_EQ(c.mqtt->port, 8883);
    // No client id is given either, so the gateway's name stands in.
    EXPECT_EQ(c.mqtt->clientId, "cab1");
    ASSERT_EQ(c.links.size(), 1u);
    EXPECT_EQ(c.links[0].kind, LinkKind::Tcp);
    EXPECT_EQ(c.links[0].timeout, std::chrono::milliseconds(250));
    ASSERT_EQ(c.tags.size(), 2u);
    const TagConfig &speed = c.tags[0];
    EXPECT_EQ(speed.station, 3);  // the link's only station
    // The address is split in two: D100 gives the letter D and the number 100.
    EXPECT_EQ(speed.letter, 'D');
    EXPECT_EQ(speed.number, 100);
    EXPECT_EQ(speed.format.type, cnethost::ValueType::F32);
    EXPECT_EQ(speed.format.order, cnethost::WordOrder::HighFirst);
    // An f32 fills two 16-bit words, so this tag covers D100 and D101.
    EXPECT_EQ(speed.Words(), 2);
    EXPECT_EQ(speed.interval, std::chrono::milliseconds(200));
    EXPECT_TRUE(speed.writable);
    // The tag has no type; the area letter M alone makes it a bit.
    EXPECT_TRUE(c.tags[1].isBit);
    // The default interval, as this tag sets none.
    EXPECT_EQ(c.tags[1].interval, std::chrono::seconds(1));
    // The line's defaults: block checks on, the late limit three time-outs.
    EXPECT_TRUE(c.links[0].blockCheck);
    // Zero is what the configuration holds when late_limit is left out. It is a permitted value of
    // its own: the range in the refusal reads "0, or 1ms to 10m".
    EXPECT_EQ(c.links[0].lateLimit, std::chrono::milliseconds(0));
    // Neither the tag nor its link sets confirm_reads, so it is off.
    EXPECT_FALSE(speed.confirmReads);
}

// Covers names for numbers, and both ways to pick one bit of a word: a bit key, or a point in the
// address.
TEST(Config, ReadsEnumerationsAndBitsOfWords)
{
    const GatewayConfig c = ParseConfig(kLink + R"([[tag]]
name = "mode"
address = "D10"
station = 1
values = {0 = "stopped", 1 = "running", 2 = "fault", 10 = "café"}
writable = true
[[tag]]
name = "step"
address = "D11"
type = "i32"
station = 1
values = {-1 = "none", 70000 = "far"}
[[tag]]
name = "alarm"
address = "D20"
bit = 3
station = 1
[[tag]]
name = "limit"
address = "D21"
type = "u32"
bit = 31
station = 1
[[tag]]
name = "flag"
address = "D22.15"
station = 1
)",
                                        "map.toml");
    // TOML keys are text; the loader turns them into whole numbers. The last name holds a byte
    // sequence beyond ASCII and must come through unchanged.
    const std::map<int64_t, std::string> mode{{0, "stopped"}, {1, "running"}, {2, "fault"}, {10, "café"}};
    EXPECT_EQ(c.tags[0].values, mode);
    EXPECT_TRUE(c.tags[0].Enumerated());
    EXPECT_FALSE(c.tags[0].Boolean());
    // The range of the keys follows the tag's type: an i32 takes -1 and 70000, while a u16 (0 to
    // 65535) would refuse both.
    EXPECT_EQ(c.tags[1].values, (std::map<int64_t, std::string>{{-1, "none"}, {70000, "far"}}));
    EXPECT_EQ(c.tags[2].bit, 3);
    // Boolean() and isBit differ. A bit picked from a word has a true or false value, but isBit
    // stays false, since isBit marks an address that is itself a bit, such as M37.
    EXPECT_TRUE(c.tags[2].Boolean());
    EXPECT_FALSE(c.tags[2].isBit);
    EXPECT_EQ(c.tags[2].Words(), 1);
    // The address text joins the word and its bit, even where the map gave the bit under a key of
    // its own.
    EXPECT_EQ(c.tags[2].AddressText(), "D20.3");
    // The highest bit a u32 has. The tag still covers both words, D21 and D22, not just the one
    // that holds the bit.
    EXPECT_EQ(c.tags[3].bit, 31);
    EXPECT_EQ(c.tags[3].Words(), 2);
    // "D22.15" ends up in the same fields as address D22 with bit = 15: number 22, bit 15.
    EXPECT_EQ(c.tags[4].bit, 15);
    EXPECT_EQ(c.tags[4].number, 22);
    EXPECT_EQ(c.tags[4].AddressText(), "D22.15");
}

// Line settings stay with the link, while confirm_reads is handed down to its tags as a default
// that each may override.
TEST(Config, ALinkSetsItsLineAndItsTagsDefaultConfirmation)
{
    // The three keys follow kLink directly, ahead of the first [[tag]], so TOML counts them as
    // part of the link.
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
    // Tag a says nothing and takes the link's true; tag b's own false wins over it.
    EXPECT_TRUE(c.tags[0].confirmReads);
    EXPECT_FALSE(c.tags[1].confirmReads);
}

TEST(Config, ASerialLinkTakesParityAsAWordOrTheLetterOf8N1)
{
    // A whole word and single letters in either case, so the reading of parity does not hang on
    // capitals.
    for (const auto &[text, parity] : {std::pair{"even", cnethost::Parity::Even}, std::pair{"O", cnethost::Parity::Odd},
                                       std::pair{"n", cnethost::Parity::None}}) {
        // Neither the link nor the tag names a station, and the map is still taken: a station is
        // demanded only where the line has several to choose from.
        const GatewayConfig c = ParseConfig("[[link]]\nname = \"l\"\nport = \"/dev/ttyS0\"\nparity = \"" +
                                                std::string(text) + "\"\n[[tag]]\nname = \"a\"\naddress = \"D1\"\n",
                                            "map.toml");
        EXPECT_EQ(c.links[0].serial.parity, parity) << text;
    }
    // The column is that of the value, not of the key: "parity = " is nine characters long, so the
    // opening quote stands at column 10.
    EXPECT_EQ(ProblemsOf("[[link]]\nname = \"l\"\nport = \"/dev/ttyS0\"\nparity = \"mark\"\n").front(),
              "map.toml:4:10: parity must be none, even or odd");
}

// One refused map and where the loader must point. Further problems in the same map do no harm,
// because the test looks for this one among them all.
struct BadMap {
    // Heads the failure output and also becomes the test's name, so it must be unique in the list.
    const char *what;
    std::string text;
    const char *place;    // "line:column"
    const char *message;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadMap.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const BadMap &bad, std::ostream *out) { *out << bad.what; }

class ConfigRefuses : public testing::TestWithParam<BadMap> {};

TEST_P(ConfigRefuses, NamingFileLineAndColumn)
{
    const BadMap &bad = GetParam();
    const std::vector<std::string> problems = ProblemsOf(bad.text);
    // Stops here when the map was taken; the searches below would only fail again with nothing to
    // show.
    ASSERT_FALSE(problems.empty()) << bad.what;
    std::string all;
    for (const std::string &p : problems) all += p + "\n";
    // The colon and blank after the place keep it exact: without them a place of "9:1" would also
    // be found in "9:12".
    EXPECT_NE(all.find(std::string("map.toml:") + bad.place + ": "), std::string::npos) << all;
    EXPECT_NE(all.find(bad.message), std::string::npos) << all;
}

const std::string kTag = "[[tag]]\nname = \"a\"\naddress = \"D0\"\nstation = 1\n";

// A lacking key is reported at the head of its table (5:1), a wrong value where the value starts,
// a wrong key of values at the key itself. The huge intervals check that limits are tested before
// units are converted. 18446744073710552 ms times 1000 is 1000384 more than 2^64, so in 64 bits it
// would wrap to 1000384 microseconds, about one second, well within 50ms to 24h. In "one number
// twice", 1 and 01 are different keys to TOML but the same number here.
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
        BadMap{"values on a float", kLink + kTag + "type = \"f32\"\nvalues = {0 = \"off\"}\n", "10:10",
               "values name the numbers of an integer word tag (u16 i16 u32 i32 i64 bcd16 bcd32), not of type f32"},
        BadMap{"values on hex", kLink + kTag + "type = \"hex\"\nvalues = {0 = \"off\"}\n", "10:10", "not of type hex"},
        BadMap{"values on a bit", kLink + "[[tag]]\nname = \"a\"\naddress = \"M3\"\nstation = 1\nvalues = {0 = \"off\"}\n",
               "9:10", "not of a bit"},
        BadMap{"values as a list", kLink + kTag + "values = [\"off\", \"on\"]\n", "9:10", "values must be a table of names"},
        BadMap{"values holding none", kLink + kTag + "values = {}\n", "9:10", "values holds no name"},
        BadMap{"a key that is no number", kLink + kTag + "values = {0 = \"off\", on = \"on\"}\n", "9:22",
               "values: 'on' is not a whole number"},
        BadMap{"a key beyond u16", kLink + kTag + "values = {65536 = \"x\"}\n", "9:11",
               "values: 65536 is no value of u16 (0 to 65535)"},
        BadMap{"a negative key of u16", kLink + kTag + "values = {-1 = \"x\"}\n", "9:11", "-1 is no value of u16"},
        BadMap{"a key beyond bcd16", kLink + kTag + "type = \"bcd16\"\nvalues = {10000 = \"x\"}\n", "10:11",
               "10000 is no value of bcd16 (0 to 9999)"},
        BadMap{"an empty name", kLink + kTag + "values = {0 = \"\"}\n", "9:15", "the name of 0 is empty"},
        BadMap{"a name that is no text", kLink + kTag + "values = {0 = 1}\n", "9:15", "the name of 0 must be a string"},
        BadMap{"one name twice", kLink + kTag + "values = {0 = \"on\", 1 = \"on\"}\n", "9:25",
               "the name 'on' is given to two numbers"},
        BadMap{"one number twice", kLink + kTag + "values = {1 = \"a\", 01 = \"b\"}\n", "9:11", "1 is named twice"},
        BadMap{"values scaled", kLink + kTag + "values = {0 = \"off\"}\nscale = 2\n", "10:9",
               "scale applies to numeric tags only"},
        BadMap{"values with a unit", kLink + kTag + "values = {0 = \"off\"}\nunit = \"rpm\"\n", "10:8",
               "unit does not apply to a tag with values"},
        BadMap{"values with a device class", kLink + kTag + "values = {0 = \"off\"}\ndevice_class = \"power\"\n",
               "10:16", "device_class does not apply"},
        BadMap{"bit of a bit", kLink + "[[tag]]\nname = \"a\"\naddress = \"M3\"\nstation = 1\nbit = 2\n", "9:7",
               "bit picks a bit of a word; M3 names a bit already"},
        BadMap{"bit of a float", kLink + kTag + "type = \"f32\"\nbit = 2\n", "10:7",
               "bit applies to tags of type u16 i16 hex u32 i32 i64, not f32"},
        BadMap{"bit of bcd", kLink + kTag + "type = \"bcd16\"\nbit = 2\n", "10:7", "not bcd16"},
        BadMap{"bit 16 of a word", kLink + kTag + "bit = 16\n", "9:7", "bit is a whole number from 0 to 15 for a u16 tag"},
        BadMap{"bit 32 of a u32", kLink + kTag + "type = \"u32\"\nbit = 32\n", "10:7", "from 0 to 31 for a u32 tag"},
        BadMap{"negative bit", kLink + kTag + "bit = -1\n", "9:7", "from 0 to 15"},
        BadMap{"bit 16 in the address", kLink + "[[tag]]\nname = \"a\"\naddress = \"D0.16\"\n", "7:11",
               "bit is a whole number from 0 to 15 for a u16 tag"},
        BadMap{"a point and no bit", kLink + "[[tag]]\nname = \"a\"\naddress = \"D0.x\"\n", "7:11", "from 0 to 15"},
        BadMap{"a bit of a bit in the address", kLink + "[[tag]]\nname = \"a\"\naddress = \"M3.1\"\n", "7:11",
               "M3 names a bit already"},
        BadMap{"the bit twice", kLink + "[[tag]]\nname = \"a\"\naddress = \"D0.1\"\nbit = 1\n", "8:7",
               "bit is given in the address already"},
        BadMap{"bit as text", kLink + kTag + "bit = \"3\"\n", "9:7", "from 0 to 15"},
        BadMap{"bit with values", kLink + kTag + "bit = 3\nvalues = {0 = \"off\"}\n", "10:10",
               "values and bit do not go together"},
        BadMap{"bit scaled", kLink + kTag + "bit = 3\nscale = 2\n", "10:9", "scale applies to numeric tags only"},
        BadMap{"bit with a unit", kLink + kTag + "bit = 3\nunit = \"V\"\n", "10:8", "unit does not apply to a bit of a word"},
        BadMap{"values with a state class", kLink + kTag + "values = {0 = \"off\"}\nstate_class = \"total\"\n", "10:15",
               "state_class is for read-only number tags"},
        BadMap{"writable bit of a word", kLink + kTag + "bit = 3\nwritable = true\n", "10:12",
               "D0.3 cannot be writable: the PLC writes single bits only into bit areas"},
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
        // GoogleTest takes only letters, digits and underscores in a test name, and no name twice.
        // Two cases must therefore still differ after the swap: "a-b" and "a b" would both become
        // a_b.
        std::string name = info.param.what;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // may hold.
        for (char &c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Two writable tags on one word are taken (a u32 and the u16 of its high
// half can be meant) but warned about: a write to one changes the other.
TEST(Config, WarnsAboutWritableTagsThatShareWords)
{
    auto tag = [](const char *name, const char *address, const char *extra) {
        return std::string("[[tag]]\nname = \"") + name + "\"\naddress = \"" + address + "\"\nstation = 1\n" + extra;
    };
    const char *w = "writable = true\n";
    // The lists also fix the order. In the case of the str, length 6 fills three words, D10 to
    // D12. Its warnings go by address, D11 before D12, although the map lists the tag on D12
    // first, and the tag that starts lower is named first in each.
    const struct {
        const char *what;
        std::string tags;
        // Empty when the pair must pass without a warning.
        std::vector<std::string> warnings;
    } cases[] = {
        {"a u32 over a u16", tag("a", "D100", "type = \"u32\"\nwritable = true\n") + tag("b", "D101", w),
         {"tags 'a' (line 5) and 'b' (line 11) are both writable and share the word D101 of station 1: a write to "
          "one changes the other"}},
        {"one bit twice", tag("a", "M37", w) + tag("b", "M37", w),
         {"tags 'a' (line 5) and 'b' (line 10) are both writable and share the bit M37 of station 1: a write to one "
          "changes the other"}},
        {"a str over two words, in any order",
         tag("b", "D12", w) + tag("a", "D10", "type = \"str\"\nlength = 6\nwritable = true\n") + tag("c", "D11", w),
         {"tags 'a' (line 10) and 'c' (line 17) are both writable and share the word D11 of station 1: a write to "
          "one changes the other",
          "tags 'a' (line 10) and 'b' (line 5) are both writable and share the word D12 of station 1: a write to one "
          "changes the other"}},
        {"one of the two read-only", tag("a", "D100", "type = \"u32\"\nwritable = true\n") + tag("b", "D101", ""), {}},
        {"neighbours", tag("a", "D100", "type = \"u32\"\nwritable = true\n") + tag("b", "D102", w), {}},
        {"one word twice", tag("a", "D100", w) + tag("b", "D100", w),
         {"tags 'a' (line 5) and 'b' (line 10) are both writable and share the word D100 of station 1: a write to "
          "one changes the other"}},
        {"two areas", tag("a", "D100", w) + tag("b", "R100", w), {}},
        {"bits of one word", tag("a", "M32", w) + tag("b", "M33", w), {}},
    };
    for (const auto &c : cases) {
        // Whole lists are compared, so a warning too many fails as much as one missing. A map the
        // loader refused would throw here: sharing words is a matter for a warning, never a
        // refusal.
        EXPECT_EQ(SharedWritableWords(ParseConfig(kLink + c.tags, "map.toml")), c.warnings) << c.what;
    }
    std::string other = tag("a", "D100", w) + tag("b", "D100", w);
    // Searching from the end finds the station of tag b, so only that tag moves to station 2,
    // which kLink also has. 11 is the length of the text replaced.
    other.replace(other.rfind("station = 1"), 11, "station = 2");
    EXPECT_TRUE(SharedWritableWords(ParseConfig(kLink + other, "map.toml")).empty()) << "one word of two stations";
}

// Limits of three tables are broken in one map, and one run must report them all with their exact
// wording.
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
    // Three faults in one tag: a wildcard in the name, an area X that is not known, and an
    // interval of 1, which without a unit means 1 ms and lies below the floor of 50 ms. The
    // station is valid and adds nothing.
    const auto problems = ProblemsOf(kLink + "[[tag]]\nname = \"a/#\"\naddress = \"X1\"\ninterval = 1\nstation = 1\n");
    // An exact count: no fault may hide another, and none may be reported twice or bring on a
    // further message.
    EXPECT_EQ(problems.size(), 3u);
}

}  // namespace
}  // namespace cnetgw
