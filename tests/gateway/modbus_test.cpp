// The Modbus server's parts without sockets: the [modbus] keys and their
// refusals, the register layout, word orders, and requests answered over a
// tag store with a backend that records what would be written.

#include <gtest/gtest.h>

#include "gateway/config_loader.h"
#include "gateway/modbus_allow.h"
#include "gateway/modbus_framing.h"
#include "gateway/modbus_requests.h"
#include "gateway/modbus_words.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace cnetgw {
namespace {

// Drives the Modbus code from configuration text to reply bytes: maps are parsed, tags get
// register places, words are reordered, and request frames are answered from a tag store. This map
// is shared by the layout test and the request fixture, so the register addresses in their tables
// depend on its tag order, types and named places; adding or moving a tag here can shift them. In
// the fixture a request goes through Ask to ModbusRequests, which reads the store or calls the
// recording backend. That backend answers before it returns, which lets the tests look at the
// reply and the recorded writes at once.
const std::string kMap = R"([modbus]
writes = true
[[link]]
name = "l1"
sim = true
stations = [1, 2]
unit_ids = {2 = 7}
[[tag]]
name = "count"
station = 1
address = "D100"
type = "u32"
[[tag]]
name = "force"
station = 1
address = "D102"
type = "f32"
modbus = "ir:100"
modbus_word_order = "ABCD"
[[tag]]
name = "setpoint"
station = 1
address = "D10"
type = "i16"
scale = 0.1
writable = true
[[tag]]
name = "limit"
station = 1
address = "D11"
type = "i32"
writable = true
[[tag]]
name = "code"
station = 1
address = "D20"
type = "bcd16"
writable = true
[[tag]]
name = "fixed"
station = 1
address = "D30"
modbus = "hr:0"
[[tag]]
name = "run"
station = 1
address = "M0"
[[tag]]
name = "lamp"
station = 1
address = "M5"
writable = true
[[tag]]
name = "other"
station = 2
address = "D0"
writable = true
)";

// An empty result means the text parsed. Only ConfigError is caught, so an exception of another
// type escapes and fails the test.
std::vector<std::string> ProblemsOf(const std::string &text)
{
    try {
        ParseConfig(text, "map.toml");
    } catch (const ConfigError &e) {
        return e.Problems();
    }
    return {};
}

