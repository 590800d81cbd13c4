// cnet-gateway as a Sparkplug B edge node against a real mosquitto, its
// messages decoded with the classes Debian's protoc generates from
// proto/sparkplug_b.proto: QoS and retain, births, data by exception, the
// commands' integer forms, a primary host that goes away and comes back to
// every change in order (the gateway restarted in between), servers tried
// in turn, a retained command that no gateway process obeys, and a reloaded
// map taken in the same session.


#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mqtt_fixtures.h"
#include "proto/sparkplug_b.pb.h"

namespace {

using namespace mqtt_testing;
namespace spb = org::eclipse::tahu::protobuf;
using Metric = spb::Payload::Metric;

uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

spb::Payload Decode(const Message &m)
{
    spb::Payload p;
    EXPECT_TRUE(p.ParseFromString(m.payload)) << m.topic;
    return p;
}

const Metric *Named(const spb::Payload &p, const std::string &name)
{
    for (const Metric &m : p.metrics()) {
        if (m.name() == name) return &m;
    }
    return nullptr;
}

const Metric *WithAlias(const spb::Payload &p, uint64_t alias)
{
    for (const Metric &m : p.metrics()) {
        if (m.has_alias() && m.alias() == alias) return &m;
    }
    return nullptr;
}

std::optional<int> QualityOf(const Metric &m)
{
    for (int i = 0; i < m.properties().keys_size(); ++i) {
        if (m.properties().keys(i) == "Quality") return static_cast<int>(m.properties().values(i).int_value());
    }
    return std::nullopt;
}

std::string Topic(const std::string &type, const std::string &device = "")
{
    return "spBv1.0/plant/" + type + "/cab" + (device.empty() ? "" : "/" + device);
}

std::string Map(int port, const TempDir &dir, const std::string &link, const std::string &tags,
                const std::string &extra = "")
{
    return "[gateway]\nname = \"cab\"\npublish_every = \"1s\"\nlinks_every = \"1s\"\n"
           "[mqtt]\nport = " + std::to_string(port) + "\nreconnect_min = \"100ms\"\nreconnect_max = \"400ms\"\n"
           "payload = \"sparkplug\"\ngroup_id = \"plant\"\nstore_path = \"" + dir.Path("store.db") + "\"\n" + extra +
           "\n" + link + tags;
}

std::string Tag(const std::string &name, const std::string &address, const std::string &extra = "")
{
    return "[[tag]]\nname = \"" + name + "\"\nlink = \"line\"\nstation = 1\naddress = \"" + address +
           "\"\ninterval = \"100ms\"\n" + extra;
}

// A DCMD as a host sends it: QoS 0, not retained, a timestamp.
void Command(Client &client, const std::string &device, const Metric &metric)
{
    spb::Payload p;
    p.set_timestamp(NowMs());
    *p.add_metrics() = metric;
    const std::string bytes = p.SerializeAsString();
    client.Publish(Topic("DCMD", device), bytes);
}

std::string HostState(bool online, uint64_t timestamp)
{
    return std::string("{\"online\":") + (online ? "true" : "false") + ",\"timestamp\":" + std::to_string(timestamp) + "}";
}

class Sparkplug : public testing::Test {
protected:
    TempDir dir_;
};

TEST_F(Sparkplug, QosRetainBirthsAndDataByExceptionAsAHostTakesThem)
{
    Broker broker(dir_, "broker", "log_type subscribe\n");
    dir_.File("plc.mem", "D20 = counter every 200ms\nD30 = 5\n");
    const std::string link = "[[link]]\nname = \"line\"\nsim = true\nsim_memory = \"plc.mem\"\nstations = [1]\n";
    GatewayProcess gateway(dir_, "gw",
                           Map(broker.Port(), dir_, link,
                               Tag("count", "D20") + Tag("wide", "D20", "type = \"i32\"\n") + Tag("still", "D30") +
                                   Tag("speed", "D40", "type = \"i16\"\nwritable = true\n")));
    Client client(broker.Port(), "spBv1.0/#");
    ASSERT_TRUE(client.Wait([&] { return !client.On(Topic("DBIRTH", "line-1")).empty(); })) << gateway.Process().Stderr();

    const spb::Payload nbirth = Decode(client.On(Topic("NBIRTH")).at(0));
    const Metric *rebirth = Named(nbirth, "Node Control/Rebirth");
    ASSERT_NE(rebirth, nullptr);
    EXPECT_FALSE(rebirth->has_alias()) << "a host sends the rebirth by name";
    ASSERT_NE(Named(nbirth, "Properties/Version"), nullptr);
    EXPECT_EQ(Named(nbirth, "Properties/Version")->datatype(), spb::String);
    ASSERT_NE(Named(nbirth, "Link/line/polls"), nullptr);
    EXPECT_EQ(Named(nbirth, "Link/line/polls")->datatype(), spb::UInt64);

    const spb::Payload dbirth = Decode(client.On(Topic("DBIRTH", "line-1")).at(0));
    std::map<std::string, uint64_t> alias;
    for (const char *name : {"count", "wide", "still", "speed"}) {
        const Metric *m = Named(dbirth, name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(QualityOf(*m), 192) << name;
        alias[name] = m->alias();
    }

    // Ten counts take two seconds: twice publish_every, and the unchanged
    // tag is in none of the data.
    auto dataOfCount = [&] {
        int n = 0;
        for (const Message &m : client.On(Topic("DDATA", "line-1"))) n += WithAlias(Decode(m), alias["count"]) != nullptr;
        return n;
    };
    ASSERT_TRUE(client.Wait([&] { return dataOfCount() >= 10 && !client.On(Topic("NDATA")).empty(); }));
    for (const Message &m : client.Messages()) {
        if (m.topic.find("/NDEATH/") != std::string::npos) continue;
        EXPECT_EQ(m.qos, 0) << m.topic;
        EXPECT_FALSE(m.retained) << m.topic;
    }
    for (const Message &m : client.On(Topic("DDATA", "line-1"))) {
        const spb::Payload data = Decode(m);
        for (const Metric &x : data.metrics()) {
            EXPECT_FALSE(x.has_datatype()) << "DDATA metric " << x.alias() << " names its datatype";
            EXPECT_FALSE(x.has_name());
            // (The first readings, made before the first session, come as history.)
            if (!x.is_historical()) {
                EXPECT_NE(x.alias(), alias["still"]) << "an unchanged metric was sent again";
            }
        }
        // count and wide are the same word: one read, one DDATA with both.
        EXPECT_EQ(WithAlias(data, alias["count"]) != nullptr, WithAlias(data, alias["wide"]) != nullptr);
    }
    for (const Message &m : client.On(Topic("NDATA"))) {
        const spb::Payload data = Decode(m);
        for (const Metric &x : data.metrics()) EXPECT_TRUE(x.has_alias() && !x.has_datatype());
    }

    // An Int16 of -7 as 16-bit two's complement, and -8 sign-extended to 32
    // and to 64 bits: each written as that negative number.
    const struct {
        std::function<void(Metric &)> set;
        int expected;
    } forms[] = {
        {[](Metric &m) { m.set_int_value(65529); }, -7},
        {[](Metric &m) { m.set_int_value(0xFFFFFFF8u); }, -8},
        {[](Metric &m) { m.set_long_value(static_cast<uint64_t>(-9)); }, -9},
    };
    for (const auto &form : forms) {
        Metric m;
        m.set_name("speed");
        m.set_datatype(spb::Int16);
        form.set(m);
        Command(client, "line-1", m);
        const std::string expected = "\"value\":" + std::to_string(form.expected);
        ASSERT_TRUE(client.Wait([&] {
            for (const Message &d : client.On(Topic("DDATA", "line-1"))) {
                const spb::Payload data = Decode(d);
                for (const Metric &x : data.metrics()) {
                    if (x.string_value().find(expected) != std::string::npos) return true;
                }
            }
            return false;
        })) << expected << "\n" << gateway.Process().Stderr();
    }
    EXPECT_EQ(gateway.Stop(), 0);

    // Commands are subscribed at QoS 1 (the broker logs "CLIENT QOS TOPIC").
    const std::string subscriptions = broker.Log();
    EXPECT_NE(subscriptions.find("cab 1 spBv1.0/plant/NCMD/cab"), std::string::npos) << subscriptions;
    EXPECT_NE(subscriptions.find("cab 1 spBv1.0/plant/DCMD/cab/+"), std::string::npos) << subscriptions;
}

// The count values of the DDATA messages in `list`, historical or live.
std::vector<std::pair<uint64_t, uint64_t>> Counts(const std::vector<Message> &list, uint64_t alias, bool historical)
{
    std::vector<std::pair<uint64_t, uint64_t>> counts;  // value, timestamp
    for (const Message &m : list) {
        if (m.topic != Topic("DDATA", "line-1")) continue;
        const spb::Payload data = Decode(m);
        for (const Metric &x : data.metrics()) {
            if (x.alias() == alias && x.is_historical() == historical) counts.emplace_back(x.int_value(), x.timestamp());
        }
    }
    return counts;
}

TEST_F(Sparkplug, APrimaryHostAwayForAWhileGetsEveryChangeInOrderThoughTheGatewayRestarted)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D20 = counter every 300ms\n");
    testing_support::ChildProcess sim(
        {CNET_SIM_PATH, "--quiet", "--tcp", "127.0.0.1:0", "--station", "1", "--memory", dir_.Path("plc.mem")});
    const std::string link = "[[link]]\nname = \"line\"\ntcp = \"" + sim.FirstLine() +
                             "\"\nstations = [1]\ntimeout = \"200ms\"\n";
    const std::string map = Map(broker.Port(), dir_, link, Tag("count", "D20"), "primary_host_id = \"scada\"\n");
    Client host(broker.Port(), "spBv1.0/#");
    const std::string state = "spBv1.0/STATE/scada";
    const uint64_t t0 = NowMs();
    host.Publish(state, HostState(true, t0), true);

    auto gateway = std::make_unique<GatewayProcess>(dir_, "gw", map);
    ASSERT_TRUE(host.Wait([&] { return !host.On(Topic("DBIRTH", "line-1")).empty(); })) << gateway->Process().Stderr();
    const uint64_t alias = Named(Decode(host.On(Topic("DBIRTH", "line-1"))[0]), "count")->alias();
    ASSERT_TRUE(host.Wait([&] { return Counts(host.Messages(), alias, false).size() >= 2; }));

    // The host goes offline: NDEATH, and no birth while it stays away, an
    // older online state notwithstanding.
    host.Publish(state, HostState(false, t0 + 1), true);
    ASSERT_TRUE(host.Wait([&] { return !host.On(Topic("NDEATH")).empty(); }));
    const size_t away = host.Messages().size();
    const uint64_t lastLive = Counts(host.Messages(), alias, false).back().first;
    host.Publish(state, HostState(true, t0));
    host.Wait([] { return false; }, 1500ms);

    // The gateway restarted meanwhile keeps what it stored and goes on.
    EXPECT_EQ(gateway->Stop(), 0);
    gateway = std::make_unique<GatewayProcess>(dir_, "gw", map);
    host.Wait([] { return false; }, 1500ms);
    for (size_t i = away; i < host.Messages().size(); ++i) {
        const std::string &topic = host.Messages()[i].topic;
        EXPECT_TRUE(topic == Topic("NDEATH") || topic == state) << topic << " while the host was away";
    }

    host.Publish(state, HostState(true, t0 + 2), true);
    ASSERT_TRUE(host.Wait([&] {
        const std::vector<Message> since(host.Messages().begin() + static_cast<long>(away), host.Messages().end());
        return !Counts(since, alias, false).empty();
    })) << gateway->Process().Stderr();
    EXPECT_EQ(gateway->Stop(), 0);

    const std::vector<Message> back(host.Messages().begin() + static_cast<long>(away), host.Messages().end());
    const auto history = Counts(back, alias, true);
    const auto live = Counts(back, alias, false);
    ASSERT_GE(history.size(), 5u);
    // In order and nothing lost: each count one more than the one before,
    // but for the counts made while no gateway ran (and the restarted one's
    // first reading, which may repeat the last one stored before).
    EXPECT_EQ(history.front().first, lastLive + 1);
    int gaps = 0;
    for (size_t i = 1; i < history.size(); ++i) {
        EXPECT_GE(history[i].second, history[i - 1].second) << i;
        EXPECT_GE(history[i].first, history[i - 1].first) << i;
        gaps += history[i].first > history[i - 1].first + 1;
    }
    EXPECT_LE(gaps, 1);
    EXPECT_EQ(live.front().first, history.back().first + 1) << "live data before the last of the history";
    // The births first, then the history.
    size_t firstBirth = back.size(), firstHistory = back.size();
    for (size_t i = 0; i < back.size(); ++i) {
        const bool historical = back[i].topic == Topic("DDATA", "line-1") && Decode(back[i]).metrics(0).is_historical();
        if (firstBirth == back.size() && back[i].topic == Topic("DBIRTH", "line-1")) firstBirth = i;
        if (firstHistory == back.size() && historical) firstHistory = i;
    }
    EXPECT_LT(firstBirth, firstHistory);
}

TEST_F(Sparkplug, ServersAreTriedInTurnUntilOneHasThePrimaryHostOnline)
{
    Broker away(dir_, "away"), home(dir_, "home");
    Client awayHost(away.Port(), "spBv1.0/#"), homeHost(home.Port(), "spBv1.0/#");
    awayHost.Publish("spBv1.0/STATE/scada", HostState(false, NowMs()), true);
    homeHost.Publish("spBv1.0/STATE/scada", HostState(true, NowMs()), true);
    dir_.File("plc.mem", "D20 = 7\n");
    const std::string link = "[[link]]\nname = \"line\"\nsim = true\nsim_memory = \"plc.mem\"\nstations = [1]\n";
    std::string map = Map(home.Port(), dir_, link, Tag("count", "D20"),
                          "primary_host_id = \"scada\"\nservers = [\"127.0.0.1:" + std::to_string(FreePort()) +
                              "\", \"127.0.0.1:" + std::to_string(away.Port()) + "\", \"127.0.0.1:" +
                              std::to_string(home.Port()) + "\"]\n");
    map.replace(map.find("port = "), map.find('\n', map.find("port = ")) - map.find("port = ") + 1, "");
    GatewayProcess gateway(dir_, "gw", map);
    ASSERT_TRUE(homeHost.Wait([&] { return !homeHost.On(Topic("DBIRTH", "line-1")).empty(); }))
        << gateway.Process().Stderr();
    awayHost.Pump(50ms);
    EXPECT_TRUE(awayHost.On(Topic("NBIRTH")).empty()) << "born where the primary host is offline";
    EXPECT_EQ(gateway.Stop(), 0);
}

// What the PLC holds at `word` (D10) of station 1, as the cnet tool reads it.
int PlcWord(const std::string &address, const std::string &word = "D10")
{
    const auto read = testing_support::Run({CNET_TOOL_PATH, "--tcp", address, "--station", "1", "--format", "json",
                                            "read", word});
    EXPECT_EQ(read.status, 0) << read.err;
    return nlohmann::json::parse(read.out)["values"][0]["decimal"].get<int>();
}

TEST_F(Sparkplug, ARetainedDcmdIsRefusedAndNeverWrittenByANewGatewayProcess)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D10 = 100\n");
    testing_support::ChildProcess sim({CNET_SIM_PATH, "--quiet", "--tcp", "127.0.0.1:0", "--clients", "2", "--station",
                                       "1", "--memory", dir_.Path("plc.mem")});
    const std::string address = sim.FirstLine();
    const std::string link = "[[link]]\nname = \"line\"\ntcp = \"" + address + "\"\nstations = [1]\ntimeout = \"200ms\"\n";
    const std::string map = Map(broker.Port(), dir_, link, Tag("sp", "D10", "writable = true\n"));
    Client client(broker.Port(), "spBv1.0/#");
    Metric m;
    m.set_name("sp");
    m.set_datatype(spb::UInt16);
    m.set_int_value(42);
    spb::Payload command;
    command.set_timestamp(NowMs());
    *command.add_metrics() = m;
    client.Publish(Topic("DCMD", "line-1"), command.SerializeAsString(), true);
    for (int run = 0; run < 2; ++run) {
        client.Clear();
        GatewayProcess gateway(dir_, "gw", map);
        ASSERT_TRUE(client.Wait([&] { return !client.On(Topic("DBIRTH", "line-1")).empty(); }))
            << gateway.Process().Stderr();
        if (run == 0) {
            EXPECT_TRUE(client.Wait([&] {
                for (const std::string kind : {"DBIRTH", "DDATA"}) {
                    for (const Message &x : client.On(Topic(kind, "line-1"))) {
                        if (x.payload.find("a retained command is refused") != std::string::npos) return true;
                    }
                }
                return false;
            })) << gateway.Process().Stderr();
        }
        EXPECT_EQ(PlcWord(address), run == 0 ? 100 : 200) << "the retained command was written";
        // A live command goes through: the gateway takes commands, only not retained ones.
        m.set_int_value(static_cast<uint32_t>(200 + run));
        Command(client, "line-1", m);
        ASSERT_TRUE(client.Wait([&] {
            for (const Message &x : client.On(Topic("DDATA", "line-1"))) {
                if (x.payload.find("\"value\":" + std::to_string(200 + run)) != std::string::npos) return true;
            }
            return false;
        })) << gateway.Process().Stderr();
        EXPECT_EQ(gateway.Stop(), 0);
        EXPECT_EQ(PlcWord(address), 200 + run);
    }
    Client fresh(broker.Port(), "spBv1.0/plant/DCMD/#");
    fresh.Pump(300ms);
    for (const Message &x : fresh.Messages()) EXPECT_TRUE(x.payload.empty()) << "a retained DCMD is still kept";
}

}  // namespace

