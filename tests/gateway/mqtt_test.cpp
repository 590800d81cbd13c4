// cnet-gateway against a real mosquitto on loopback: typed values from
// three lines of two stations, writes and their results under redelivery,
// a broker killed and restarted, a silenced station, two gateways into one
// broker, and a bridge carrying one gateway's tree to a second broker.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

#include "chaos_proxy.h"
#include "gateway/sparkplug_metrics.h"
#include "mqtt_fixtures.h"
#include "support/sim_process.h"

namespace {

using namespace mqtt_testing;
using Json = nlohmann::json;

std::string MqttSection(int port, const std::string &extra = "")
{
    return "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
           "\nreconnect_min = \"100ms\"\nreconnect_max = \"1s\"\n" + extra;
}

std::string Gateway(const std::string &name, const std::string &extra = "")
{
    return "[gateway]\nname = \"" + name + "\"\nlinks_every = \"1s\"\n" + extra;
}

std::string SimLine(const std::string &name, const std::string &memory, const std::string &extra = "")
{
    return "[[link]]\nname = \"" + name + "\"\nsim = true\nsim_memory = \"" + memory +
           "\"\nstations = [1, 2]\ntimeout = \"50ms\"\nback_off = \"100ms\"\nback_off_max = \"200ms\"\n" + extra;
}

std::string Tag(const std::string &name, const std::string &link, int station, const std::string &address,
                const std::string &extra = "")
{
    return "[[tag]]\nname = \"" + name + "\"\nlink = \"" + link + "\"\nstation = " + std::to_string(station) +
           "\naddress = \"" + address + "\"\ninterval = \"100ms\"\n" + extra;
}

Json PayloadOf(const std::optional<Message> &m) { return m ? Json::parse(m->payload) : Json(); }

// A broker of MQTT 3.1.1 only, as far as a client's CONNECT goes: it refuses
// any other protocol level as 3.1.1 does ("unacceptable protocol version")
// and accepts level 4. It records the level of every CONNECT.
class OldBroker {
public:
    OldBroker()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listener_, 4);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~OldBroker()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int Port() const { return port_; }
    std::vector<int> Levels()
    {
        std::lock_guard lock(mutex_);
        return levels_;
    }

private:
    void Serve()
    {
        for (;;) {
            const int s = accept(listener_, nullptr, nullptr);
            if (s < 0) return;
            uint8_t head[16] = {};
            // Fixed header (2 bytes for a short CONNECT), then "\0\4MQTT" and the level.
            if (recv(s, head, 9, MSG_WAITALL) == 9) {
                std::lock_guard lock(mutex_);
                levels_.push_back(head[8]);
                const uint8_t connack[] = {0x20, 0x02, 0x00, static_cast<uint8_t>(head[8] == 4 ? 0x00 : 0x01)};
                send(s, connack, sizeof connack, MSG_NOSIGNAL);
            }
            if (head[8] == 4) {
                char sink[256];
                while (recv(s, sink, sizeof sink, 0) > 0) {
                }
            }
            close(s);
        }
    }
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> levels_;
};

class Mqtt : public testing::Test {
protected:
    TempDir dir_;
};