TEST(ModbusConfig, RefusesWithLineAndColumn)
{
    const std::string link = "[[link]]\nname = \"l1\"\nsim = true\nstations = [1, 2]\n";
    const std::string tag = "[[tag]]\nname = \"t\"\nstation = 1\naddress = \"D0\"\n";
    const struct {
        // `problem` is a part of the wanted message, with its position where that matters. Several
        // cases sit right on an edge: a u32 at hr:65535 would need register 65536 as well, and a
        // range of 10 from hr:0 ends at hr:9, the very place the last case's tag asks for.
        std::string text, problem;
    } cases[] = {
        {"[modbus]\nlisten = \"nowhere\"\n" + link + tag, "map.toml:2:10: [modbus] listen must be HOST:PORT"},
        {"[modbus]\nlisten = \"1.2.3.4:70000\"\n" + link + tag, "map.toml:2:10: [modbus] listen must be"},
        {"[modbus]\nallow = [\"10.0.0.0/33\"]\n" + link + tag, "map.toml:2:10: [modbus] allow holds address blocks"},
        {"[modbus]\nwrite = true\n" + link + tag, "map.toml:2:1: unknown key 'write' in [modbus]"},
        {"[modbus]\nmax_connections = 0\n" + link + tag, "map.toml:2:19: [modbus] max_connections 0 is out of range"},
        {"[modbus]\nrequest_timeout = \"1h\"\n" + link + tag, "map.toml:2:19: [modbus] request_timeout "},
        {"[modbus]\n" + link + tag + "modbus = \"hr:65536\"\n", "map.toml:10:10: modbus must be \"hr:N\""},
        {"[modbus]\n" + link + tag + "modbus = \"coil:1\"\n", "map.toml:10:10: a word tag goes in holding or input"},
        {"[modbus]\n" + link + tag + "type = \"u32\"\nmodbus = \"hr:65535\"\n", "passes register 65535"},
        {"[modbus]\n" + link + tag + "modbus_word_order = \"CDAB\"\n", "map.toml:10:21: modbus_word_order applies"},
        {"[modbus]\n" + link + tag + "type = \"f32\"\nmodbus_word_order = \"ACBD\"\n", "must be \"ABCD\", \"CDAB\""},
        {"[modbus]\n" + link + "unit_ids = {3 = 4}\n" + tag, "map.toml:6:17: unit_ids: '3' is not a station"},
        {"[modbus]\n" + link + "unit_ids = {2 = 1}\n" + tag, "map.toml:2:1: unit id 1 of station 2 is also"},
        {"[modbus]\n" + link + tag + "modbus = \"ir:5\"\n[[tag]]\nname = \"u\"\naddress = \"D1\"\nstation = 1\nmodbus = \"ir:5\"\n",
         "map.toml:15:10: ir:5 of unit 1 is taken by tag 't'"},
        {link + tag + "modbus = \"ir:5\"\n", "map.toml:9:10: modbus places need a [modbus] table"},
        {"[modbus]\n[[modbus.range]]\nunit = 9\nhr = 0\nplc = \"D0\"\ncount = 10\n" + link + tag,
         "map.toml:3:8: [[modbus.range]] unit 9 is no station's unit id"},
        {"[modbus]\n[[modbus.range]]\nhr = 65530\nplc = \"D0\"\ncount = 10\n" + link + tag,
         "[[modbus.range]] passes holding register 65535"},
        {"[modbus]\n[[modbus.range]]\nunit = 256\nhr = 0\nplc = \"D0\"\ncount = 10\n" + link + tag,
         "map.toml:3:8: [[modbus.range]] unit 256 is out of range for a Modbus unit id (0 to 255)"},
        {"[modbus]\n[[modbus.range]]\nhr = 0\nplc = \"D0\"\ncount = 0\n" + link + tag,
         "map.toml:5:9: [[modbus.range]] count 0 is out of range for a Modbus range (1 to 65536 registers)"},
        {"[modbus]\n[[modbus.range]]\nhr = 0\nplc = \"D0\"\ncount = 10\nmax_age = true\n" + link + tag,
         "map.toml:6:11: [[modbus.range]] max_age must be a duration"},
        {"[modbus]\n[[modbus.range]]\nhr = 0\nplc = \"M0\"\ncount = 10\n" + link + tag,
         "map.toml:4:7: [[modbus.range]] plc names a word address"},
        {"[modbus]\n[[modbus.range]]\nhr = 0\nplc = \"D99995\"\ncount = 10\n" + link + tag, "map.toml:4:7: [[modbus.range]] plc: "},
        {"[modbus]\n[[modbus.range]]\nhr = 0\nplc = \"D0\"\ncount = 10\n" + link + tag + "modbus = \"hr:9\"\n",
         "hr:9 of unit 1 is taken by a [[modbus.range]] (line 2)"},
    };
    for (const auto &c : cases) {
        const auto problems = ProblemsOf(c.text);
        // Has to stop the test here, since the failure message below reads problems.front(), which
        // an empty list does not have.
        ASSERT_FALSE(problems.empty()) << c.text;
        bool found = false;
        // One matching problem is enough, so a text may give rise to further problems without
        // failing its case.
        for (const auto &p : problems) found = found || p.find(c.problem) != std::string::npos;
        EXPECT_TRUE(found) << "wanted: " << c.problem << "\ngot: " << problems.front();
    }
}

