// The gateway in this process, polling embedded simulators: typed values
// from several lines, quality through a silenced station, and the write
// path (round trip, refusals, duplicates, outcomes unknown).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <future>
#include <thread>

#include "gateway/config_loader.h"
#include "gateway/gateway.h"
#include "recording_sink.h"
#include "support/child_process.h"

namespace cnetgw {
namespace {

class TempDir {
public:
    TempDir()
    {
        path_ = std::filesystem::temp_directory_path() /
                ("cnet-gateway-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string &name, const std::string &text) const
    {
        const auto p = path_ / name;
        std::ofstream(p) << text;
        return p.string();
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

class GatewayTest : public testing::Test {
protected:
    void Run(const std::string &map)
    {
        config_ = ParseConfig(map, dir_.File("map.toml", map));
        gateway_ = std::make_unique<Gateway>(config_, std::make_shared<cnethost::Driver>(CNETDRV_PATH));
        if (before_) gateway_->AddSink(before_);
        gateway_->AddSink(sink_);
        gateway_->Start();
    }

    Json Write(const std::string &tag, const std::string &payload)
    {
        std::promise<Json> result;
        gateway_->Writes().Submit(tag, payload, [&](const Json &r) { result.set_value(r); }, {.surface = "test"});
        auto future = result.get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no result";
        return future.get();
    }

    void TearDown() override
    {
        if (gateway_) gateway_->Stop();
    }

    TempDir dir_;
    GatewayConfig config_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<PublicationSink> before_;  // a sink ahead of sink_, when set
    std::unique_ptr<Gateway> gateway_;
};

// A raw TCP connection to HOST:PORT, or -1.
int ConnectTo(const std::string &address)
{
    const auto colon = address.rfind(':');
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
    close(s);
    return -1;
}

std::string Line(const std::string &name, const std::string &memory, const std::string &extra = "")
{
    return "[[link]]\nname = \"" + name + "\"\nsim = true\nsim_memory = \"" + memory +
           "\"\nstations = [1, 2]\ntimeout = \"50ms\"\nback_off = \"100ms\"\nback_off_max = \"200ms\"\n" + extra;
}

std::string Tag(const std::string &name, const std::string &link, int station, const std::string &address,
                const std::string &extra = "", const std::string &interval = "50ms")
{
    return "[[tag]]\nname = \"" + name + "\"\nlink = \"" + link + "\"\nstation = " + std::to_string(station) +
           "\naddress = \"" + address + "\"\ninterval = \"" + interval + "\"\n" + extra;
}

TEST_F(GatewayTest, ValuesFromThreeLinesOfTwoStationsArriveTyped)
{
    dir_.File("plc.mem", "D0 = 0xFFFE 0xFFFF\nD2 = 0x0000 0x4049\nD4 = 0x4B4F\nM1.3 = 1\ncontact T7 = 1\n");
    std::string map;
    for (const std::string line : {"a", "b", "c"}) {
        map += Line(line, "plc.mem");
        for (const int station : {1, 2}) {
            const std::string base = line + "/" + std::to_string(station) + "/";
            map += Tag(base + "i32", line, station, "D0", "type = \"i32\"\n") +
                   Tag(base + "f32", line, station, "D2", "type = \"f32\"\n") +
                   Tag(base + "str", line, station, "D4", "type = \"str\"\nlength = 2\n") +
                   Tag(base + "bit", line, station, "M19") + Tag(base + "contact", line, station, "T7");
        }
    }
    Run(map);
    ASSERT_TRUE(sink_->WaitFor([](const std::vector<Recorded> &all) { return all.size() >= 30; }));
    for (const std::string line : {"a", "b", "c"}) {
        for (const std::string station : {"1", "2"}) {
            const std::string base = line + "/" + station + "/";
            auto first = [&](const std::string &tag) {
                const auto of = sink_->Of(base + tag);
                return of.empty() ? Json("none") : of.front().state.value;
            };
            EXPECT_EQ(first("i32"), Json(-2)) << base;
            EXPECT_TRUE(first("i32").is_number_integer()) << base;
            EXPECT_EQ(first("f32"), Json(3.140625)) << base;
            EXPECT_EQ(first("str"), Json("OK")) << base;
            EXPECT_EQ(first("bit"), Json(true)) << base;
            EXPECT_EQ(first("contact"), Json(true)) << base;
            // Unchanged values are published once, not on every poll.
            EXPECT_EQ(sink_->Of(base + "i32").size(), 1u) << base;
        }
    }
}

TEST_F(GatewayTest, ASilencedStationTurnsItsTagsBadOnceAndBackToGood)
{
    dir_.File("plc.mem", "D0 = 7\n");
    Run(Line("l", "plc.mem", "sim_faults = [\"noreply,for=2,limit=6\"]\nretries = 0\n") + Tag("one", "l", 1, "D0", "", "300ms") +
        Tag("two", "l", 2, "D0", "", "300ms") + Tag("two-bit", "l", 2, "M0", "", "300ms"));
    const auto goodAgain = [](const TagState &s) { return s.quality == Quality::Good; };
    ASSERT_TRUE(sink_->WaitFor([&](const std::vector<Recorded> &all) {
        return Last("two", goodAgain)(all) && Last("two-bit", goodAgain)(all) && all.size() >= 5;
    }));
    for (const std::string tag : {"two", "two-bit"}) {
        const auto of = sink_->Of(tag);
        ASSERT_EQ(of.size(), 2u) << tag;  // bad once, however many polls failed; then good
        EXPECT_EQ(of[0].state.quality, Quality::Bad);
        EXPECT_TRUE(of[0].state.value.is_null());
        EXPECT_NE(of[0].state.error.find("no reply"), std::string::npos) << of[0].state.error;
        EXPECT_EQ(of[1].state.quality, Quality::Good);
    }
    // The other station on the line never missed a beat.
    const auto one = sink_->Of("one");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].state.quality, Quality::Good);
}

TEST_F(GatewayTest, AWriteGoesOnceAndIsReadBack)
{
    dir_.File("plc.mem", "D10 = 100\n");
    Run(Line("l", "plc.mem") + Tag("sp", "l", 1, "D10", "scale = 0.1\nwritable = true\n") +
        Tag("ro", "l", 1, "D11") + Tag("coil", "l", 1, "M5", "writable = true\n"));
    const Json ok = Write("sp", R"({"value": 12.5, "id": "w1"})");
    EXPECT_EQ(ok["result"], "ok") << ok.dump();
    EXPECT_EQ(ok["value"], 12.5) << ok.dump();
    EXPECT_EQ(ok["id"], "w1");
    ASSERT_TRUE(sink_->WaitFor(Last("sp", [](const TagState &s) { return s.value == Json(12.5); })));

    // The same message again, as a QoS 1 redelivery: answered, not written.
    const Json again = Write("sp", R"({"value": 12.5, "id": "w1"})");
    EXPECT_EQ(again["result"], "ok");
    EXPECT_EQ(again["duplicate"], true);
    EXPECT_EQ(gateway_->Counters()[0].writes, 1u);

    EXPECT_EQ(Write("coil", "true")["result"], "ok");
    EXPECT_EQ(Write("coil", "1")["value"], true);

    const Json refused = Write("ro", "5");
    EXPECT_EQ(refused["result"], "error");
    EXPECT_NE(refused["error"].get<std::string>().find("not writable"), std::string::npos);
    EXPECT_EQ(Write("sp", "12.55")["result"], "error");  // between two raw steps of 0.1
    EXPECT_EQ(Write("nosuch", "1")["result"], "error");
    EXPECT_EQ(gateway_->Counters()[0].writes, 3u);
}

// An enumeration publishes the name of the PLC's number and writes the
// number of the name asked; a number it does not name is bad, not a name;
// a bit of a word follows its word and is never written itself.
TEST_F(GatewayTest, AnEnumerationAndABitOfAWordThroughTheLine)
{
    dir_.File("plc.mem", "D20 = 1\nD21 = 7\nD22 = 8\n");
    Run(Line("l", "plc.mem") +
        Tag("mode", "l", 1, "D20", "values = {0 = \"stopped\", 1 = \"running\", 2 = \"fault\"}\nwritable = true\n") +
        Tag("other", "l", 1, "D21", "values = {0 = \"stopped\"}\n") + Tag("door", "l", 1, "D22", "bit = 3\n") +
        Tag("word", "l", 1, "D22", "writable = true\n"));
    ASSERT_TRUE(sink_->WaitFor(Last("mode", [](const TagState &s) { return s.value == "running"; })));
    ASSERT_TRUE(sink_->WaitFor(Last("other", [](const TagState &s) {
        return s.quality == Quality::Bad && s.value.is_null() && s.error == "value 7 has no name in the map";
    })));
    ASSERT_TRUE(sink_->WaitFor(Last("door", [](const TagState &s) { return s.value == true; })));

    const Json ok = Write("mode", "fault");
    EXPECT_EQ(ok["result"], "ok") << ok.dump();
    EXPECT_EQ(ok["value"], "fault") << ok.dump();
    ASSERT_TRUE(sink_->WaitFor(Last("mode", [](const TagState &s) { return s.value == "fault" && s.words == std::vector<uint16_t>{2}; })));
    EXPECT_EQ(Write("mode", R"({"value":0})")["value"], "stopped");
    const Json unknown = Write("mode", "Fault");
    EXPECT_EQ(unknown["result"], "error");
    EXPECT_NE(unknown["error"].get<std::string>().find("\"stopped\" (0), \"running\" (1), \"fault\" (2)"), std::string::npos)
        << unknown.dump();
    EXPECT_EQ(Write("door", "false")["result"], "error");  // read only

    EXPECT_EQ(Write("word", "0")["result"], "ok");
    ASSERT_TRUE(sink_->WaitFor(Last("door", [](const TagState &s) { return s.value == false; })));
    EXPECT_EQ(gateway_->Counters()[0].writes, 3u);
}

std::vector<Json> LogLines(const std::string &path)
{
    std::vector<Json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

// Payloads are taken whole or refused with a result that quotes a short,
// escaped prefix of them; none of these writes anything.
TEST_F(GatewayTest, PayloadsThatAreNoValueAreRefusedWithAShortEscapedResult)
{
    dir_.File("plc.mem", "D10 = 100\n");
    Run(Line("l", "plc.mem") + Tag("sp", "l", 1, "D10", "writable = true\n") +
        Tag("s", "l", 1, "D20", "type = \"str\"\nlength = 4\nwritable = true\n"));
    const struct {
        std::string tag, payload, why;
    } cases[] = {
        {"sp", std::string("6\0xyz", 5), "not UTF-8 text without NUL: '6\\x00xyz'"},
        {"sp", "\xFF", "'\\xFF'"},
        {"sp", "", "empty payload"},
        {"sp", R"({"value": 1, "id": ")" + std::string(200, 'i') + R"("})", "an id is at most 128 characters"},
        {"sp", std::string(1 << 20, 'x'), "too long for a number"},
        {"sp", R"({"value": 1, "extra": 2})", "not \"extra\""},
        {"s", "caf\xC3\xA9", "caf\\xC3\\xA9"},
        {"no\xFFsuch", "1", "no tag is named 'no\\xFFsuch'"},
    };
    for (const auto &c : cases) {
        const Json result = Write(c.tag, c.payload);
        EXPECT_EQ(result["result"], "error") << result.dump();
        const std::string why = result.value("error", "");
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_LT(why.size(), 400u);
    }
    EXPECT_EQ(gateway_->Counters()[0].writes, 0u);
    EXPECT_EQ(Write("sp", "6")["value"], 6);
}

// Acknowledgements 40 ms late (within the 50 ms time-out) and a flood of writes: a bounded queue, and
// a write that waited longer than write_max_age is not written at all.
TEST_F(GatewayTest, AFloodOfWritesIsBoundedAndALateWriteExpiresUnwritten)
{
    dir_.File("plc.mem", "D10 = 0\n");
    Run("[gateway]\nwrite_max_age = \"1s\"\n" +
        Line("l", "plc.mem", "sim_faults = [\"delay:40ms,cmd=WSB\"]\n") +
        Tag("sp", "l", 1, "D10", "writable = true\n", "1h"));
    constexpr int kSent = 200;
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::pair<int, Json>> results;
    for (int v = 1; v <= kSent; ++v) {
        gateway_->Writes().Submit(
            "sp", std::to_string(v),
            [&, v](const Json &r) {
                std::lock_guard lock(mutex);
                results.emplace_back(v, r);
                answered.notify_all();
            },
            {.surface = "test"});
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return results.size() == kSent; }));
    }
    int ok = 0, full = 0, expired = 0, lastWritten = 0;
    for (const auto &[v, r] : results) {
        const std::string why = r.value("error", "");
        if (r["result"] == "ok") {
            ++ok;
            EXPECT_GT(v, lastWritten) << "written in the order sent";
            lastWritten = v;
        } else if (why.find("writes waiting: not written") != std::string::npos) {
            ++full;
        } else if (why.starts_with("expired: not written")) {
            ++expired;
        } else {
            ADD_FAILURE() << r.dump();
        }
    }
    // One link holds so many writes (and the worker took a few meanwhile).
    EXPECT_LE(ok + expired, static_cast<int>(kWritesWaiting) + 4);
    EXPECT_GT(full, 0);
    EXPECT_GT(expired, 0);
    EXPECT_GE(ok, 1);
    EXPECT_EQ(gateway_->Counters()[0].writes, static_cast<uint64_t>(ok));
    EXPECT_EQ(Write("sp", "0")["value"], 0);  // and a new write goes at once
}

// A sink that fails every publication of its.
class FailingSink : public PublicationSink {
public:
    std::string_view Name() const override { return "failing"; }
    void PublishTag(const TagConfig &, const TagState &) override { throw std::runtime_error("disk full \xFF"); }
    void PublishLinkCounters(const LinkConfig &, const LinkCounters &) override { throw std::bad_alloc(); }
    void Tick() override { throw std::logic_error("tick"); }
};

TEST_F(GatewayTest, ASinkThatFailsSkipsItsPublicationsAndHoldsUpNothing)
{
    dir_.File("plc.mem", "D0 = 5\n");
    before_ = std::make_shared<FailingSink>();
    Run("[gateway]\nlinks_every = \"1s\"\n" + Line("l", "plc.mem") + Tag("a", "l", 1, "D0", "writable = true\n"));
    ASSERT_TRUE(sink_->WaitFor(Last("a", [](const TagState &s) { return s.value == Json(5); })));
    EXPECT_EQ(Write("a", "6")["value"], 6);
    ASSERT_TRUE(sink_->WaitFor(Last("a", [](const TagState &s) { return s.value == Json(6); })));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gateway_->Counters()[0].publishFailures < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(gateway_->Counters()[0].publishFailures, 3u);  // the tag twice, then the counters
}

// Each request that got a result is one line, written before the result
// was answered; a redelivered duplicate is no second line.
TEST_F(GatewayTest, EveryWriteIsLoggedOnceBeforeItsResultIsAnswered)
{
    dir_.File("plc.mem", "D10 = 100\n");
    const std::string log = dir_.File("writes.log", "");
    Run("[gateway]\nwrite_log = \"writes.log\"\n" + Line("l", "plc.mem") +
        Tag("sp", "l", 1, "D10", "scale = 0.1\nwritable = true\n") + Tag("coil", "l", 1, "M5", "writable = true\n") +
        Tag("ro", "l", 1, "D11"));
    size_t linesWhenAnswered = 0;
    std::promise<void> answered;
    gateway_->Writes().Submit(
        "sp", R"({"value": 12.5, "id": "w1"})",
        [&](const Json &) {
            linesWhenAnswered = LogLines(log).size();
            answered.set_value();
        },
        {.surface = "page", .user = "ada", .address = "10.0.0.7"});
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(linesWhenAnswered, 1u);
    EXPECT_EQ(Write("sp", R"({"value": 12.5, "id": "w1"})")["duplicate"], true);
    EXPECT_EQ(Write("coil", "true")["result"], "ok");
    EXPECT_EQ(Write("ro", "5")["result"], "error");
    EXPECT_EQ(Write("nosuch", "1")["result"], "error");

    const std::vector<Json> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 4u);
    const Json first = lines[0];
    EXPECT_EQ(first["surface"], "page");
    EXPECT_EQ(first["user"], "ada");
    EXPECT_EQ(first["address"], "10.0.0.7");
    EXPECT_EQ(first["tag"], "sp");
    EXPECT_EQ(first["asked"], 12.5);
    EXPECT_EQ(first["words"], Json::array({125}));
    EXPECT_EQ(first["result"], "ok");
    EXPECT_EQ(first["read_back"], 12.5);
    EXPECT_EQ(first["id"], "w1");
    EXPECT_EQ(lines[1]["bit"], true);
    EXPECT_EQ(lines[1]["surface"], "test");
    EXPECT_EQ(lines[2]["result"], "error");
    EXPECT_FALSE(lines[2].contains("words"));  // refused before anything went out
    EXPECT_EQ(lines[3]["tag"], "nosuch");
}

TEST_F(GatewayTest, AWriteWithoutAcknowledgementIsReportedUnknownAndNotSentAgain)
{
    dir_.File("plc.mem", "D10 = 1\n");
    Run(Line("l", "plc.mem", "sim_faults = [\"noreply,cmd=WSB,limit=1\", \"nak:7132,cmd=WSS\"]\n") +
        Tag("d", "l", 1, "D10", "writable = true\n", "1h") + Tag("m", "l", 1, "M3", "writable = true\n", "1h"));
    // The first round: one frame for each tag (then none for an hour).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gateway_->Counters()[0].frames < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(gateway_->Counters()[0].frames, 2u);
    const Json unknown = Write("d", "2");
    EXPECT_EQ(unknown["result"], "unknown") << unknown.dump();
    EXPECT_EQ(gateway_->Counters()[0].frames, 3u);  // one write frame, never repeated

    const Json nak = Write("m", "1");
    EXPECT_EQ(nak["result"], "error") << nak.dump();
    EXPECT_EQ(nak["code"], "7132");
}

// A line out of step after a silent station sends no write until a
// resynchronising frame is answered: a write asked for meanwhile fails as
// not written (no frame of it left), never as "unknown".
TEST_F(GatewayTest, AWriteThatNeverLeftIsReportedNotWrittenNotUnknown)
{
    dir_.File("plc.mem", "D10 = 1\n");
    Run(Line("l", "plc.mem", "retries = 0\nsim_faults = [\"noreply\"]\n") +
        Tag("d", "l", 1, "D10", "writable = true\n", "50ms"));
    ASSERT_TRUE(sink_->WaitFor(Last("d", [](const TagState &s) { return s.quality == Quality::Bad; })));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the late limit: out of step
    const Json result = Write("d", "2");
    EXPECT_EQ(result["result"], "error") << result.dump();
    EXPECT_NE(result.value("error", "").find("not written"), std::string::npos) << result.dump();
}

TEST_F(GatewayTest, ALostLinkTurnsItsTagsBadAndIsOpenedAgain)
{
    auto sim = std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{CNET_SIM_PATH, "--quiet", "--tcp", "127.0.0.1:0", "--station", "1,2"});
    const std::string address = sim->FirstLine();
    Run("[[link]]\nname = \"l\"\ntcp = \"" + address +
        "\"\nstations = [1, 2]\ntimeout = \"100ms\"\nback_off = \"100ms\"\nback_off_max = \"200ms\"\n" +
        Tag("a", "l", 1, "D0") + Tag("b", "l", 2, "M0", "writable = true\n"));
    const auto good = [](const TagState &s) { return s.quality == Quality::Good; };
    const auto bad = [](const TagState &s) { return s.quality == Quality::Bad; };
    ASSERT_TRUE(sink_->WaitFor(Last("a", good)));