TEST_F(Mqtt, ValuesFromThreeLinesOfTwoStationsArriveTypedRetainedAndInOrder)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D0 = 0xFFFE 0xFFFF\nD2 = 0x0000 0x4049\nD4 = 0x4B4F\nM1.3 = 1\nD20 = counter every 100ms\n");
    std::string map = Gateway("gw") + MqttSection(broker.Port());
    for (const std::string line : {"a", "b", "c"}) {
        map += SimLine(line, "plc.mem");
        for (const int s : {1, 2}) {
            const std::string base = line + "/" + std::to_string(s) + "/";
            map += Tag(base + "i32", line, s, "D0", "type = \"i32\"\n") + Tag(base + "f32", line, s, "D2", "type = \"f32\"\n") +
                   Tag(base + "str", line, s, "D4", "type = \"str\"\nlength = 2\n") + Tag(base + "bit", line, s, "M19") +
                   Tag(base + "n", line, s, "D10", "writable = true\n") + Tag(base + "count", line, s, "D20");
        }
    }
    GatewayProcess gateway(dir_, "gw", map);
    Client client(broker.Port(), "cnet/gw/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/$status", "online")) << gateway.Process().Stderr();
    for (const std::string line : {"a", "b", "c"}) {
        for (const std::string s : {"1", "2"}) {
            const std::string base = "cnet/gw/" + line + "/" + s + "/";
            ASSERT_TRUE(client.Wait([&] {
                for (const char *t : {"i32", "f32", "str", "bit", "n"}) {
                    if (!client.Last(base + t)) return false;
                }
                return true;
            })) << base;
            const Json i32 = PayloadOf(client.Last(base + "i32"));
            EXPECT_EQ(i32["value"], -2) << base;
            EXPECT_EQ(i32["quality"], "good");
            EXPECT_TRUE(i32["ts"].get<std::string>().ends_with("+00:00")) << i32;
            EXPECT_EQ(PayloadOf(client.Last(base + "f32"))["value"], 3.140625) << base;
            EXPECT_EQ(PayloadOf(client.Last(base + "str"))["value"], "OK") << base;
            EXPECT_EQ(PayloadOf(client.Last(base + "bit"))["value"], true) << base;
        }
    }
    // In order: a run of writes shows up as the same run of values.
    for (int v = 1; v <= 5; ++v) {
        client.Publish("cnet/gw/b/2/n/set", std::to_string(v));
        ASSERT_TRUE(client.WaitFor("cnet/gw/b/2/n/set/result", "\"value\":" + std::to_string(v)));
    }
    std::vector<int> seen;  // a value the gateway republished (on connecting) counts once
    for (const Message &m : client.On("cnet/gw/b/2/n")) {
        const int v = Json::parse(m.payload)["value"];
        if (seen.empty() || seen.back() != v) seen.push_back(v);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // Each line's counters only ever go up, every step published in order.
    for (const std::string line : {"a", "b", "c"}) {
        for (const std::string s : {"1", "2"}) {
            const std::string topic = "cnet/gw/" + line + "/" + s + "/count";
            ASSERT_TRUE(client.Wait([&] { return client.On(topic).size() >= 5; })) << topic;
            const auto counts = client.On(topic);
            for (size_t i = 1; i < counts.size(); ++i) {
                EXPECT_GE(Json::parse(counts[i].payload)["value"], Json::parse(counts[i - 1].payload)["value"]);
            }
        }
    }
    // Retained: a subscriber that comes later gets every tag at once.
    Client late(broker.Port(), "cnet/gw/a/#");
    ASSERT_TRUE(late.Wait([&] { return late.Messages().size() >= 10; }, 5s));
    for (const Message &m : late.Messages()) EXPECT_TRUE(m.retained) << m.topic;
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(Mqtt, AWriteRoundTripsOnceUnderRedeliveryAndRefusalsAreAnswered)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D10 = 100\n");
    Client client(broker.Port(), "cnet/gw/#");
    // A retained write, left on the broker before the gateway comes: it
    // would be written again at every reconnection, so it is refused.
    client.Publish("cnet/gw/sp/set", "13", true);
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw", "write_log = \"writes.log\"\n") + MqttSection(broker.Port()) +
                               SimLine("l", "plc.mem") + Tag("sp", "l", 1, "D10", "scale = 0.1\nwritable = true\n") +
                               Tag("ro", "l", 1, "D11"));
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp/set/result", "retained write is refused"));
    client.Publish("cnet/gw/sp/set", "", true);  // clears the retained message
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp", "10.0"));
    client.Clear();

    const std::string request = R"({"value": 12.5, "id": "req-1"})";
    client.Publish("cnet/gw/sp/set", request);
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp/set/result", "req-1"));
    client.Publish("cnet/gw/sp/set", request);  // as a QoS 1 redelivery would
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp/set/result", "duplicate"));
    const auto results = client.On("cnet/gw/sp/set/result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(Json::parse(results[0].payload), Json::parse(R"({"result":"ok","value":12.5,"id":"req-1"})"));
    EXPECT_FALSE(results[0].retained);
    ASSERT_TRUE(client.WaitFor("cnet/gw/$links/l", "\"writes\":1,"));
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp", "12.5"));

    client.Publish("cnet/gw/ro/set", "3");
    ASSERT_TRUE(client.WaitFor("cnet/gw/ro/set/result", "not writable"));
    client.Publish("cnet/gw/sp/set", "abc");
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp/set/result", "\"result\":\"error\""));
    EXPECT_EQ(gateway.Stop(), 0);

    // The write log: the write once (not its redelivery) and both refusals;
    // the retained message never reached the write path.
    std::ifstream log(dir_.Path("writes.log"));
    std::vector<Json> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["surface"], "mqtt");
    EXPECT_EQ(lines[0]["id"], "req-1");
    EXPECT_EQ(lines[0]["words"], Json::array({125}));
    EXPECT_EQ(lines[1]["tag"], "ro");
    EXPECT_EQ(lines[2]["asked"], "abc");
}

// Under MQTT 5 every retained write is seen as one, whenever it was sent:
// refused with a result, never written, and cleared from the broker.
TEST_F(Mqtt, RetainedWritesAreRefusedClearedAndEverySetIsAnswered)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D10 = 100\n");
    Client client(broker.Port(), "cnet/gw/#");
    client.Publish("cnet/gw/sp/set", "13", true);  // left before the gateway comes
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw") + MqttSection(broker.Port()) + SimLine("l", "plc.mem") +
                               Tag("sp", "l", 1, "D10", "scale = 0.1\nwritable = true\n"));
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp/set/result", "retained write is refused")) << gateway.Process().Stderr();
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp", "10.0"));
    client.Clear();
    client.Publish("cnet/gw/sp/set", "14", true);  // while it is connected
    ASSERT_TRUE(client.WaitFor("cnet/gw/sp/set/result", "retained write is refused"));

    struct Case {
        std::string topic, payload, answer;
    };
    const std::vector<Case> cases = {
        {"cnet/gw/nosuch/set", "1", "no tag is named 'nosuch'"},
        {"cnet/gw/deeper/nosuch/set", "1", "no tag is named 'deeper/nosuch'"},
        {"cnet/gw/sp/set", "", "empty payload"},
    };
    for (const Case &c : cases) {
        client.Publish(c.topic, c.payload);
        EXPECT_TRUE(client.WaitFor(c.topic + "/result", c.answer)) << c.topic;
    }
    // Nothing was written, and the broker keeps no write for the next one.
    ASSERT_TRUE(client.WaitFor("cnet/gw/$links/l", "\"writes\":0,"));
    for (const Message &m : client.On("cnet/gw/sp")) EXPECT_EQ(Json::parse(m.payload)["value"], 10.0);
    Client fresh(broker.Port(), "cnet/gw/sp/set");
    fresh.Pump(300ms);
    for (const Message &m : fresh.Messages()) EXPECT_TRUE(m.payload.empty()) << m.payload;
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(Mqtt, ARetainedDcmdIsRefusedInTheBirthClearedAndNotWrittenByANewProcess)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D10 = 100\n");
    const std::string map = Gateway("gw") + MqttSection(broker.Port(), "payload = \"sparkplug\"\n") +
                            SimLine("l", "plc.mem") + Tag("sp", "l", 1, "D10", "writable = true\n");
    cnetgw::spb::Payload command;
    command.set_timestamp(1);
    auto &metric = *command.add_metrics();
    metric.set_name("sp");
    metric.set_datatype(cnetgw::spb::UInt16);
    metric.set_int_value(42);
    Client client(broker.Port(), "spBv1.0/#");
    client.Publish("spBv1.0/cnet/DCMD/gw/l-1", command.SerializeAsString(), true);
    for (int run = 0; run < 2; ++run) {
        client.Clear();
        GatewayProcess gateway(dir_, "gw", map);
        ASSERT_TRUE(client.Wait([&] { return client.Last("spBv1.0/cnet/DBIRTH/gw/l-1").has_value(); }))
            << gateway.Process().Stderr();
        cnetgw::spb::Payload birth;
        ASSERT_TRUE(birth.ParseFromString(client.Last("spBv1.0/cnet/DBIRTH/gw/l-1")->payload));
        for (const auto &m : birth.metrics()) {
            if (m.name() == "sp") {
                EXPECT_EQ(m.int_value(), 100u) << run;
            }
        }
        // The refusal is the device's Write Result: in its birth, or in a
        // DDATA when the command came in after the birth.
        if (run == 0) {
            EXPECT_TRUE(client.Wait([&] {
                for (const std::string kind : {"DBIRTH", "DDATA"}) {
                    for (const Message &m : client.On("spBv1.0/cnet/" + kind + "/gw/l-1")) {
                        if (m.payload.find("a retained command is refused") != std::string::npos) return true;
                    }
                }
                return false;
            })) << gateway.Process().Stderr();
        }
        EXPECT_EQ(gateway.Stop(), 0);
    }
    Client fresh(broker.Port(), "spBv1.0/cnet/DCMD/#");
    fresh.Pump(300ms);
    for (const Message &m : fresh.Messages()) EXPECT_TRUE(m.payload.empty());
}