// Named places are set aside first: "fixed" holds hr:0 although it comes late in the map, so
// setpoint gets hr:1. The i32 limit then takes hr:2 and hr:3, which puts code at hr:4. The tag
// "other" belongs to another unit, with its own numbering, and so can have hr:0 too.
TEST(ModbusLayout, PlacesTagsByKindInMapOrderAroundNamedPlaces)
{
    const GatewayConfig config = ParseConfig(kMap, "map.toml");
    const ModbusLayout layout(config);
    const struct {
        std::string tag, place;
    } cases[] = {
        {"count", "ir:0"},    {"force", "ir:100"}, {"setpoint", "hr:1"}, {"limit", "hr:2"}, {"code", "hr:4"},
        {"fixed", "hr:0"},    {"run", "di:0"},     {"lamp", "coil:0"},   {"other", "hr:0"},
    };
    for (const auto &c : cases) {
        // Each name in the table must be a tag of kMap, because the search ends only at a match.
        size_t t = 0;
        while (config.tags[t].name != c.tag) ++t;
        const ModbusPlace p = layout.PlaceOf(t);
        EXPECT_EQ(std::string(ModbusAreaName(p.area)) + ":" + std::to_string(p.address), c.place) << c.tag;
    }
    // unit_ids = {2 = 7} moves station 2 to unit 7 instead of adding a second id, so unit 2 must
    // find nothing.
    ASSERT_NE(layout.Unit(7), nullptr);
    EXPECT_EQ(layout.Unit(7)->station, 2);
    EXPECT_EQ(layout.Unit(2), nullptr);
}

TEST(ModbusWords, SixtyFourBitValuesKeepTheirFourWordsInOrder)
{
    TagConfig tag;
    tag.format.type = cnethost::ValueType::F64;
    // The four words and eight bytes are all different, so a wrong exchange of words or bytes
    // shows up. ABCD puts the highest word first; BADC also swaps the bytes in each word, making
    // 0x1122 into 0x2211; DCBA swaps the bytes but starts with the lowest word, 0x7788 as 0x8877.
    const std::vector<uint16_t> plc = {0x7788, 0x5566, 0x3344, 0x1122};  // low word first: 0x1122334455667788
    const struct {
        ModbusWordOrder order;
        std::vector<uint16_t> registers;
    } cases[] = {
        {ModbusWordOrder::ABCD, {0x1122, 0x3344, 0x5566, 0x7788}},
        {ModbusWordOrder::CDAB, {0x7788, 0x5566, 0x3344, 0x1122}},
        {ModbusWordOrder::BADC, {0x2211, 0x4433, 0x6655, 0x8877}},
        {ModbusWordOrder::DCBA, {0x8877, 0x6655, 0x4433, 0x2211}},
    };
    for (const auto &c : cases) {
        tag.modbus.order = c.order;
        EXPECT_EQ(RegistersFromTagWords(tag, plc), c.registers) << static_cast<int>(c.order);
        // The way back must give exactly the PLC's words, or a client that writes what it has just
        // read would change the value.
        EXPECT_EQ(TagWordsFromRegisters(tag, c.registers), plc) << static_cast<int>(c.order);
    }
    tag.format.byteSwap = true;  // the PLC's bytes swapped: ABCD swaps them back
    tag.modbus.order = ModbusWordOrder::ABCD;
    // Traced: 0x4433 and 0x2211 become 0x3344 and 0x1122 once their bytes are swapped, and with
    // the highest word first the two zero words lead. The order is set again above because the
    // loop left it at DCBA.
    EXPECT_EQ(RegistersFromTagWords(tag, std::vector<uint16_t>{0x4433, 0x2211, 0x0000, 0x0000}),
              (std::vector<uint16_t>{0x0000, 0x0000, 0x1122, 0x3344}));
}

TEST(ModbusWords, EveryOrderOfAnF32AndBack)
{
    TagConfig tag;
    tag.format.type = cnethost::ValueType::F32;
    // 1.234f is 0x3F9DF3B6; the PLC keeps the low word first.
    const std::vector<uint16_t> plc = {0xF3B6, 0x3F9D};
    // The same register order needs different work depending on how the PLC stores the value: CDAB
    // leaves low-first words alone but exchanges high-first ones, and ABCD does the reverse. The
    // `Tag` order passes the PLC's words through as they are.
    const struct {
        ModbusWordOrder order;
        cnethost::WordOrder plcOrder;
        std::vector<uint16_t> plcWords, registers;
    } cases[] = {
        {ModbusWordOrder::Tag, cnethost::WordOrder::LowFirst, plc, {0xF3B6, 0x3F9D}},
        {ModbusWordOrder::ABCD, cnethost::WordOrder::LowFirst, plc, {0x3F9D, 0xF3B6}},
        {ModbusWordOrder::CDAB, cnethost::WordOrder::LowFirst, plc, {0xF3B6, 0x3F9D}},
        {ModbusWordOrder::BADC, cnethost::WordOrder::LowFirst, plc, {0x9D3F, 0xB6F3}},
        {ModbusWordOrder::DCBA, cnethost::WordOrder::LowFirst, plc, {0xB6F3, 0x9D3F}},
        {ModbusWordOrder::ABCD, cnethost::WordOrder::HighFirst, {0x3F9D, 0xF3B6}, {0x3F9D, 0xF3B6}},
        {ModbusWordOrder::CDAB, cnethost::WordOrder::HighFirst, {0x3F9D, 0xF3B6}, {0xF3B6, 0x3F9D}},
    };
    for (const auto &c : cases) {
        tag.modbus.order = c.order;
        // The one tag object is reused, so both orders are set for each case; otherwise the PLC
        // order of an earlier case would carry over.
        tag.format.order = c.plcOrder;
        EXPECT_EQ(RegistersFromTagWords(tag, c.plcWords), c.registers) << static_cast<int>(c.order);
        EXPECT_EQ(TagWordsFromRegisters(tag, c.registers), c.plcWords) << static_cast<int>(c.order);
    }
}