    sim.reset();  // the serial gateway goes away
    ASSERT_TRUE(sink_->WaitFor([&](const auto &all) { return Last("a", bad)(all) && Last("b", bad)(all); }));
    EXPECT_FALSE(gateway_->Counters()[0].linkUp);
    const Json refused = Write("b", "1");  // answered now, not after the link's back-off
    EXPECT_EQ(refused["result"], "error");
    EXPECT_NE(refused["error"].get<std::string>().find("is down"), std::string::npos) << refused.dump();

    sim = std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{CNET_SIM_PATH, "--quiet", "--tcp", address, "--station", "1,2"});
    sim->FirstLine();
    ASSERT_TRUE(sink_->WaitFor([&](const auto &all) { return Last("a", good)(all) && Last("b", good)(all); }));
    const LinkCounters counters = gateway_->Counters()[0];
    EXPECT_TRUE(counters.linkUp);
    EXPECT_GE(counters.reconnects, 1u);
    // Good, bad once, good again (stale too, while the host library tried
    // to reconnect within the operation for longer than two intervals).
    std::vector<Recorded> a;
    for (const Recorded &r : sink_->Of("a")) {
        if (r.state.quality != Quality::Stale) a.push_back(r);
    }
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].state.quality, Quality::Bad);
    EXPECT_NE(a[1].state.error.find("link lost"), std::string::npos) << a[1].state.error;
}