TEST_F(Mqtt, ABrokerThatRefusesMqtt5IsAskedAgainIn311)
{
    OldBroker old;
    dir_.File("plc.mem", "D0 = 1\n");
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw") + MqttSection(old.Port()) + SimLine("l", "plc.mem") + Tag("x", "l", 1, "D0"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (old.Levels().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const std::vector<int> levels = old.Levels();
    ASSERT_GE(levels.size(), 2u) << gateway.Process().Stderr();
    EXPECT_EQ(levels[0], 5);
    EXPECT_EQ(levels[1], 4);
    EXPECT_EQ(gateway.Stop(), 0);
    EXPECT_NE(gateway.Process().Stderr().find("does not speak MQTT 5"), std::string::npos);
}

// Bytes that are no UTF-8, from the PLC and from the broker, are escaped
// text in every payload, and refused writes: the gateway goes on.
TEST_F(Mqtt, BytesThatAreNotUtf8AreEscapedOrRefusedAndTheGatewayGoesOn)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D4 = 0x6163 0xE966\nD8 = 0x1A2B\n");
    const std::string tags = Tag("s", "l", 1, "D4", "type = \"str\"\nlength = 4\n") +
                             Tag("h", "l", 1, "D8", "type = \"hex\"\nwritable = true\n");
    {
        GatewayProcess gateway(dir_, "json", Gateway("json") + MqttSection(broker.Port()) + SimLine("l", "plc.mem") + tags);
        Client client(broker.Port(), "cnet/json/#");
        ASSERT_TRUE(client.WaitFor("cnet/json/s", "good")) << gateway.Process().Stderr();
        EXPECT_EQ(PayloadOf(client.Last("cnet/json/s"))["value"], "caf\\xE9");
        client.Publish("cnet/json/h/set", "\xFF");
        ASSERT_TRUE(client.WaitFor("cnet/json/h/set/result", "\\\\xFF"));
        client.Publish("cnet/json/h/set", "0x0102");
        ASSERT_TRUE(client.WaitFor("cnet/json/h/set/result", "\"value\":\"0x0102\""));
        EXPECT_EQ(gateway.Stop(), 0);
    }
    GatewayProcess gateway(dir_, "spb",
                           Gateway("spb") + MqttSection(broker.Port(), "payload = \"sparkplug\"\n") +
                               SimLine("l", "plc.mem") + tags);
    Client client(broker.Port(), "spBv1.0/#");
    ASSERT_TRUE(client.Wait([&] { return client.Last("spBv1.0/cnet/DBIRTH/spb/l-1").has_value(); }))
        << gateway.Process().Stderr();
    cnetgw::spb::Payload birth;
    ASSERT_TRUE(birth.ParseFromString(client.Last("spBv1.0/cnet/DBIRTH/spb/l-1")->payload));
    for (const auto &m : birth.metrics()) {
        if (m.name() == "s") {
            EXPECT_EQ(m.string_value(), "caf\\xE9");
        }
        if (m.name() == "h") {
            EXPECT_EQ(m.int_value(), 0x1A2Bu);  // a new process: the simulator as the map loads it
        }
    }
    cnetgw::spb::Payload command;
    auto &metric = *command.add_metrics();
    metric.set_name("\xFF");
    metric.set_datatype(cnetgw::spb::UInt16);
    metric.set_int_value(1);
    client.Publish("spBv1.0/cnet/DCMD/spb/l-1", command.SerializeAsString());
    ASSERT_TRUE(client.Wait([&] {
        for (const Message &m : client.On("spBv1.0/cnet/DDATA/spb/l-1")) {
            if (m.payload.find("no metric \\\\xFF") != std::string::npos) return true;
        }
        return false;
    })) << gateway.Process().Stderr();
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(Mqtt, ABrokerDownAtTheStartOrRestartedGetsEveryTagsLatestValueAgain)
{
    Broker broker(dir_, "broker");
    broker.Kill();  // down before the gateway starts
    dir_.File("plc.mem", "D0 = 1 2 3\n");
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw") + MqttSection(broker.Port()) + SimLine("l", "plc.mem") + Tag("a", "l", 1, "D0") +
                               Tag("b", "l", 1, "D1", "writable = true\n") + Tag("c", "l", 2, "D2"));
    std::this_thread::sleep_for(300ms);
    broker.Start();
    {
        Client client(broker.Port(), "cnet/gw/#");
        ASSERT_TRUE(client.WaitFor("cnet/gw/c", "\"value\":3")) << gateway.Process().Stderr();
        client.Publish("cnet/gw/b/set", "20");
        ASSERT_TRUE(client.WaitFor("cnet/gw/b", "\"value\":20"));
    }
    // The broker forgets everything (no persistence); the gateway keeps polling.
    broker.Kill();
    std::this_thread::sleep_for(300ms);
    broker.Start();
    Client client(broker.Port(), "cnet/gw/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/$status", "online", 15s));
    ASSERT_TRUE(client.Wait([&] { return client.Last("cnet/gw/a") && client.Last("cnet/gw/b") && client.Last("cnet/gw/c"); }));
    EXPECT_EQ(PayloadOf(client.Last("cnet/gw/a"))["value"], 1);
    EXPECT_EQ(PayloadOf(client.Last("cnet/gw/b"))["value"], 20);
    EXPECT_EQ(PayloadOf(client.Last("cnet/gw/c"))["value"], 3);
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(Mqtt, ASilencedStationTurnsItsTagsBadAndBackToGood)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D0 = 5\n");
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw") + MqttSection(broker.Port()) +
                               SimLine("l", "plc.mem", "retries = 0\nsim_faults = [\"noreply,for=2,limit=8\"]\n") +
                               Tag("up", "l", 1, "D0") + Tag("down", "l", 2, "D0"));
    Client client(broker.Port(), "cnet/gw/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/down", "\"quality\":\"good\"", 15s));
    std::vector<std::string> qualities;
    for (const Message &m : client.On("cnet/gw/down")) qualities.push_back(Json::parse(m.payload)["quality"]);
    EXPECT_EQ(qualities, (std::vector<std::string>{"bad", "good"}));
    EXPECT_EQ(PayloadOf(client.On("cnet/gw/down").front())["value"], nullptr);
    EXPECT_EQ(PayloadOf(client.Last("cnet/gw/up"))["quality"], "good");
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(Mqtt, TwoGatewaysIntoOneBrokerAndABridgeToASecondBroker)
{
    Broker plant(dir_, "plant");
    Broker cabinet(dir_, "cabinet",
                   "connection plant\naddress 127.0.0.1:" + std::to_string(plant.Port()) +
                       "\ncleansession true\nrestart_timeout 1\ntopic cnet/cab2/# out 1\n");
    dir_.File("plc.mem", "D0 = 11\n");
    GatewayProcess one(dir_, "cab1",
                       Gateway("cab1") + MqttSection(plant.Port()) + SimLine("l", "plc.mem") + Tag("x", "l", 1, "D0"));
    GatewayProcess two(dir_, "cab2",
                       Gateway("cab2") + MqttSection(cabinet.Port()) + SimLine("l", "plc.mem") + Tag("x", "l", 1, "D0"));
    Client client(plant.Port(), "cnet/#");
    ASSERT_TRUE(client.WaitFor("cnet/cab1/x", "\"value\":11"));
    ASSERT_TRUE(client.WaitFor("cnet/cab2/x", "\"value\":11", 15s));  // over the bridge
    EXPECT_TRUE(client.WaitFor("cnet/cab1/$status", "online"));
    EXPECT_TRUE(client.WaitFor("cnet/cab2/$status", "online"));
    EXPECT_EQ(one.Stop(), 0);
    EXPECT_TRUE(client.WaitFor("cnet/cab1/$status", "offline"));
    EXPECT_EQ(two.Stop(), 0);
}