TEST(ModbusAllow, MatchesBlocksAndMappedAddresses)
{
    // The three entries cover an IPv4 block, a single address without a prefix length, which
    // matches itself alone, and an IPv6 block. The results are dereferenced directly, so each text
    // must be one that parses.
    const std::vector<AddressBlock> allow = {*ParseAddressBlock("10.0.0.0/8"), *ParseAddressBlock("192.168.1.7"),
                                             *ParseAddressBlock("fd00::/8")};
    // Builds a peer address as a socket call would return it. The family must be set with the
    // address, because it tells which layout the storage has; the port stays zero.
    auto v4 = [](const char *text) {
        sockaddr_storage s{};
        s.ss_family = AF_INET;
        inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in &>(s).sin_addr);
        return s;
    };
    auto v6 = [](const char *text) {
        sockaddr_storage s{};
        s.ss_family = AF_INET6;
        inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6 &>(s).sin6_addr);
        return s;
    };
    EXPECT_TRUE(AddressAllowed(allow, v4("10.200.3.4")));
    EXPECT_FALSE(AddressAllowed(allow, v4("11.0.0.1")));
    EXPECT_TRUE(AddressAllowed(allow, v4("192.168.1.7")));
    EXPECT_FALSE(AddressAllowed(allow, v4("192.168.1.8")));
    EXPECT_TRUE(AddressAllowed(allow, v6("::ffff:10.1.2.3")));
    EXPECT_TRUE(AddressAllowed(allow, v6("fd12::1")));
    EXPECT_FALSE(AddressAllowed(allow, v6("fe80::1")));
    EXPECT_EQ(AddressText(v6("::ffff:10.1.2.3")), "10.1.2.3");
    // Cutting kMap at its first [[link]] drops its own [modbus] table, leaving one without keys.
    // With no `allow` given, the two loopback addresses are let in and others are not.
    const GatewayConfig loopback = ParseConfig("[modbus]\n" + kMap.substr(kMap.find("[[link]]")), "map.toml");
    EXPECT_TRUE(AddressAllowed(loopback.modbus->allow, v4("127.0.0.1")));
    EXPECT_TRUE(AddressAllowed(loopback.modbus->allow, v6("::1")));
    EXPECT_FALSE(AddressAllowed(loopback.modbus->allow, v4("10.0.0.1")));
}

TEST(ModbusFramer, CutsRequestsAndRefusesOtherProtocols)
{
    ModbusFramer framer;
    std::deque<std::vector<uint8_t>> requests;
    // Two requests of 12 bytes each. The length field says 6, counting the unit id and the five
    // bytes after it, and the six bytes up to and including that field come on top.
    const std::vector<uint8_t> two = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1, 0, 2, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    // The split falls inside the first request, so nothing is complete yet and the framer must
    // keep the 10 bytes. The second call brings the other 2 together with the whole second
    // request, and both come out of it.
    ASSERT_TRUE(framer.Feed(std::span(two).first(10), requests));
    EXPECT_TRUE(framer.Partial());
    ASSERT_TRUE(framer.Feed(std::span(two).subspan(10), requests));
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_FALSE(framer.Partial());
    EXPECT_FALSE(framer.Feed(std::vector<uint8_t>{0, 1, 0, 1, 0, 6, 1}, requests));      // protocol id 1
    // Bytes 1, 0 in the length field make 256, above the 254 that a unit id and the largest PDU
    // can fill. A new framer is used so that the refusal on the line before cannot be the cause.
    EXPECT_FALSE(ModbusFramer().Feed(std::vector<uint8_t>{0, 1, 0, 0, 1, 0, 1}, requests));  // length 256
}

