// Sparkplug below the broker: the store and forward queue's bounds (the
// oldest go first, every drop counted) and its file kept over a restart;
// which primary host states count; a negative integer in each form a
// command carries it; the node's data by exception with the Quality
// property, and what it says of a reloaded map.

#include <list>

#include <gtest/gtest.h>

#include "gateway/config_loader.h"
#include "gateway/sparkplug_host_state.h"
#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_node.h"
#include "gateway/sparkplug_sink.h"
#include "gateway/sparkplug_store.h"
#include "support/temp_folder.h"

namespace cnetgw {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Payloads(SparkplugStore &store, uint64_t now)
{
    std::vector<std::string> out;
    for (const auto &e : store.Next(0, 1000, now)) out.push_back(e.payload);
    return out;
}

TEST(SparkplugStore, KeepsOrderOverARestartAndDropsTheOldestAtTheBounds)
{
    testing_support::TempFolder folder;
    const std::string file = folder.File("store.db");
    const std::string p(100, 'x');
    const uint64_t t = 1'000'000;
    const int64_t room = 4 * (3 + 101 + 32);  // four entries of device "d-1": name, payload, a row's keep
    {
        SparkplugStore store(file, room, 60s);
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(store.Append("d-1", t + i, p + std::to_string(i)));
        EXPECT_EQ(store.Count(), 4u);
        EXPECT_EQ(store.Dropped(), 2u);
    }
    SparkplugStore store(file, room, 60s);
    const auto kept = Payloads(store, t + 6);
    EXPECT_EQ(kept, (std::vector<std::string>{p + "2", p + "3", p + "4", p + "5"}));
    const auto first = store.Next(0, 1, t + 6).at(0);
    store.Remove(first.id);
    EXPECT_EQ(store.Count(), kept.size() - 1);
    EXPECT_EQ(store.Next(0, 1, t + 6).at(0).payload, kept.at(1));
    // Past the maximum age: gone, and counted.
    const uint64_t dropped = store.Dropped();
    EXPECT_TRUE(Payloads(store, t + 5 + 60'001).empty());
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.Dropped(), dropped + kept.size() - 1);
    // An entry larger than the whole store is refused, not stored.
    EXPECT_FALSE(store.Append("d-1", t + 70'000, std::string(1000, 'y')));
}

// A reload's edit: each entry kept, changed or dropped (and counted), in
// its place in the queue.
TEST(SparkplugStore, ARewriteKeepsChangesOrDropsEachEntryInItsPlace)
{
    testing_support::TempFolder folder;
    SparkplugStore store(folder.File("store.db"), 1 << 20, 60s);
    for (const char *p : {"keep", "edit", "drop", "keep2"}) ASSERT_TRUE(store.Append("d-1", 1000, p));
    const uint64_t gone = store.Rewrite([](const SparkplugStore::Entry &e) -> std::optional<std::string> {
        if (e.payload == "edit") return std::string("edited");
        if (e.payload == "drop") return std::nullopt;
        return e.payload;
    });
    EXPECT_EQ(gone, 1u);
    EXPECT_EQ(store.Dropped(), 1u);
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_EQ(Payloads(store, 1000), (std::vector<std::string>{"keep", "edited", "keep2"}));
    ASSERT_TRUE(store.Append("d-1", 1000, "after"));
    EXPECT_EQ(Payloads(store, 1000).back(), "after");
}

TEST(SparkplugStore, AFileThatCannotBeUsedIsNamed)
{
    try {
        SparkplugStore store("/nonexistent-folder/store.db", 1000, 1s);
        FAIL() << "opened";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/store.db"), std::string::npos) << e.what();
    }
}

TEST(PrimaryHost, StatesCountInTheirOrderOfTimestamps)
{
    using V = PrimaryHostWatch::Verdict;
    const struct {
        std::vector<std::pair<HostState, V>> states;
        bool online;
    } cases[] = {
        {{{{true, 10}, V::Online}}, true},
        {{{{true, 10}, V::Online}, {{false, 11}, V::Offline}}, false},
        {{{{true, 10}, V::Online}, {{false, 9}, V::Ignored}}, true},               // an old death
        {{{{true, 10}, V::Online}, {{false, 10}, V::Offline}}, false},             // as old as the birth
        {{{{false, 20}, V::Offline}, {{true, 19}, V::Ignored}}, false},            // an old birth replayed
        {{{{true, 10}, V::Online}, {{false, 12}, V::Offline}, {{true, 11}, V::Ignored}}, false},
        {{{{true, 10}, V::Online}, {{false, 12}, V::Offline}, {{true, 12}, V::Online}}, true},
    };
    for (const auto &c : cases) {
        PrimaryHostWatch watch;
        for (const auto &[state, verdict] : c.states) {
            EXPECT_EQ(watch.Take(state), verdict) << state.online << " " << state.timestamp;
        }
        EXPECT_EQ(watch.Online(), c.online);
    }
}

TEST(PrimaryHost, OnlyTheHostsJsonIsAState)
{
    EXPECT_TRUE(ParseHostState(R"({"online": true, "timestamp": 1700000000000})"));
    EXPECT_FALSE(ParseHostState(R"({"online": false, "timestamp": 17})")->online);
    for (const char *bad : {"", "online", "{}", R"({"online": 1, "timestamp": 5})", R"({"online": true})",
                            R"({"online": true, "timestamp": -5})", R"({"online": true, "timestamp": "5"})",
                            "[true, 5]", "{\"online\": tr\xff"}) {
        EXPECT_FALSE(ParseHostState(bad)) << bad;
    }
}

// Each form encoders use for a negative Int8/16/32, and numbers that are
// neither form go on unchanged for the write path to refuse.
TEST(SparkplugMetrics, NegativeIntegersInEveryFormEncodersSend)
{
    const struct {
        spb::DataType type;
        bool inLong;
        uint64_t raw;
        Json value;
    } cases[] = {
        {spb::Int16, false, 65529, -7},                   // 16-bit two's complement
        {spb::Int16, false, 0xFFFFFFF9u, -7},             // sign-extended to 32 bits
        {spb::Int16, true, static_cast<uint64_t>(-7), -7},  // ... and to 64
        {spb::Int16, false, 32767, 32767},
        {spb::Int16, false, 32768, -32768},
        {spb::Int16, false, 70000, 70000u},               // neither: refused later as out of range
        {spb::Int8, false, 0xF9, -7},
        {spb::Int8, false, 0xFFFFFFF9u, -7},
        {spb::Int32, false, 0xFFFFFFF9u, -7},
        {spb::Int32, true, static_cast<uint64_t>(-7), -7},
        {spb::Int32, true, 0xFFFFFFF9u, -7},
    };
    for (const auto &c : cases) {
        spb::Payload::Metric m;
        m.set_datatype(c.type);
        if (c.inLong) m.set_long_value(c.raw);
        else m.set_int_value(static_cast<uint32_t>(c.raw));
        EXPECT_EQ(MetricValue(m, spb::Unknown), c.value) << spb::DataType_Name(c.type) << " " << c.raw;
    }
}

GatewayConfig ThreeStations(const std::string &more = "")
{
    return ParseConfig("[gateway]\nname = \"cab\"\n[mqtt]\npayload = \"sparkplug\"\n"
                       "[[link]]\nname = \"l\"\nsim = true\nstations = [1, 2, 3]\n" + more,
                       "map.toml");
}

std::string TagAt(const std::string &name, int station, const std::string &address)
{
    return "[[tag]]\nname = \"" + name + "\"\nlink = \"l\"\nstation = " + std::to_string(station) + "\naddress = \"" + address +
           "\"\n";
}

std::vector<std::string> Topics(const std::vector<SparkplugNode::Message> &messages)
{
    std::vector<std::string> topics;
    for (const auto &m : messages) topics.push_back(m.topic.substr(m.topic.find('/', 8) + 1));  // DDEATH/cab/l-1
    return topics;
}

// A reloaded map, taken by a born node: only the devices whose metrics
// changed die (and are born again once every tag of theirs is known); the
// node itself is born again only when its own metrics changed. A tag kept
// keeps its alias; any other metric gets one never used before.
TEST(SparkplugNode, AReloadedMapSaysOnlyWhatChanged)
{
    const std::string before = TagAt("a", 1, "D0") + TagAt("b", 1, "D1") + TagAt("c", 2, "D2");
    const struct {
        const char *what;
        std::string after;
        std::vector<std::string> said;
        bool rebirth;
    } cases[] = {
        {"nothing", before, {}, false},
        {"a tag gone", TagAt("a", 1, "D0") + TagAt("c", 2, "D2"), {"DDEATH/cab/l-1", "DBIRTH/cab/l-1"}, false},
        {"a tag read elsewhere", TagAt("a", 1, "D0") + TagAt("b", 1, "D5") + TagAt("c", 2, "D2"), {"DDEATH/cab/l-1"},
         false},
        {"a device gone", TagAt("a", 1, "D0") + TagAt("b", 1, "D1"), {"DDEATH/cab/l-2"}, false},
        {"a new device", before + TagAt("d", 3, "D3"), {}, false},
        {"a new link", before + "[[link]]\nname = \"m\"\nsim = true\nstations = [1]\n" +
                           "[[tag]]\nname = \"e\"\nlink = \"m\"\nstation = 1\naddress = \"D0\"\n",
         {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const GatewayConfig first = ThreeStations(before);
        const GatewayConfig next = ThreeStations(c.after);
        SparkplugNode node(first, false);
        TagState good;
        good.value = 1;
        good.quality = Quality::Good;
        good.known = true;
        for (size_t t = 0; t < first.tags.size(); ++t) node.Take(t, good);
        ASSERT_EQ(node.Births(0, 1000).size(), 3u) << c.what;  // NBIRTH, l-1, l-2
        std::map<std::string, uint64_t> aliases;
        for (size_t t = 0; t < first.tags.size(); ++t) aliases[first.tags[t].name] = node.TagAlias(t);

        const SparkplugNode::Reload reload = node.TakeMap(next, CompareMaps(first, next), 2000);
        EXPECT_EQ(Topics(reload.messages), c.said) << c.what;
        EXPECT_EQ(reload.rebirth, c.rebirth) << c.what;
        const MapChange change = CompareMaps(first, next);
        for (size_t t = 0; t < next.tags.size(); ++t) {
            const std::string &name = next.tags[t].name;
            if (change.KeepsTag(name)) {
                EXPECT_EQ(node.TagAlias(t), aliases[name]) << c.what << ": " << name;
            } else {
                // Past the first map's 3 tags, 2 Write Results and 13 node metrics.
                EXPECT_GT(node.TagAlias(t), 3u + 2u + 13u) << c.what << ": " << name << " has an alias used before";
            }
        }
    }
}

// A tag read elsewhere after a reload is a new metric: a command by its
// old alias names nothing, its device is born once the new tag is read.
TEST(SparkplugNode, AChangedTagsOldAliasNamesNoMetricAndItsDeviceIsBornOnceItIsRead)
{
    const GatewayConfig first = ThreeStations(TagAt("a", 1, "D0") + TagAt("b", 1, "D1"));
    const GatewayConfig next = ThreeStations(TagAt("a", 1, "D0") + TagAt("b", 1, "D7"));
    SparkplugNode node(first, false);
    TagState good;
    good.value = 1;
    good.quality = Quality::Good;
    good.known = true;
    node.Take(0, good);
    node.Take(1, good);
    node.Births(0, 1000);
    const uint64_t oldAlias = node.TagAlias(1);
    ASSERT_EQ(Topics(node.TakeMap(next, CompareMaps(first, next), 2000).messages), std::vector<std::string>{"DDEATH/cab/l-1"});
    spb::Payload::Metric byAlias;
    byAlias.set_alias(oldAlias);
    EXPECT_EQ(node.TagOf(0, byAlias), std::nullopt);
    byAlias.set_alias(node.TagAlias(1));
    EXPECT_EQ(node.TagOf(0, byAlias), 1u);
    EXPECT_TRUE(node.Changes({0}, true, 2100).empty()) << "born before b was read";
    good.value = 9;
    node.Take(1, good);
    const auto birth = node.Changes({1}, true, 2200);
    ASSERT_EQ(Topics(birth), std::vector<std::string>{"DBIRTH/cab/l-1"});
    for (const auto &m : birth[0].payload.metrics()) {
        if (m.name() == "b") {
            EXPECT_EQ(m.int_value(), 9u);
        }
    }
}

// The sink goes on with a new map only in the session it has: a change to
// [mqtt] (where, who, which node, the store) is refused, and a new sink
// takes over.
TEST(SparkplugSink, TakesAMapInPlaceOnlyWithTheSameMqttSettings)
{
    const std::string tags = "[[link]]\nname = \"l\"\nsim = true\nstations = [1]\n[[tag]]\nname = \"a\"\naddress = \"D0\"\n";
    auto map = [&](const std::string &mqtt, const std::string &more = "") {
        return ParseConfig("[gateway]\nname = \"cab\"\n[mqtt]\npayload = \"sparkplug\"\nstore_max_bytes = 0\n" + mqtt +
                               "\n" + tags + more,
                           "map.toml");
    };
    const GatewayConfig first = map("");
    WritePath path(first, [](size_t, WriteJob) {});
    SparkplugSink sink(first, path);
    const std::pair<const char *, bool> cases[] = {
        {"node_id = \"other\"", false},
        {"group_id = \"other\"", false},
        {"port = 1884", false},
        {"client_id = \"other\"", false},
        {"primary_host_id = \"scada\"", false},
        {"store_max_age = \"1h\"", false},
        {"", true},
    };
    std::list<GatewayConfig> maps;  // the sink holds the one it took
    std::list<WritePath> paths;
    for (const auto &[mqtt, taken] : cases) {
        const GatewayConfig &next = maps.emplace_back(map(mqtt, "[[tag]]\nname = \"b\"\naddress = \"D1\"\n"));
        WritePath &writes = paths.emplace_back(next, [](size_t, WriteJob) {});
        EXPECT_EQ(sink.TakeMap(next, writes, CompareMaps(first, next)), taken) << mqtt;
    }
}

}  // namespace
}  // namespace cnetgw

namespace cnetgw {
namespace {

std::optional<int> QualityOf(const spb::Payload::Metric &m)
{
    for (int i = 0; i < m.properties().keys_size(); ++i) {
        if (m.properties().keys(i) == "Quality") return static_cast<int>(m.properties().values(i).int_value());
    }
    return std::nullopt;
}

// Report by exception: a DDATA carries what changed in value or quality,
// the Quality property only when the quality changed; nothing when nothing did.
TEST(SparkplugNode, DataCarryWhatChangedAndTheQualityWhenItChanged)
{
    const GatewayConfig config = ParseConfig("[gateway]\nname = \"cab\"\n[mqtt]\npayload = \"sparkplug\"\n"
                                             "[[link]]\nname = \"l\"\nsim = true\nstations = [1]\n"
                                             "[[tag]]\nname = \"a\"\naddress = \"D0\"\n"
                                             "[[tag]]\nname = \"b\"\naddress = \"D1\"\n",
                                             "map.toml");
    SparkplugNode node(config, false);
    auto state = [](Json value, Quality quality) {
        TagState s;
        s.value = value;
        s.quality = quality;
        s.known = true;
        return s;
    };
    node.Take(0, state(1, Quality::Good));
    node.Take(1, state(2, Quality::Good));
    const auto births = node.Births(0, 1000);
    ASSERT_EQ(births.size(), 2u);  // NBIRTH, DBIRTH
    for (const auto &m : births[1].payload.metrics()) {
        if (m.name() == "a" || m.name() == "b") {
            EXPECT_EQ(QualityOf(m), 192) << m.name();
        }
    }
    const struct {
        Json a;
        Quality quality;
        size_t metrics;            // in the DDATA, 0: none sent
        std::optional<int> said;   // its Quality property
        bool isNull;
    } steps[] = {
        {1, Quality::Good, 0, std::nullopt, false},     // publish_every's republish: nothing new
        {3, Quality::Good, 1, std::nullopt, false},     // a new value, the same quality
        {3, Quality::Stale, 1, 500, false},             // stale: the value with its new quality
        {3, Quality::Stale, 0, std::nullopt, false},
        {nullptr, Quality::Bad, 1, 0, true},            // bad (b still good: the device lives)
        {4, Quality::Good, 1, 192, false},
    };
    for (const auto &s : steps) {
        node.Take(0, state(s.a, s.quality));
        const auto out = node.Changes({0}, true, 2000);
        ASSERT_EQ(out.size(), s.metrics ? 1u : 0u) << s.a;
        if (!s.metrics) continue;
        ASSERT_EQ(out[0].topic, "spBv1.0/cnet/DDATA/cab/l-1");
        ASSERT_EQ(static_cast<size_t>(out[0].payload.metrics_size()), s.metrics);
        const auto &m = out[0].payload.metrics(0);
        EXPECT_EQ(m.alias(), 1u);
        EXPECT_FALSE(m.has_name() || m.has_datatype());
        EXPECT_EQ(QualityOf(m), s.said) << s.a;
        EXPECT_EQ(m.is_null(), s.isNull);
        if (!s.isNull) {
            EXPECT_EQ(m.int_value(), s.a.get<uint32_t>());
        }
    }
    // Both bad: the device dies.
    node.Take(0, state(nullptr, Quality::Bad));
    node.Take(1, state(nullptr, Quality::Bad));
    const auto death = node.Changes({0, 1}, true, 3000);
    ASSERT_EQ(death.size(), 1u);
    EXPECT_EQ(death[0].topic, "spBv1.0/cnet/DDEATH/cab/l-1");
}

}  // namespace
}  // namespace cnetgw