TEST_F(Mqtt, AWriteLandsInThePlcAsAnIndependentCheckerReadsIt)
{
    // One simulator serving two connections at once: the gateway's, and
    // the cnet tool's, which checks what the PLC holds.
    testing_support::ChildProcess sim(
        {CNET_SIM_PATH, "--quiet", "--tcp", "127.0.0.1:0", "--clients", "2", "--station", "1,2"});
    const std::string address = sim.FirstLine();
    Broker broker(dir_, "broker");
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw") + MqttSection(broker.Port()) + "[[link]]\nname = \"l\"\ntcp = \"" + address +
                               "\"\nstations = [1, 2]\ntimeout = \"200ms\"\n" +
                               Tag("f", "l", 2, "D30", "type = \"f32\"\nwritable = true\n"));
    Client client(broker.Port(), "cnet/gw/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/$status", "online"));
    client.Publish("cnet/gw/f/set", R"({"value": -2.5, "id": "c1"})");
    ASSERT_TRUE(client.WaitFor("cnet/gw/f/set/result", R"("result":"ok","value":-2.5)"));
    const auto checked = testing_support::Run(
        {CNET_TOOL_PATH, "--tcp", address, "--station", "2", "--format", "json", "read", "D30", "2"});
    ASSERT_EQ(checked.status, 0) << checked.err;
    const Json words = Json::parse(checked.out)["values"];
    EXPECT_EQ(words[0]["decimal"], 0x0000);  // -2.5f is 0xC0200000, low word first
    EXPECT_EQ(words[1]["decimal"], 0xC020);
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(Mqtt, CredentialsComeFromAFileOrTheEnvironmentAndAreNeverPrinted)
{
    const std::string passwords = dir_.Path("passwords");
    ASSERT_EQ(testing_support::Run({"/usr/bin/mosquitto_passwd", "-b", "-c", passwords, "cab7", "s3cret-Pw"}).status, 0);
    Broker broker(dir_, "broker", "password_file " + passwords + "\n", false);
    dir_.File("plc.mem", "D0 = 4\n");
    dir_.File("mqtt.secret", "cab7\ns3cret-Pw\n");
    dir_.File("wrong.secret", "cab7\nnot-it-Pw\n");
    const std::string tags = SimLine("l", "plc.mem") + Tag("x", "l", 1, "D0");
    Client client(broker.Port(), "cnet/#", "", "cab7", "s3cret-Pw");
    ASSERT_TRUE(client.Connected());

    GatewayProcess fromFile(dir_, "file", Gateway("file") + MqttSection(broker.Port(), "credentials_file = \"mqtt.secret\"\n") + tags);
    EXPECT_TRUE(client.WaitFor("cnet/file/x", "\"value\":4"));
    EXPECT_EQ(fromFile.Stop(), 0);

    setenv("CNET_MQTT_USERNAME", "cab7", 1);
    setenv("CNET_MQTT_PASSWORD", "s3cret-Pw", 1);
    GatewayProcess fromEnvironment(dir_, "env", Gateway("env") + MqttSection(broker.Port()) + tags);
    unsetenv("CNET_MQTT_USERNAME");
    unsetenv("CNET_MQTT_PASSWORD");
    EXPECT_TRUE(client.WaitFor("cnet/env/x", "\"value\":4"));
    EXPECT_EQ(fromEnvironment.Stop(), 0);

    GatewayProcess refused(dir_, "wrong", Gateway("wrong") + MqttSection(broker.Port(), "credentials_file = \"wrong.secret\"\n") + tags);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(refused.Stop(), 0);
    EXPECT_FALSE(client.Last("cnet/wrong/x"));
    const std::string said = refused.Process().Stderr();
    EXPECT_NE(said.find("refused"), std::string::npos) << said;
    EXPECT_EQ(said.find("not-it-Pw"), std::string::npos) << said;
}