// Records the writes; each one's result is the next of `results` (ok when none).
class RecordingBackend : public ModbusBackend {
public:
    // Records the write first and then calls `done` before returning. The Ask helper relies on
    // this: its callback refers to local variables that are gone once it returns.
    void WriteWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &, Done done) override
    {
        written.push_back({tag, words});
        done(Next());
    }
    void WriteBit(size_t tag, bool bit, const WriteOrigin &, Done done) override
    {
        // A bit is stored as one word, 0 or 1, so bit and word writes share one list and keep
        // their common order.
        written.push_back({tag, {static_cast<uint16_t>(bit)}});
        done(Next());
    }
    void ReadRange(size_t, int32_t, int32_t, std::function<void(RangeWords)> done) override
    {
        // Gives no words and a failure code. The maps used with this backend declare no
        // [[modbus.range]].
        done({{}, modbus_exception::kTargetFailed});
    }
    // Takes a result from the queue like the other writes but adds nothing to `written`.
    void WriteRange(size_t, int32_t, std::vector<uint16_t>, const WriteOrigin &, Done done) override { done(Next()); }
    void Refused(const std::string &what, const WriteOrigin &, const std::string &) override { refused.push_back(what); }

    // Each call uses up one queued result, in order. The front is copied before the erase, which
    // would leave a reference to it dangling.
    Json Next()
    {
        if (results.empty()) return {{"result", "ok"}};
        Json r = results.front();
        results.erase(results.begin());
        return r;
    }

    // Pairs of tag index and raw words, in the order of the calls.
    std::vector<std::pair<size_t, std::vector<uint16_t>>> written;
    std::vector<Json> results;
    std::vector<std::string> refused;
};

// A new fixture is made for each test, so one test may switch off `writes` or `serveStale` in
// config_ without touching the others.
class ModbusRequestsTest : public testing::Test {
protected:
    ModbusRequestsTest() : config_(ParseConfig(kMap, "map.toml")), layout_(config_), store_(config_, {})
    {
        const auto now = std::chrono::steady_clock::now();
        // Stores a good reading from raw PLC words, decoded by the tag's kind; for a bit tag only
        // the first word counts, and nonzero means on.
        auto put = [&](const std::string &name, std::vector<uint16_t> words) {
            const size_t t = Index(name);
            const TagConfig &tag = config_.tags[t];
            store_.Reading(t, tag.isBit ? DecodeTagBit(words[0] != 0) : DecodeTagWords(tag, words), {}, now);
        };
        put("count", {0x0002, 0x0001});
        put("force", {0xF3B6, 0x3F9D});
        put("setpoint", {125});
        put("limit", {0x5678, 0x1234});
        put("code", {0x0042});
        put("run", {1});
        put("lamp", {0});
        // "fixed" is left with a failed read and "other" gets no reading at all. The read tests
        // need both: each must be answered with exception 0x0B instead of a made-up value.
        store_.Failed(Index("fixed"), "no reply", {});
    }

    size_t Index(const std::string &name) const
    {
        for (size_t i = 0; i < config_.tags.size(); ++i) {
            if (config_.tags[i].name == name) return i;
        }
        // Throws so that a misspelt name fails the test instead of standing for some tag.
        throw std::invalid_argument(name);
    }