// A second client taking the line over closes the gateway's connection
// while its write frame waits for an answer.
TEST_F(GatewayTest, ALinkLostDuringAWriteIsReportedUnknownAndOpenedAgain)
{
    auto sim = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        CNET_SIM_PATH, "--quiet", "--tcp", "127.0.0.1:0", "--station", "1", "--fault", "delay:400ms,cmd=WSB"});
    const std::string address = sim->FirstLine();
    Run("[[link]]\nname = \"l\"\ntcp = \"" + address +
        "\"\nstations = [1]\ntimeout = \"1s\"\nback_off = \"100ms\"\nback_off_max = \"200ms\"\n" +
        Tag("a", "l", 1, "D0") + Tag("w", "l", 1, "D5", "writable = true\n"));
    const auto good = [](const TagState &s) { return s.quality == Quality::Good; };
    ASSERT_TRUE(sink_->WaitFor(Last("a", good)));

    std::promise<Json> result;
    gateway_->Writes().Submit("w", "7", [&](const Json &r) { result.set_value(r); }, {.surface = "test"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the write frame is on the line
    {
        const int intruder = ConnectTo(address);
        ASSERT_GE(intruder, 0);
        auto future = result.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const Json outcome = future.get();
        EXPECT_EQ(outcome["result"], "unknown") << outcome.dump();
        ASSERT_TRUE(sink_->WaitFor(Last("a", [](const TagState &s) { return s.quality == Quality::Bad; })));
        close(intruder);  // the gateway's next connection is the line again
    }
    ASSERT_TRUE(sink_->WaitFor([&](const auto &all) { return Last("a", good)(all) && Last("w", good)(all); }));
    EXPECT_GE(gateway_->Counters()[0].reconnects, 1u);
    EXPECT_EQ(Write("w", "8")["result"], "ok");
}

TEST_F(GatewayTest, ALostSerialDeviceTurnsItsTagsBadNotACrash)
{
    auto sim = std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{CNET_SIM_PATH, "--quiet", "--pty", "--station", "1"});
    const std::string device = sim->FirstLine();
    // A long back-off: the next attempt to open the path must not find
    // another test's pseudo-terminal there (TCP shows the reopening).
    Run("[[link]]\nname = \"rs485\"\nport = \"" + device + "\"\ntimeout = \"100ms\"\nback_off = \"1m\"\n" +
        Tag("a", "rs485", 1, "D0"));
    ASSERT_TRUE(sink_->WaitFor(Last("a", [](const TagState &s) { return s.quality == Quality::Good; })));
    sim.reset();  // the adapter is pulled: the pseudo-terminal goes away
    ASSERT_TRUE(sink_->WaitFor(Last("a", [](const TagState &s) { return s.quality == Quality::Bad; })));
    EXPECT_NE(sink_->Of("a").back().state.error.find("link lost"), std::string::npos);
    EXPECT_FALSE(gateway_->Counters()[0].linkUp);
}