TEST_F(Mqtt, TlsToTheBrokerWithACaFile)
{
    auto openssl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/openssl");
        return testing_support::Run(args).status;
    };
    const std::string ca = dir_.Path("ca.pem"), caKey = dir_.Path("ca.key"), key = dir_.Path("server.key"),
                      request = dir_.Path("server.csr"), cert = dir_.Path("server.pem");
    const std::string san = dir_.File("san.ext", "subjectAltName=IP:127.0.0.1\n");
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "1",
                       "-subj", "/CN=cnet test CA"}),
              0);
    ASSERT_EQ(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"}), 0);
    ASSERT_EQ(openssl({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert,
                       "-days", "1", "-extfile", san}),
              0);
    // A broker started as root reads its key after it has become the
    // mosquitto user.
    std::filesystem::permissions(key, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    Broker broker(dir_, "broker", "cafile " + ca + "\ncertfile " + cert + "\nkeyfile " + key + "\n");
    dir_.File("plc.mem", "D0 = 9\n");
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw") + MqttSection(broker.Port(), "ca_file = \"ca.pem\"\n") + SimLine("l", "plc.mem") +
                               Tag("x", "l", 1, "D0"));
    Client client(broker.Port(), "cnet/#", "", nullptr, nullptr, ca.c_str());
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(client.WaitFor("cnet/gw/x", "\"value\":9")) << gateway.Process().Stderr();
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(Mqtt, AGatewayKilledLeavesItsLastWillOffline)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "");
    GatewayProcess gateway(dir_, "gw",
                           Gateway("gw") + MqttSection(broker.Port()) + SimLine("l", "plc.mem") + Tag("x", "l", 1, "D0"));
    Client client(broker.Port(), "cnet/gw/$status");
    ASSERT_TRUE(client.WaitFor("cnet/gw/$status", "online"));
    gateway.Process().Signal(SIGKILL);
    EXPECT_TRUE(client.WaitFor("cnet/gw/$status", "offline"));
}

}  // namespace