    // The reply's PDU (after checking its MBAP header) to `pdu` sent to `unit`.
    std::vector<uint8_t> Ask(std::vector<uint8_t> pdu, uint8_t unit = 1)
    {
        // Transaction id 0x1234, protocol id 0, then the length, which counts the unit id as well:
        // a PDU of 5 bytes gives 6. Only its low byte is filled in, so the PDU must stay below 255
        // bytes.
        std::vector<uint8_t> adu = {0x12, 0x34, 0, 0, 0, static_cast<uint8_t>(pdu.size() + 1), unit};
        adu.insert(adu.end(), pdu.begin(), pdu.end());
        std::vector<uint8_t> reply;
        int replies = 0;
        ModbusRequests(config_, layout_, store_, backend_).Handle(adu, {"modbus", "", "127.0.0.1"},
                                                                  [&](std::vector<uint8_t> r) {
                                                                      reply = std::move(r);
                                                                      ++replies;
                                                                  });
        // Catches a request left unanswered as well as one answered twice, which the reply bytes
        // alone would not show.
        EXPECT_EQ(replies, 1);
        // Seven header bytes and a function code are the least a reply can have; anything shorter
        // returns empty, so the indexing below stays within the reply.
        if (reply.size() < 8) return {};
        EXPECT_EQ(reply[0], 0x12);
        EXPECT_EQ(reply[1], 0x34);
        EXPECT_EQ(reply[6], unit);
        // The reply's length field must count what follows its first six bytes, or a client would
        // cut the stream in the wrong place.
        EXPECT_EQ(size_t{reply[4]} << 8 | reply[5], reply.size() - 6);
        return {reply.begin() + 7, reply.end()};
    }

    // Must stay declared before layout_ and store_: members are initialised in declaration order,
    // and both are built from this one.
    GatewayConfig config_;
    ModbusLayout layout_;
    TagStore store_;
    RecordingBackend backend_;
};

TEST_F(ModbusRequestsTest, ReadsAndRefusals)
{
    // An exception reply is the function code with 0x80 added and one code byte, so function 3
    // answers 0x83. Reading hr:1 to hr:5 succeeds with 0 for hr:5, which has no tag, while hr:50
    // and hr:51 hold no tag at all and are refused with 0x02. One bad tag fails the whole request:
    // hr:0 and hr:1 give 0x0B although setpoint is good.
    const struct {
        std::vector<uint8_t> request, reply;
        uint8_t unit = 1;
    } cases[] = {
        {{4, 0, 0, 0, 2}, {4, 4, 0x00, 0x02, 0x00, 0x01}},                // u32 as the PLC keeps it
        {{4, 0, 100, 0, 2}, {4, 4, 0x3F, 0x9D, 0xF3, 0xB6}},              // f32 as ABCD
        {{4, 0, 101, 0, 1}, {4, 2, 0xF3, 0xB6}},                          // part of a tag, read
        {{3, 0, 1, 0, 1}, {3, 2, 0, 125}},                                // a scaled tag: raw
        {{3, 0, 1, 0, 5}, {3, 10, 0, 125, 0x56, 0x78, 0x12, 0x34, 0, 0x42, 0, 0}},  // tags and past the end
        {{3, 0, 0, 0, 2}, {0x83, 0x0B}},                                  // touches a bad tag
        {{3, 0, 50, 0, 2}, {0x83, 0x02}},                                 // no tag
        {{3, 0, 0, 0, 126}, {0x83, 0x03}},                                // too many
        {{3, 0xFF, 0xFF, 0, 2}, {0x83, 0x02}},                            // past 65535
        {{3, 0, 0, 0}, {0x83, 0x03}},                                     // short
        {{2, 0, 0, 0, 1}, {2, 1, 1}},
        {{1, 0, 0, 0, 3}, {1, 1, 0}},
        {{2, 0, 0, 7, 0xD1}, {0x82, 0x03}},                               // 2001 bits
        {{8, 0, 0, 0, 0}, {0x88, 0x01}},                                  // diagnostics: not served
        {{3, 0, 0, 0, 1}, {0x83, 0x0B}, 7},                               // never read yet
        {{3, 0, 0, 0, 1}, {0x83, 0x0A}, 3},                               // no such unit
    };
    for (const auto &c : cases) EXPECT_EQ(Ask(c.request, c.unit), c.reply) << int{c.request[0]} << "/" << int{c.request[2]};
    // No read, served or refused, may reach the backend as a write.
    EXPECT_TRUE(backend_.written.empty());
}