// A reload hands the kept link's session to the next map's worker: its
// simulator's memory (a value written before is read after), its counters
// and its open client go on, a kept tag is good with its value before the
// new worker has read anything, and a write waiting when the reload comes
// (here for the tag the new map drops) is answered, not written, and one
// done before is still known by its id.
TEST_F(GatewayTest, AReloadedMapGoesOnWithTheLinkAndTagsItKeeps)
{
    dir_.File("plc.mem", "D0 = 5\nD1 = 6\nD2 = 7\n");
    const std::string line = Line("l", "plc.mem");
    Run(line + Tag("kept", "l", 1, "D0", "writable = true\n", "200ms") + Tag("gone", "l", 1, "D1", "writable = true\n"));
    ASSERT_EQ(Write("kept", R"({"value": 42, "id": "w1"})")["result"], "ok");
    ASSERT_TRUE(sink_->WaitFor(Last("gone", [](const TagState &s) { return s.quality == Quality::Good; })));

    // The worker held in a task of its own while a write for "gone" queues
    // behind it; the reload asks it to stop, and then the task ends.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<Json> taskResult;
    std::promise<void> holding;
    WriteJob hold;
    hold.task = [released, &holding](cnethost::Client &) {
        holding.set_value();
        released.wait();
        return Json{{"result", "ok"}};
    };
    hold.done = [&](const Json &r) { taskResult.set_value(r); };
    gateway_->RunOnLink(0, std::move(hold));
    holding.get_future().wait();  // a task still queued would be answered, not run
    std::promise<Json> goneResult;
    gateway_->Writes().Submit("gone", "9", [&](const Json &r) { goneResult.set_value(r); }, {.surface = "test"});

    const std::string next = line + Tag("kept", "l", 1, "D0", "writable = true\n", "200ms") + Tag("new", "l", 1, "D2");
    const GatewayConfig config = ParseConfig(next, dir_.File("next.toml", next));
    const MapChange change = CompareMaps(config_, config);
    const LinkCounters before = gateway_->Counters()[0];
    auto handover = std::async(std::launch::async, [&] { return gateway_->Handover(change); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    Inheritance inherited = handover.get();
    EXPECT_EQ(taskResult.get_future().get()["result"], "ok");
    auto gone = goneResult.get_future();
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const Json refused = gone.get();
    EXPECT_EQ(refused["result"], "error");
    EXPECT_EQ(refused["error"], "the map is being reloaded: not written");
    ASSERT_EQ(inherited.links.count("l"), 1u);
    EXPECT_EQ(inherited.tags.count("kept"), 1u);
    EXPECT_EQ(inherited.tags.count("gone"), 0u);

    auto sink = std::make_shared<RecordingSink>();
    Gateway reloaded(config, std::make_shared<cnethost::Driver>(CNETDRV_PATH), std::move(inherited));
    reloaded.AddSink(sink);
    const TagState kept = reloaded.Store().Get(0);
    EXPECT_EQ(kept.quality, Quality::Good);
    EXPECT_EQ(kept.value, Json(42));
    reloaded.Start();
    ASSERT_TRUE(sink->WaitFor(Last("new", [](const TagState &s) { return s.value == Json(7); })));
    EXPECT_EQ(Json(reloaded.Store().Get(0).value), Json(42)) << "read from the simulator the link kept";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const Recorded &r : sink->Of("kept")) EXPECT_EQ(r.state.quality, Quality::Good);
    const LinkCounters after = reloaded.Counters()[0];
    EXPECT_GT(after.polls, before.polls);
    EXPECT_EQ(after.reconnects, before.reconnects);
    EXPECT_TRUE(after.linkUp);
    // The write of before, delivered again: answered, not written again.
    std::promise<Json> again;
    reloaded.Writes().Submit("kept", R"({"value": 42, "id": "w1"})", [&](const Json &r) { again.set_value(r); },
                             {.surface = "test"});
    EXPECT_EQ(again.get_future().get()["duplicate"], true);
    EXPECT_EQ(reloaded.Counters()[0].writes, before.writes);
    reloaded.Stop();
}

}  // namespace
}  // namespace cnetgw