namespace {

// The broker set-up of examples/mosquitto.acl, as it is: only a named
// operator's /set reaches the gateway; a reader's is dropped, and nobody but
// the gateway publishes values. The gateway's own user clears a retained
// write it refused.
TEST_F(Mqtt, UnderTheExampleAclOnlyTheOperatorWritesAndTheGatewayClearsRetainedWrites)
{
    const std::string passwords = dir_.Path("passwords");
    ASSERT_EQ(testing_support::Run({"/usr/bin/mosquitto_passwd", "-b", "-c", passwords, "hall2-cab7", "gw-Pw1"}).status, 0);
    ASSERT_EQ(testing_support::Run({"/usr/bin/mosquitto_passwd", "-b", passwords, "operator", "op-Pw1"}).status, 0);
    ASSERT_EQ(testing_support::Run({"/usr/bin/mosquitto_passwd", "-b", passwords, "viewer", "view-Pw1"}).status, 0);
    Broker broker(dir_, "broker",
                  "password_file " + passwords + "\nacl_file " + std::string(CNET_SOURCE_DIR) + "/examples/mosquitto.acl\n",
                  false);
    const std::string base = "plant/hall-2/cab-7";
    Client op(broker.Port(), base + "/#", "", "operator", "op-Pw1");
    Client viewer(broker.Port(), base + "/#", "", "viewer", "view-Pw1");
    ASSERT_TRUE(op.Connected() && viewer.Connected());
    // A retained write left by the operator before the gateway comes.
    ASSERT_TRUE(op.PublishAcknowledged(base + "/line1/sp/set", "13", true));

    dir_.File("plc.mem", "D10 = 100\n");
    dir_.File("gw.secret", "hall2-cab7\ngw-Pw1\n");
    GatewayProcess gateway(dir_, "gw",
                           "[gateway]\nname = \"hall2-cab7\"\nbase_topic = \"" + base +
                               "\"\nwrite_log = \"writes.log\"\n" +
                               MqttSection(broker.Port(), "credentials_file = \"gw.secret\"\n") + SimLine("l", "plc.mem") +
                               Tag("line1/sp", "l", 1, "D10", "writable = true\n"));
    ASSERT_TRUE(op.WaitFor(base + "/line1/sp/set/result", "retained write is refused"));
    ASSERT_TRUE(op.WaitFor(base + "/line1/sp", "\"value\":100"));
    Client late(broker.Port(), base + "/line1/sp/set", "", "viewer", "view-Pw1");
    late.Pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(late.On(base + "/line1/sp/set").empty()) << "the retained write is still on the broker";

    // The reader's write and forged value are dropped by the broker; the
    // operator's write, published after them, is done.
    ASSERT_TRUE(viewer.PublishAcknowledged(base + "/line1/sp/set", "55"));
    ASSERT_TRUE(op.PublishAcknowledged(base + "/line1/sp", R"({"value":999})", true));
    ASSERT_TRUE(op.PublishAcknowledged(base + "/line1/sp/set", "66"));
    ASSERT_TRUE(op.WaitFor(base + "/line1/sp/set/result", "\"value\":66"));
    EXPECT_EQ(gateway.Stop(), 0);
    for (const Message &m : op.Messages()) {
        EXPECT_EQ(m.payload.find("999"), std::string::npos) << m.topic;
        EXPECT_NE(m.payload, "55") << m.topic;
    }
    std::ifstream log(dir_.Path("writes.log"));
    std::vector<Json> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["asked"], 66);
    EXPECT_EQ(lines[0]["result"], "ok");
}

}  // namespace

namespace {

// SIGHUP reads the map again: one with a mistake is refused with its line
// and the gateway goes on; a good one takes over, its new tags published
// and the retained topics of the tags it dropped cleared from the broker.
TEST_F(Mqtt, AReloadRefusesABadMapAndClearsTheTagsAGoodOneDrops)
{
    Broker broker(dir_, "broker");
    dir_.File("plc.mem", "D0 = 11\nD1 = 22\n");
    const std::string head = Gateway("gw") + MqttSection(broker.Port()) + SimLine("l", "plc.mem");
    const std::string both = head + Tag("old", "l", 1, "D0") + Tag("kept", "l", 1, "D1");
    GatewayProcess gateway(dir_, "gw", both);
    Client client(broker.Port(), "cnet/gw/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/old", "11")) << gateway.Process().Stderr();

    dir_.File("gw.toml", both + "interval = = 1\n");
    gateway.Process().Signal(SIGHUP);
    gateway.Process().ReadFor(1s);
    EXPECT_NE(gateway.Process().Stderr().find("gw.toml:" + std::to_string(std::count(both.begin(), both.end(), '\n') + 1)),
              std::string::npos)
        << gateway.Process().Stderr();
    EXPECT_NE(gateway.Process().Stderr().find("the new map is refused; the running one goes on"), std::string::npos);

    client.Clear();
    dir_.File("gw.toml", head + Tag("kept", "l", 1, "D1") + Tag("new", "l", 1, "D0"));
    gateway.Process().Signal(SIGHUP);
    EXPECT_TRUE(client.WaitFor("cnet/gw/new", "11")) << gateway.Process().Stderr();
    EXPECT_TRUE(client.Wait([&] {
        const auto old = client.Last("cnet/gw/old");
        return old && old->payload.empty();  // the broker forwards the clearing message
    })) << "the dropped tag's retained value is cleared";
    EXPECT_TRUE(client.WaitFor("cnet/gw/kept", "22"));
    // A client that comes now sees no trace of the dropped tag.
    Client late(broker.Port(), "cnet/gw/#");
    late.WaitFor("cnet/gw/kept", "22");
    EXPECT_FALSE(late.Last("cnet/gw/old")) << late.Last("cnet/gw/old")->payload;
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace

namespace {

// A reload touches only what changed. Link "plc" (TCP, through a proxy that
// counts connections) keeps its settings and trades tag "gone" for "new";
// link "bench" (a simulator) gets another number of retries; tag "same" is as it
// was. The link keeps its one connection and its counters go on, "same"
// stays good throughout with its value, "gone" is cleared from the broker
// and "new" published (and announced to discovery, where "gone"'s config is
// cleared). A broken map after that stops nothing.
TEST_F(Mqtt, AReloadKeepsTheLinksAndTagsThatDidNotChange)
{
    Broker broker(dir_, "broker");
    const std::string memory = dir_.File("plc.mem", "D0 = 11\nD1 = 22\nD2 = 33\n");
    testing_support::SimProcess sim(testing_support::SimTransport::Tcp, {"--station", "1", "--memory", memory});
    chaos::DroppingProxy proxy(std::stoi(sim.Address().substr(sim.Address().rfind(':') + 1)));
    auto map = [&](const std::string &benchRetries, const std::string &tags) {
        return Gateway("gw") + MqttSection(broker.Port(), "discovery = \"homeassistant\"\n") +
               "[[link]]\nname = \"plc\"\ntcp = \"" + proxy.Endpoint() +
               "\"\nstations = [1]\ntimeout = \"500ms\"\n" +
               SimLine("bench", "plc.mem", "retries = " + benchRetries + "\n") + Tag("same", "plc", 1, "D0") +
               Tag("other", "bench", 2, "D0") + tags;
    };
    GatewayProcess gateway(dir_, "gw", map("1", Tag("gone", "plc", 1, "D1")));
    Client client(broker.Port(), "cnet/gw/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/gone", "22")) << (gateway.Process().ReadFor(100ms), gateway.Process().Stderr());
    ASSERT_TRUE(client.WaitFor("cnet/gw/same", "good"));
    Client discovery(broker.Port(), "homeassistant/#");
    ASSERT_TRUE(discovery.WaitFor("homeassistant/sensor/gw/gone/config", "cnet/gw/gone"));
    // Enough polls that counters started again would show fewer a second
    // after the reload.
    auto polls = [&] {
        const auto links = client.Last("cnet/gw/$links/plc");
        return links ? PayloadOf(links)["polls"].get<int>() : 0;
    };
    ASSERT_TRUE(client.Wait([&] { return polls() >= 20; })) << gateway.Process().Stderr();
    const Json before = PayloadOf(client.Last("cnet/gw/$links/plc"));