TEST_F(ModbusRequestsTest, StaleIsServedUnlessServeStaleIsOff)
{
    // Ages the readings by handing Tick a time one hour ahead, so the test needs no waiting. The
    // assertion after it makes sure that setpoint really is stale, without which the first reply
    // would prove nothing.
    store_.Tick(std::chrono::steady_clock::now() + std::chrono::hours(1));
    ASSERT_EQ(store_.Get(Index("setpoint")).quality, Quality::Stale);
    EXPECT_EQ(Ask({3, 0, 1, 0, 1}), (std::vector<uint8_t>{3, 2, 0, 125}));
    // Takes effect at once because Ask builds a new ModbusRequests from config_ for each request.
    config_.modbus->serveStale = false;
    EXPECT_EQ(Ask({3, 0, 1, 0, 1}), (std::vector<uint8_t>{0x83, 0x0B}));
}

TEST_F(ModbusRequestsTest, WritesWholeWritableTagsOnceAndRefusesTheRest)
{
    const size_t setpoint = Index("setpoint"), limit = Index("limit"), lamp = Index("lamp");
    // Writes carry raw words: 0x0141 reaches the backend as 321, with the scale of 0.1 not
    // applied. Writing 7, 1, 2 from hr:1 becomes one write per tag, {7} for setpoint and {1, 2}
    // for limit. A request is checked as a whole before anything is written: hr:3 and hr:4 cover
    // half of limit and all of code, and code is not written either.
    const struct {
        std::vector<uint8_t> request, reply;
        std::vector<std::pair<size_t, std::vector<uint16_t>>> written;
    } cases[] = {
        {{6, 0, 1, 0x01, 0x41}, {6, 0, 1, 0x01, 0x41}, {{setpoint, {321}}}},
        {{16, 0, 1, 0, 3, 6, 0, 7, 0, 1, 0, 2}, {16, 0, 1, 0, 3}, {{setpoint, {7}}, {limit, {1, 2}}}},
        {{6, 0, 2, 0, 1}, {0x86, 0x03}, {}},                                  // half of an i32
        {{16, 0, 3, 0, 2, 4, 0, 1, 0, 0x42}, {0x90, 0x03}, {}},               // half of it and the next
        {{6, 0, 4, 0, 0x1A}, {0x86, 0x03}, {}},                               // not BCD
        {{6, 0, 0, 0, 1}, {0x86, 0x02}, {}},                                  // read-only tag
        {{6, 0, 9, 0, 1}, {0x86, 0x02}, {}},                                  // no tag
        {{16, 0, 1, 0, 1, 3, 0, 1}, {0x90, 0x03}, {}},                        // byte count does not agree
        {{5, 0, 0, 0xFF, 0}, {5, 0, 0, 0xFF, 0}, {{lamp, {1}}}},
        {{5, 0, 0, 0x12, 0}, {0x85, 0x03}, {}},
        {{15, 0, 0, 0, 1, 1, 0}, {15, 0, 0, 0, 1}, {{lamp, {0}}}},
        {{15, 0, 0, 0, 2, 1, 0}, {0x8F, 0x02}, {}},                           // coil 1 is no tag
        {{5, 0, 1, 0xFF, 0}, {0x85, 0x02}, {}},
    };
    for (const auto &c : cases) {
        // Only `written` is emptied between cases; `refused` goes on growing and is counted over
        // the whole test at the end.
        backend_.written.clear();
        EXPECT_EQ(Ask(c.request), c.reply) << int{c.request[0]} << "/" << int{c.request[2]};
        EXPECT_EQ(backend_.written, c.written) << int{c.request[0]} << "/" << int{c.request[2]};
    }
    // With writes off the function itself is refused, exception 0x01, even for a tag that took a
    // write earlier in this test.
    config_.modbus->writes = false;
    backend_.written.clear();
    EXPECT_EQ(Ask({6, 0, 1, 0, 1}), (std::vector<uint8_t>{0x86, 0x01}));
    EXPECT_TRUE(backend_.written.empty());
    // Every refused write is told to the backend (for the write log), with its place.
    EXPECT_EQ(backend_.refused.size(), 8u);  // not the two malformed requests
    EXPECT_EQ(backend_.refused.front(), "unit 1 hr:2");
    EXPECT_EQ(backend_.refused.back(), "unit 1 hr:1");
}