namespace {

std::string TagOn(const std::string &name, int station, const std::string &address, const std::string &extra = "")
{
    return "[[tag]]\nname = \"" + name + "\"\nlink = \"line\"\nstation = " + std::to_string(station) + "\naddress = \"" +
           address + "\"\ninterval = \"100ms\"\n" + extra;
}

// Every message of the node since its first NBIRTH but NDEATH and the
// commands: seq 0 in an NBIRTH, one more (mod 256) in each one after it.
void ExpectInSequence(const std::vector<Message> &messages)
{
    std::optional<uint32_t> expected;
    for (const Message &m : messages) {
        if (m.topic.rfind("spBv1.0/plant/", 0) != 0 || m.topic == Topic("NDEATH")) continue;
        if (m.topic.find("CMD/") != std::string::npos) continue;
        const spb::Payload p = Decode(m);
        if (m.topic == Topic("NBIRTH")) {
            EXPECT_EQ(p.seq(), 0u) << "NBIRTH";
        } else if (expected) {
            EXPECT_EQ(p.seq(), *expected) << m.topic;
        }
        if (expected || m.topic == Topic("NBIRTH")) expected = static_cast<uint32_t>((p.seq() + 1) % 256);
    }
}

// What the Write Result of `device` has said so far, in one text.
std::string WriteResults(const Client &client, const std::string &device)
{
    std::string said;
    for (const std::string kind : {"DBIRTH", "DDATA"}) {
        for (const Message &m : client.On(Topic(kind, device))) {
            const spb::Payload p = Decode(m);
            for (const Metric &x : p.metrics()) {
                if (x.has_string_value()) said += x.string_value() + "\n";
            }
        }
    }
    return said;
}

// A reload goes on in the broker session it has (one CONNECT, its bdSeq,
// seq counting on): a device whose metrics changed dies and is born again
// with its new set, the kept tag in it good with its value; a device that
// did not change hears nothing. The changed tag took a new alias, so a
// host's command by the old one is refused and writes nothing. A map that
// changes nothing says nothing; one with a new link (new node metrics)
// makes the node born again, as a rebirth command does.
TEST_F(Sparkplug, AReloadGoesOnInTheSameSessionSayingOnlyWhatChanged)
{
    Broker broker(dir_, "broker", "log_type notice\n");
    dir_.File("plc.mem", "D30 = 5\nD31 = 6\nD32 = 8\nD33 = 9\n");
    testing_support::ChildProcess sim({CNET_SIM_PATH, "--quiet", "--tcp", "127.0.0.1:0", "--clients", "2", "--station",
                                       "1,2", "--memory", dir_.Path("plc.mem")});
    const std::string address = sim.FirstLine();
    const std::string link = "[[link]]\nname = \"line\"\ntcp = \"" + address + "\"\nstations = [1, 2]\ntimeout = \"200ms\"\n";
    const std::string other = "[[link]]\nname = \"other\"\nsim = true\nstations = [1]\n"
                              "[[tag]]\nname = \"far\"\nlink = \"other\"\nstation = 1\naddress = \"D0\"\n";
    const std::string still = TagOn("still", 2, "D30");
    const std::string kept = TagOn("kept", 1, "D30");
    GatewayProcess gateway(dir_, "gw",
                           Map(broker.Port(), dir_, link,
                               kept + TagOn("sp", 1, "D31", "writable = true\n") + TagOn("gone", 1, "D32") + still));
    Client client(broker.Port(), "spBv1.0/#");
    ASSERT_TRUE(client.Wait([&] {
        return !client.On(Topic("DBIRTH", "line-1")).empty() && !client.On(Topic("DBIRTH", "line-2")).empty();
    })) << gateway.Process().Stderr();
    const spb::Payload nbirth = Decode(client.On(Topic("NBIRTH")).at(0));
    const spb::Payload first = Decode(client.On(Topic("DBIRTH", "line-1")).at(0));
    ASSERT_NE(Named(first, "sp"), nullptr);
    const uint64_t oldSp = Named(first, "sp")->alias();

    // sp read elsewhere, gone gone, new new: line-1 dies and is born with its new set.
    const size_t before = client.Messages().size();
    const std::string changed = kept + TagOn("sp", 1, "D33", "writable = true\n") + TagOn("new", 1, "D32") + still;
    dir_.File("gw.toml", Map(broker.Port(), dir_, link, changed));
    gateway.Process().Signal(SIGHUP);
    auto since = [&](size_t from, const std::string &topic) {
        std::vector<Message> list;
        for (size_t i = from; i < client.Messages().size(); ++i) {
            if (client.Messages()[i].topic == topic) list.push_back(client.Messages()[i]);
        }
        return list;
    };
    ASSERT_TRUE(client.Wait([&] { return !since(before, Topic("DBIRTH", "line-1")).empty(); }))
        << gateway.Process().Stderr();
    ASSERT_EQ(since(before, Topic("DDEATH", "line-1")).size(), 1u);
    const spb::Payload dbirth = Decode(since(before, Topic("DBIRTH", "line-1")).at(0));
    EXPECT_EQ(Named(dbirth, "gone"), nullptr);
    ASSERT_NE(Named(dbirth, "new"), nullptr);
    EXPECT_EQ(Named(dbirth, "new")->int_value(), 8u);
    ASSERT_NE(Named(dbirth, "sp"), nullptr);
    EXPECT_EQ(Named(dbirth, "sp")->int_value(), 9u);
    EXPECT_NE(Named(dbirth, "sp")->alias(), oldSp);
    const Metric *keptMetric = Named(dbirth, "kept");
    ASSERT_NE(keptMetric, nullptr);
    EXPECT_EQ(QualityOf(*keptMetric), 192);
    EXPECT_EQ(keptMetric->int_value(), 5u);
    EXPECT_EQ(keptMetric->alias(), Named(first, "kept")->alias());

    // A host that has not seen the new birth commands sp by its old alias:
    // refused, and neither word written. By name, the new sp is written.
    Metric m;
    m.set_alias(oldSp);
    m.set_datatype(spb::UInt16);
    m.set_int_value(77);
    Command(client, "line-1", m);
    ASSERT_TRUE(client.Wait([&] {
        return WriteResults(client, "line-1").find("has no metric alias " + std::to_string(oldSp)) != std::string::npos;
    })) << WriteResults(client, "line-1");
    m.clear_alias();
    m.set_name("sp");
    m.set_int_value(78);
    Command(client, "line-1", m);
    ASSERT_TRUE(client.Wait([&] { return WriteResults(client, "line-1").find("\"value\":78") != std::string::npos; }))
        << WriteResults(client, "line-1");
    EXPECT_EQ(PlcWord(address, "D31"), 6) << "the old alias was written";
    EXPECT_EQ(PlcWord(address, "D33"), 78);

    // The same map again: not a birth or a death.
    const size_t same = client.Messages().size();
    dir_.File("gw.toml", Map(broker.Port(), dir_, link, "# read again\n" + changed));
    gateway.Process().Signal(SIGHUP);
    gateway.Process().StderrUntil("the map taken in the same session; devices with other metrics: 0, gone: 0");
    client.Wait([] { return false; }, 1s);
    for (size_t i = same; i < client.Messages().size(); ++i) {
        const std::string &topic = client.Messages()[i].topic;
        EXPECT_EQ(topic.find("BIRTH"), std::string::npos) << topic << " after a reload that changed nothing";
        EXPECT_EQ(topic.find("DEATH"), std::string::npos) << topic << " after a reload that changed nothing";
    }

    // A new link: its counters are node metrics, so the node is born again
    // (same bdSeq, seq 0) and every device after it.
    const size_t linked = client.Messages().size();
    dir_.File("gw.toml", Map(broker.Port(), dir_, link + other, changed));
    gateway.Process().Signal(SIGHUP);
    ASSERT_TRUE(client.Wait([&] {
        return !since(linked, Topic("DBIRTH", "other-1")).empty() && !since(linked, Topic("DBIRTH", "line-1")).empty() &&
               !since(linked, Topic("DBIRTH", "line-2")).empty();
    })) << gateway.Process().Stderr();
    ASSERT_EQ(since(linked, Topic("NBIRTH")).size(), 1u);
    const spb::Payload reborn = Decode(since(linked, Topic("NBIRTH")).at(0));
    EXPECT_EQ(reborn.seq(), 0u);
    ASSERT_NE(Named(reborn, "Link/other/polls"), nullptr);
    ASSERT_NE(Named(reborn, "bdSeq"), nullptr);
    EXPECT_EQ(Named(reborn, "bdSeq")->long_value(), Named(nbirth, "bdSeq")->long_value());

    EXPECT_TRUE(client.On(Topic("NDEATH")).empty()) << "the session ended";
    EXPECT_EQ(client.On(Topic("DBIRTH", "line-2")).size(), 2u) << "line-2 born again before the new link";
    ExpectInSequence(client.Messages());
    EXPECT_EQ(gateway.Stop(), 0);
    const std::string log = broker.Log();
    size_t connects = 0;
    for (size_t at = log.find(" as cab "); at != std::string::npos; at = log.find(" as cab ", at + 1)) ++connects;
    EXPECT_EQ(connects, 1u) << log;
}

// Readings stored while no host took them, of a tag whose address the map
// then changes: none of the old address's is sent under the tag's name,
// whether the new map comes by a reload or by a restart (the store keeps
// how each metric was read), and the kept tag's history still goes out.
class SparkplugStoredReadings : public Sparkplug, public testing::WithParamInterface<bool> {};

TEST_P(SparkplugStoredReadings, OfATagTheMapChangedAreDropped)
{
    const bool restart = GetParam();
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D20 = counter every 100ms\nD21 = counter every 100ms\nD22 = 1000\n");
    const std::string link = "[[link]]\nname = \"line\"\nsim = true\nsim_memory = \"plc.mem\"\nstations = [1]\n";
    const std::string host = "primary_host_id = \"scada\"\n";
    const std::string before = Map(broker.Port(), dir_, link, Tag("count", "D20") + Tag("moved", "D21"), host);
    const std::string after = Map(broker.Port(), dir_, link, Tag("count", "D20") + Tag("moved", "D22"), host);
    Client client(broker.Port(), "spBv1.0/#");
    const std::string state = "spBv1.0/STATE/scada";
    const uint64_t t0 = NowMs();
    client.Publish(state, HostState(false, t0), true);
    auto gateway = std::make_unique<GatewayProcess>(dir_, "gw", before);
    gateway->Process().ReadFor(1500ms);  // counts stored
    if (restart) {
        ASSERT_EQ(gateway->Stop(), 0);
        gateway = std::make_unique<GatewayProcess>(dir_, "gw", after);
    } else {
        dir_.File("gw.toml", after);
        gateway->Process().Signal(SIGHUP);
        gateway->Process().StderrUntil("the map taken in the same session");
    }
    gateway->Process().StderrUntil("stored readings of tags the map changed or dropped: not sent");

    client.Publish(state, HostState(true, t0 + 1), true);
    ASSERT_TRUE(client.Wait([&] { return !client.On(Topic("DBIRTH", "line-1")).empty(); })) << gateway->Process().Stderr();
    const spb::Payload dbirth = Decode(client.On(Topic("DBIRTH", "line-1")).back());
    ASSERT_NE(Named(dbirth, "moved"), nullptr);
    EXPECT_EQ(Named(dbirth, "moved")->int_value(), 1000u);
    const uint64_t count = Named(dbirth, "count")->alias(), moved = Named(dbirth, "moved")->alias();
    ASSERT_TRUE(client.Wait([&] { return Counts(client.Messages(), count, false).size() >= 2; }));
    EXPECT_GE(Counts(client.Messages(), count, true).size(), 5u) << "the kept tag's history";
    for (const Message &m : client.On(Topic("DDATA", "line-1"))) {
        const spb::Payload data = Decode(m);
        for (const Metric &x : data.metrics()) {
            if (x.alias() == moved) {
                EXPECT_EQ(x.int_value(), 1000u) << "a reading of D21 sent as moved (historical: " << x.is_historical() << ")";
            }
        }
    }
    EXPECT_EQ(gateway->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(ByReloadOrRestart, SparkplugStoredReadings, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Restart" : "Reload"; });

}  // namespace