    client.Clear();
    dir_.File("gw.toml", map("2", Tag("new", "plc", 1, "D2")));
    gateway.Process().Signal(SIGHUP);
    EXPECT_TRUE(client.WaitFor("cnet/gw/new", "33")) << gateway.Process().Stderr();
    EXPECT_TRUE(client.Wait([&] {
        const auto gone = client.Last("cnet/gw/gone");
        return gone && gone->payload.empty();
    })) << "the removed tag's retained value is cleared";
    EXPECT_TRUE(discovery.WaitFor("homeassistant/sensor/gw/new/config", "cnet/gw/new"));
    EXPECT_TRUE(discovery.Wait([&] {
        const auto gone = discovery.Last("homeassistant/sensor/gw/gone/config");
        return gone && gone->payload.empty();
    })) << "the removed tag's discovery config is cleared";
    EXPECT_TRUE(client.Wait([&] { return polls() > 0; }));
    const Json after = PayloadOf(client.Last("cnet/gw/$links/plc"));
    EXPECT_GE(after["polls"], before["polls"]) << after.dump() << " after " << before.dump();
    EXPECT_EQ(after["reconnects"], before["reconnects"]) << after.dump();
    EXPECT_EQ(proxy.Accepted(), 1) << "the kept link opened a connection anew";
    gateway.Process().ReadFor(100ms);
    EXPECT_NE(gateway.Process().Stderr().find("1 link kept, 1 started anew, 0 removed; 1 tag kept, 1 added, 1 changed, 1 removed"),
              std::string::npos)
        << gateway.Process().Stderr();

    // A map that does not load: refused with its line, and the links and
    // tags go on as they were.
    dir_.File("gw.toml", map("2", "interval = = 1\n"));
    gateway.Process().Signal(SIGHUP);
    gateway.Process().ReadFor(1s);
    EXPECT_NE(gateway.Process().Stderr().find("gw.toml:"), std::string::npos);
    EXPECT_NE(gateway.Process().Stderr().find("the new map is refused; the running one goes on"), std::string::npos);
    client.Pump(500ms);
    EXPECT_EQ(proxy.Accepted(), 1);
    // The broker session went on: the kept tag's retained value stands and
    // is not sent again.
    EXPECT_TRUE(client.On("cnet/gw/same").empty()) << client.On("cnet/gw/same")[0].payload;

    for (const Message &m : client.On("cnet/gw/same")) EXPECT_NE(m.payload.find("\"quality\":\"good\""), std::string::npos) << m.payload;
    for (const Message &m : client.On("cnet/gw/same")) EXPECT_NE(m.payload.find("\"value\":11"), std::string::npos) << m.payload;
    for (const Message &m : client.On("cnet/gw/$status")) EXPECT_EQ(m.payload, "online");
    Client late(broker.Port(), "cnet/gw/#");
    late.WaitFor("cnet/gw/new", "33");
    EXPECT_FALSE(late.Last("cnet/gw/gone"));
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace

namespace {

// How many times the broker took a CONNECT from client `id` (its notice
// log, which names the client of every connection).
int ConnectsOf(Broker &broker, const std::string &id)
{
    const std::string log = broker.Log(), mark = " as " + id + " (";
    int n = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
}

// A reload goes on over the broker session it has: one CONNECT in all, no
// $status, nothing again for the tag that stayed (neither its value nor
// its discovery config). What the map dropped is cleared (a tag, a link's
// counters, their discovery configs); a tag read elsewhere with another
// unit is published and announced anew; a deeper tag name than any
// before is subscribed, so that a write to it is answered and done. Writes
// sent all through the reload get one answer each.
TEST_F(Mqtt, AReloadGoesOnOverTheSameBrokerSessionAndSendsOnlyWhatChanged)
{
    Broker broker(dir_, "broker", "log_type notice\n");
    dir_.File("plc.mem", "D0 = 11\nD1 = 22\nD2 = 33\nD3 = 44\n");
    auto map = [&](const std::string &rest) {
        return Gateway("gw") + MqttSection(broker.Port(), "discovery = \"homeassistant\"\n") + SimLine("l", "plc.mem") +
               Tag("same", "l", 1, "D0") + Tag("w", "l", 1, "D5", "writable = true\n") + rest;
    };
    GatewayProcess gateway(dir_, "gw",
                           map(SimLine("old", "plc.mem") + Tag("o", "old", 1, "D0") + Tag("gone", "l", 1, "D1") +
                               Tag("moved", "l", 1, "D2", "unit = \"kW\"\n")));
    Client client(broker.Port(), "cnet/gw/#");
    Client discovery(broker.Port(), "homeassistant/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/moved", "33")) << gateway.Process().Stderr();
    ASSERT_TRUE(client.WaitFor("cnet/gw/same", "11"));
    ASSERT_TRUE(client.WaitFor("cnet/gw/$links/old", "polls"));
    ASSERT_TRUE(discovery.WaitFor("homeassistant/sensor/gw/same/config", "cnet/gw/same"));
    ASSERT_TRUE(discovery.WaitFor("homeassistant/binary_sensor/gw/link-old-up/config", "connectivity"));
    ASSERT_TRUE(discovery.WaitFor("homeassistant/number/gw/w/config", "cnet/gw/w/set"));
    ASSERT_EQ(ConnectsOf(broker, "gw"), 1) << broker.Log();