TEST_F(ModbusRequestsTest, TheReplyTellsHowTheWriteEnded)
{
    // The same request is sent each time, so the reply depends on the backend's result alone.
    // Success echoes the request's raw word 0x0141 and not the scaled 32.1. A PLC error code or a
    // lost link gives 0x04, while no reply, or a link that was down before the write, gives 0x0B.
    const struct {
        Json result;
        std::vector<uint8_t> reply;
    } cases[] = {
        {{{"result", "ok"}, {"value", 32.1}}, {6, 0, 1, 0x01, 0x41}},
        {{{"result", "error"}, {"error", "NAK"}, {"code", "0004"}}, {0x86, 0x04}},
        {{{"result", "unknown"}, {"error", "link lost"}}, {0x86, 0x04}},
        {{{"result", "unknown"}, {"error", "no reply"}, {"no_reply", true}}, {0x86, 0x0B}},
        {{{"result", "error"}, {"error", "link l1 is down: not written"}}, {0x86, 0x0B}},
    };
    for (const auto &c : cases) {
        // Queues exactly one result, which the single write in this request uses up, so nothing is
        // left over for the next case.
        backend_.results = {c.result};
        EXPECT_EQ(Ask({6, 0, 1, 0x01, 0x41}), c.reply) << c.result.dump();
    }
}

// Modbus keeps the raw words of an enumeration (and refuses a number it
// does not name, as /set does); a bit of a word is a discrete input.
TEST(ModbusRequests, AnEnumerationKeepsItsNumbersAndABitOfAWordIsADiscreteInput)
{
    // Tag 0 is the enumeration and tag 1 the bit; the calls below use these indexes, so the order
    // in the text matters.
    const GatewayConfig config = ParseConfig(R"([modbus]
writes = true
[[link]]
name = "l1"
sim = true
[[tag]]
name = "mode"
address = "D40"
values = {0 = "stopped", 1 = "running", 2 = "fault"}
writable = true
[[tag]]
name = "door"
address = "D41"
bit = 3
)",
                                             "map.toml");
    const ModbusLayout layout(config);
    EXPECT_EQ(layout.AreaOf(1), ModbusArea::DiscreteInput);
    TagStore store(config, {});
    const auto now = std::chrono::steady_clock::now();
    store.Reading(0, DecodeTagWords(config.tags[0], std::vector<uint16_t>{1}), {}, now);
    // 0x0008 has only bit 3 set, the one "door" selects, so the discrete input must read 1.
    store.Reading(1, DecodeTagWords(config.tags[1], std::vector<uint16_t>{0x0008}), {}, now);
    RecordingBackend backend;
    // A shorter form of the fixture's Ask, needed because this test has a map of its own. It
    // returns the PDU, or nothing for a reply too short to hold one.
    auto ask = [&](std::vector<uint8_t> pdu) {
        std::vector<uint8_t> adu = {0, 1, 0, 0, 0, static_cast<uint8_t>(pdu.size() + 1), 1};
        adu.insert(adu.end(), pdu.begin(), pdu.end());
        std::vector<uint8_t> reply;
        ModbusRequests(config, layout, store, backend).Handle(adu, {"modbus", "", "127.0.0.1"},
                                                              [&](std::vector<uint8_t> r) { reply = std::move(r); });
        return reply.size() < 8 ? std::vector<uint8_t>{} : std::vector<uint8_t>(reply.begin() + 7, reply.end());
    };
    EXPECT_EQ(ask({3, 0, 0, 0, 1}), (std::vector<uint8_t>{3, 2, 0, 1}));  // "running" as its number
    EXPECT_EQ(ask({2, 0, 0, 0, 1}), (std::vector<uint8_t>{2, 1, 1}));     // D41.3
    EXPECT_EQ(ask({6, 0, 0, 0, 2}), (std::vector<uint8_t>{6, 0, 0, 0, 2}));
    EXPECT_EQ(ask({6, 0, 0, 0, 7}), (std::vector<uint8_t>{0x86, 0x03}));  // 7 has no name
    // Only the value 2 may have arrived: the refused 7 must be stopped before it reaches the
    // backend.
    const std::vector<std::pair<size_t, std::vector<uint16_t>>> written{{0, {2}}};
    EXPECT_EQ(backend.written, written);
}

}  // namespace
}  // namespace cnetgw