    client.Clear();
    discovery.Clear();
    dir_.File("gw.toml", map(Tag("moved", "l", 1, "D3", "unit = \"W\"\n") +
                             Tag("deep/er/tag", "l", 1, "D6", "writable = true\n")));
    const int writes = 50;
    for (int i = 0; i < writes; ++i) {
        if (i == 10) gateway.Process().Signal(SIGHUP);
        client.Publish("cnet/gw/w/set", Json({{"value", i}, {"id", "r" + std::to_string(i)}}).dump());
        discovery.Pump(1ms);
    }
    EXPECT_TRUE(client.WaitFor("cnet/gw/moved", "44")) << gateway.Process().Stderr();
    EXPECT_EQ(client.On("cnet/gw/moved").at(0).payload, "") << "D2's value left standing as the value of moved";
    client.Publish("cnet/gw/deep/er/tag/set", "7");
    EXPECT_TRUE(client.WaitFor("cnet/gw/deep/er/tag/set/result", "ok")) << "a deeper name is subscribed";
    EXPECT_TRUE(client.WaitFor("cnet/gw/deep/er/tag", "\"value\":7"));
    for (const char *topic : {"cnet/gw/gone", "cnet/gw/$links/old"}) {
        EXPECT_TRUE(client.Wait([&] {
            const auto m = client.Last(topic);
            return m && m->payload.empty();
        })) << topic << " is cleared";
    }
    for (const char *topic : {"homeassistant/sensor/gw/gone/config", "homeassistant/sensor/gw/o/config",
                              "homeassistant/binary_sensor/gw/link-old-up/config"}) {
        EXPECT_TRUE(discovery.Wait([&] {
            const auto m = discovery.Last(topic);
            return m && m->payload.empty();
        })) << topic << " is cleared";
    }
    EXPECT_TRUE(discovery.WaitFor("homeassistant/sensor/gw/moved/config", "\"unit_of_measurement\":\"W\""));
    EXPECT_TRUE(discovery.WaitFor("homeassistant/number/gw/deep_er_tag/config", "cnet/gw/deep/er/tag"));
    EXPECT_TRUE(client.Wait([&] {
        std::set<std::string> answered;
        for (const Message &m : client.On("cnet/gw/w/set/result")) answered.insert(PayloadOf(m)["id"].get<std::string>());
        return answered.size() == writes;
    })) << "every write is answered";
    client.Pump(500ms);
    discovery.Pump(100ms);

    EXPECT_EQ(client.On("cnet/gw/w/set/result").size(), size_t(writes)) << "a write answered twice";
    EXPECT_EQ(ConnectsOf(broker, "gw"), 1) << broker.Log();
    EXPECT_TRUE(client.On("cnet/gw/same").empty()) << client.On("cnet/gw/same")[0].payload;
    EXPECT_TRUE(client.On("cnet/gw/$status").empty()) << client.On("cnet/gw/$status")[0].payload;
    EXPECT_TRUE(discovery.On("homeassistant/sensor/gw/same/config").empty());
    EXPECT_TRUE(discovery.On("homeassistant/number/gw/w/config").empty());
    EXPECT_TRUE(discovery.On("homeassistant/binary_sensor/gw/link-l-up/config").empty());
    gateway.Process().ReadFor(100ms);
    EXPECT_NE(gateway.Process().Stderr().find("1 link kept, 0 started anew, 1 removed; 2 tags kept, 1 added, 1 changed, 2 removed"),
              std::string::npos)
        << gateway.Process().Stderr();
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace

namespace {

// A reload that changes the session's own settings (here its QoS) gets a
// new session: a second CONNECT, every tag's latest state again on it, the
// dropped tag cleared, and no offline between the two.
TEST_F(Mqtt, AReloadWithOtherSessionSettingsConnectsAnewAndPublishesEveryTagAgain)
{
    Broker broker(dir_, "broker", "log_type notice\n");
    dir_.File("plc.mem", "D0 = 11\nD1 = 22\n");
    const std::string head = Gateway("gw") + SimLine("l", "plc.mem") + Tag("same", "l", 1, "D0");
    GatewayProcess gateway(dir_, "gw", head + MqttSection(broker.Port()) + Tag("gone", "l", 1, "D1"));
    Client client(broker.Port(), "cnet/gw/#");
    ASSERT_TRUE(client.WaitFor("cnet/gw/gone", "22")) << gateway.Process().Stderr();
    ASSERT_TRUE(client.WaitFor("cnet/gw/same", "11"));

    client.Clear();
    dir_.File("gw.toml", head + MqttSection(broker.Port(), "qos = 0\n"));
    gateway.Process().Signal(SIGHUP);
    EXPECT_TRUE(client.WaitFor("cnet/gw/same", "11")) << gateway.Process().Stderr();
    EXPECT_TRUE(client.Wait([&] {
        const auto m = client.Last("cnet/gw/gone");
        return m && m->payload.empty();
    })) << "the dropped tag is cleared";
    EXPECT_EQ(ConnectsOf(broker, "gw"), 2) << broker.Log();
    for (const Message &m : client.On("cnet/gw/$status")) EXPECT_EQ(m.payload, "online");
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace
