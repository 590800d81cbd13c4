// The page on a real gateway in this process, polling its embedded
// simulator: the map's tags with their types and units, values and
// qualities as the gateway publishes them, and a write over HTTP through
// the gateway's write path to the simulated PLC and back.
#include "gateway/web/gateway_page.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "gateway/config_loader.h"
#include "gateway/gateway.h"
#include "gateway/map_change.h"
#include "stream_reader.h"
#include "support/closed_port.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Station 2 is silent by sim_faults and retries is 0, so its polls fail after a single 50ms
// timeout. The values of line/mode are out of order on purpose: by number they are stopped,
// running, "2" (0, 1, 7), while sorting by text or keeping the file's order would put "2" first.
const char *const kMap = R"(
[gateway]
name = "page"
links_every = "1s"

[[link]]
name = "line"
sim = true
stations = [1, 2]
timeout = "50ms"
retries = 0
back_off = "100ms"
back_off_max = "200ms"
sim_faults = ["noreply,for=2"]

[[tag]]
name = "line/level"
link = "line"
station = 1
address = "D10"
type = "i16"
scale = 0.5
unit = "mm"
writable = true
interval = "50ms"

[[tag]]
name = "line/run"
link = "line"
station = 1
address = "M3"
interval = "50ms"

[[tag]]
name = "line/silent"
link = "line"
station = 2
address = "D0"
interval = "50ms"

[[tag]]
name = "line/mode"
link = "line"
station = 1
address = "D20"
values = {7 = "2", 0 = "stopped", 1 = "running"}
writable = true
interval = "50ms"
)";

// Gives each test its own running gateway, with a page on a port of its own and writes allowed.
// Tests talk to it over HTTP alone, through the helpers below.
class GatewayPageTest : public testing::Test {
protected:
    // Writing to a connection the other side has closed raises SIGPIPE, which would end the whole
    // test process.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override
    {
        config_ = cnetgw::ParseConfig(kMap, "page.toml");
        // In this test's own folder, so the log starts empty and its lines can be counted.
        config_.writeLog = cnetgw::WriteLogConfig{.path = dir_ / "writes.log"};
        // The gateway keeps a reference to the config, so it is given the member and not a local.
        gateway_ = std::make_unique<cnetgw::Gateway>(config_, std::make_shared<cnethost::Driver>(CNETDRV_PATH));
        // Port 0 lets the system pick a free one; Start returns which.
        page_ = std::make_unique<cnetweb::GatewayPage>(
            *gateway_, cnetweb::WebOptions{.endpoint = {"127.0.0.1", 0}, .writes = true});
        // The sink is in place before the gateway starts, so the page hears its first values too.
        gateway_->AddSink(page_->Sink());
        port_ = page_->Start();
        gateway_->Start();
    }

    void TearDown() override
    {
        // The publisher stops first, then the page it publishes to.
        gateway_->Stop();
        page_->Stop();
    }

    // A new client for each call, so the helpers can be const and no connection state carries over
    // from one request to the next.
    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10, 0);
        return client;
    }

    // /api/tags once `ready` holds for it (or after five seconds).
    json TagsWhen(const std::function<bool(const json &)> &ready) const
    {
        // The last answer is returned even if `ready` never held, so a caller must still check
        // what it waited for.
        json tags;
        for (int i = 0; i < 100; ++i) {
            tags = json::parse(Client().Get("/api/tags")->body);
            if (ready(tags)) break;
            std::this_thread::sleep_for(50ms);
        }
        return tags;
    }

    // With no answer at all the status is -1 and the result null. A body that is not JSON gives a
    // discarded value instead of throwing, so the caller's own checks report it.
    json Write(const std::string &body, int &status) const
    {
        const auto result = Client().Post("/api/write", body, "application/json");
        status = result ? result->status : -1;
        return result ? json::parse(result->body, nullptr, false) : json();
    }

    // The reference points into `tags`: a temporary may be passed only where the result is used up
    // in the same expression. An unknown name throws, because operator[] on a const json needs the
    // key to be there.
    static const json &Tag(const json &tags, const std::string &name)
    {
        for (const json &tag : tags["tags"])
            if (tag["name"] == name) return tag;
        throw std::runtime_error("no tag " + name);
    }

    // Members are destroyed from the last up, so the page goes before the gateway it refers to,
    // and the gateway before its config.
    testing_support::TempFolder dir_;
    cnetgw::GatewayConfig config_;
    std::unique_ptr<cnetgw::Gateway> gateway_;
    std::unique_ptr<cnetweb::GatewayPage> page_;
    uint16_t port_ = 0;
};

TEST_F(GatewayPageTest, TheMapsTagsShowWhatTheGatewayPublishes)
{
    // Waits for both outcomes, since the silent station turns bad only after a timeout while the
    // other may be good long before.
    const json tags = TagsWhen([](const json &t) {
        return Tag(t, "line/level")["quality"] == "good" && Tag(t, "line/silent")["quality"] == "bad";
    });
    EXPECT_EQ(tags["gateway"], "page");
    const json &level = Tag(tags, "line/level");
    EXPECT_EQ(level["address"], "D10");
    EXPECT_EQ(level["type"], "i16");
    EXPECT_EQ(level["unit"], "mm");
    EXPECT_EQ(level["station"], 1);
    EXPECT_EQ(level["writable"], true);
    EXPECT_EQ(level["value"], 0.0);
    EXPECT_EQ(Tag(tags, "line/mode")["choices"], json::array({"stopped", "running", "2"})) << "in the order of their numbers";
    // A tag without named values has no such key at all, not an empty list.
    EXPECT_FALSE(level.contains("choices"));
    // The map gives this tag no type; it follows from the M address.
    EXPECT_EQ(Tag(tags, "line/run")["type"], "bool");
    EXPECT_EQ(Tag(tags, "line/run")["value"], false);
    const json &silent = Tag(tags, "line/silent");
    // No value ever came from station 2, so there is none to show beside the bad quality.
    EXPECT_TRUE(silent["value"].is_null());
    EXPECT_NE(silent["error"].get<std::string>().find("no reply"), std::string::npos) << silent;
    // The link's counters reach the page too.
    json links;
    // Counters may arrive later than tag values, so they get a wait of their own.
    for (int i = 0; i < 100; ++i) {
        links = json::parse(Client().Get("/api/links")->body);
        if (links["links"][0]["polls"].get<int>() > 0) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(links["links"][0]["name"], "line");
    EXPECT_GT(links["links"][0]["polls"].get<int>(), 0);
    EXPECT_GT(links["links"][0]["failures"].get<int>(), 0);  // station 2 never answers
    // Each station's state, as the link's worker found it: station 2
    // failing since its first unanswered poll, and why.
    for (int i = 0; i < 100 && links["links"][0]["stations"][1]["state"] != "failing"; ++i) {
        std::this_thread::sleep_for(50ms);
        links = json::parse(Client().Get("/api/links")->body);
    }
    const json &line = links["links"][0];
    // One silent station does not take the link down while the other still answers.
    EXPECT_EQ(line["up"], true) << line;
    ASSERT_EQ(line["stations"].size(), 2u) << line;
    // Compared as a whole object, so an answering station must carry neither `since` nor `error`.
    EXPECT_EQ(line["stations"][0], json({{"station", 1}, {"state", "answering"}})) << line;
    const json &failing = line["stations"][1];
    EXPECT_EQ(failing["station"], 2) << line;
    EXPECT_EQ(failing["state"], "failing") << line;
    EXPECT_NE(failing["error"].get<std::string>().find("no reply"), std::string::npos) << line;
    const int64_t since = failing["since"].get<int64_t>();
    // Both times are from the same answer. The start must lie within the last 60000 before `now`,
    // which a zero or a count from another starting point would fail.
    EXPECT_LE(since, links["now"].get<int64_t>());
    EXPECT_GT(since, links["now"].get<int64_t>() - 60000);
}

TEST_F(GatewayPageTest, AWriteGoesThroughTheGatewaysWritePathToThePlcAndBack)
{
    // A good value shows that station 1 is being polled before anything is written to it.
    TagsWhen([](const json &t) { return Tag(t, "line/level")["quality"] == "good"; });
    int status = 0;
    // Scaled as the map says: 12.5 mm is 25 in D10, read back as 12.5.
    json result = Write(R"({"tag":"line/level","value":12.5})", status);
    EXPECT_EQ(status, 200) << result;
    EXPECT_EQ(result["result"], "ok") << result;
    EXPECT_EQ(result["value"], 12.5) << result;
    // The tag list follows with a later poll, so the new value is waited for, then checked below
    // in case the wait ran out.
    const json tags = TagsWhen([](const json &t) { return Tag(t, "line/level")["value"] == 12.5; });
    EXPECT_EQ(Tag(tags, "line/level")["value"], 12.5);
    // The write path's own refusals, as MQTT's /set/result carries them.
    for (const char *body : {R"({"tag":"line/run","value":true})", R"({"tag":"line/level","value":"twelve"})",
                             R"({"tag":"line/level","value":100000})"}) {
        // Refused in turn: a tag not marked writable, a text where a number belongs, and a number
        // out of range, as 100000 at a scale of 0.5 is 200000 and an i16 ends at 32767.
        result = Write(body, status);
        EXPECT_EQ(status, 422) << body << " " << result;
        EXPECT_EQ(result["result"], "error") << body;
        EXPECT_TRUE(result["error"].is_string()) << body;
    }
    // The condition holds at once, so this takes the present state: none of the refused writes
    // changed the value.
    EXPECT_EQ(Tag(TagsWhen([](const json &) { return true; }), "line/level")["value"], 12.5);

    // The write log holds each of them once, with where it came from.
    std::ifstream log(dir_ / "writes.log");
    std::vector<json> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(json::parse(line, nullptr, false));
    // One write taken and three refused, in the order they were sent.
    ASSERT_EQ(lines.size(), 4u);
    // The words are what went to the PLC, after scaling: 12.5 / 0.5 = 25.
    EXPECT_EQ(lines[0]["words"], json::array({25}));
    EXPECT_EQ(lines[0]["result"], "ok");
    for (const json &line : lines) {
        EXPECT_EQ(line["surface"], "page") << line;
        EXPECT_EQ(line["address"], "127.0.0.1") << line;
    }
    // A refused write is logged with the value as it was asked for, before scaling.
    EXPECT_EQ(lines[3]["asked"], 100000);
}

// A link that cannot be opened: down since its first try, why, and each of
// its stations failing for that reason.
TEST(GatewayPageLinkDown, TheLinkAndEachStationSayWhy)
{
    // This test stands outside the fixture, so it has to ignore the signal itself.
    std::signal(SIGPIPE, SIG_IGN);
    // Only station 4 has a tag; station 1 is merely listed, and must be reported as failing all
    // the same.
    const std::string map = "[gateway]\nname = \"page\"\nlinks_every = \"1s\"\n"
                            "[[link]]\nname = \"gone\"\ntcp = \"" + testing_support::ClosedLoopbackEndpoint() +
                            "\"\nstations = [1, 4]\nback_off = \"100ms\"\nback_off_max = \"200ms\"\n"
                            "[[tag]]\nname = \"gone/level\"\nlink = \"gone\"\nstation = 4\naddress = \"D0\"\n";
    const cnetgw::GatewayConfig config = cnetgw::ParseConfig(map, "page.toml");  // the gateway keeps a reference
    cnetgw::Gateway gateway(config, std::make_shared<cnethost::Driver>(CNETDRV_PATH));
    cnetweb::GatewayPage page(gateway, cnetweb::WebOptions{.endpoint = {"127.0.0.1", 0}});
    gateway.AddSink(page.Sink());
    httplib::Client client("127.0.0.1", page.Start());
    gateway.Start();
    json link;
    for (int i = 0; i < 100; ++i) {
        link = json::parse(client.Get("/api/links")->body)["links"][0];
        // Waits for the link's state and the stations' together, as one may show before the other.
        // The size is checked before the index is used.
        if (link.contains("downSince") && link["stations"].size() == 2 && link["stations"][1]["state"] == "failing") break;
        std::this_thread::sleep_for(50ms);
    }
    // Both are stopped before the checks, so an ASSERT that leaves the test early leaves nothing
    // running; `link` is a copy and stays valid.
    gateway.Stop();
    page.Stop();
    EXPECT_EQ(link["up"], false) << link;
    // A missing key reads as 0 here and fails the check with the whole link printed, where
    // operator[] would not do on a const value or get would throw on null.
    EXPECT_GT(link.value("downSince", int64_t{0}), 0) << link;
    const std::string why = link.value("error", "");
    EXPECT_FALSE(why.empty()) << link;
    ASSERT_EQ(link["stations"].size(), 2u) << link;
    for (const json &station : link["stations"]) {
        EXPECT_EQ(station["state"], "failing") << link;
        EXPECT_EQ(station["error"], "link down: " + why) << link;
        // The stations count as failing from the moment the link went down, give or take 1000, not
        // from some later poll of their own.
        EXPECT_NEAR(station.value("since", int64_t{0}), link.value("downSince", int64_t{0}), 1000) << link;
    }
}

// A reload taken in place: the same server and stream go on over the new
// map, kept tags with their value and trend, the rest anew, and the page's
// writes reach the new gateway's write path.
std::string ReloadMap(const std::string &name, const std::string &links, const std::string &tags)
{
    // The rest of a link after its name, starting with the name's closing quote. Sharing it makes
    // "line" the same link in both maps, so a comparison can keep it.
    const std::string line = "\"\nsim = true\nstations = [1]\ntimeout = \"50ms\"\nretries = 0\n";
    std::string map = "[gateway]\nname = \"" + name + "\"\nlinks_every = \"1s\"\n";
    for (const std::string &link : {std::string("line"), links}) {
        // An empty name means no second link.
        if (link.empty()) continue;
        map += "[[link]]\nname = \"" + link + line;
    }
    return map + tags;
}

// Name, address and writable are all that can differ, so two calls with equal arguments describe
// an unchanged tag.
std::string ReloadTag(const std::string &name, const std::string &address, bool writable = false)
{
    return "[[tag]]\nname = \"" + name + "\"\nlink = \"line\"\nstation = 1\naddress = \"" + address +
           "\"\ninterval = \"50ms\"\n" + (writable ? "writable = true\n" : "");
}

// Between the maps line/level stays as it is, line/run moves from M3 to M4, line/gone goes and
// line/fresh comes. The link "line" stays while "spare" makes way for "extra", and the gateway's
// name changes, so each kind of change is seen in one reload.
TEST(GatewayPageReload, TheServerAndItsStreamsGoOnOverTheNewMap)
{
    std::signal(SIGPIPE, SIG_IGN);
    // One driver serves both gateways, which exist side by side during the reload.
    const auto driver = std::make_shared<cnethost::Driver>(CNETDRV_PATH);
    const cnetgw::GatewayConfig before = cnetgw::ParseConfig(
        ReloadMap("page", "spare", ReloadTag("line/level", "D10", true) + ReloadTag("line/run", "M3") + ReloadTag("line/gone", "D20")),
        "before.toml");
    const cnetgw::GatewayConfig after = cnetgw::ParseConfig(
        ReloadMap("page2", "extra", ReloadTag("line/level", "D10", true) + ReloadTag("line/run", "M4") +
                                        ReloadTag("line/fresh", "D30", true)),
        "after.toml");
    auto old = std::make_unique<cnetgw::Gateway>(before, driver);
    cnetweb::GatewayPage page(*old, cnetweb::WebOptions{.endpoint = {"127.0.0.1", 0}, .writes = true});
    old->AddSink(page.Sink());
    const uint16_t port = page.Start();
    old->Start();
    // The same client and port are used before and after, so the requests below also show that the
    // server was not restarted.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const auto get = [&](const std::string &path) { return json::parse(client.Get(path)->body); };
    const auto write = [&](const std::string &body) {
        const auto result = client.Post("/api/write", body, "application/json");
        return std::make_pair(result ? result->status : -1, result ? json::parse(result->body, nullptr, false) : json());
    };
    // Opened before the reload and read until line/fresh shows up after the map event. The search
    // starts at that event, so text from before it cannot end the reading.
    testing_support::StreamReader stream(port, [](const std::string &text) {
        const auto map = text.find("event: map");
        return map != std::string::npos && text.find("\"name\":\"line/fresh\"", map) != std::string::npos;
    });
    // A 7 can be told from the 0 an unwritten register reads as, so finding it later proves the
    // value was carried over.
    ASSERT_EQ(write(R"({"tag":"line/level","value":7})").first, 200);
    json trend;
    // Two points at least, with the written 7 the latest, give a trend worth comparing after the
    // reload.
    for (int i = 0; i < 100 && (trend = get("/api/trend?tag=line/level"))["v"].size() < 2; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(trend["v"].back(), 7) << trend;
    // Without a poll counted before the handover, the check for kept counters further down would
    // have nothing to find.
    for (int i = 0; i < 100 && get("/api/links")["links"][0]["polls"] == 0; ++i) std::this_thread::sleep_for(50ms);

    const cnetgw::MapChange change = cnetgw::CompareMaps(before, after);
    // Stops the old gateway and takes out what the next one is to inherit. The page still points
    // at the old one, which therefore has to live on until TakeMap has switched the page over.
    cnetgw::Inheritance inherited = old->Handover(change);
    // The stopped gateway's write path answers, and writes nothing.
    const auto [status, refused] = write(R"({"tag":"line/level","value":9})");
    EXPECT_EQ(status, 422) << refused;
    EXPECT_NE(refused.value("error", "").find("reloaded"), std::string::npos) << refused;
    cnetgw::Gateway next(after, driver, std::move(inherited));
    // The page takes the new map before it is added as a sink, so what the next gateway publishes
    // meets the catalogue it belongs to.
    ASSERT_TRUE(page.TakeMap(next, change));
    next.AddSink(page.Sink());

    // Before the new gateway runs: the new catalogue, the kept tag as it was.
    const json tags = get("/api/tags");
    EXPECT_EQ(tags["gateway"], "page2");
    std::vector<std::string> names;
    for (const json &tag : tags["tags"]) names.push_back(tag["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"line/level", "line/run", "line/fresh"}));
    EXPECT_EQ(tags["tags"][0]["value"], 7);
    EXPECT_EQ(tags["tags"][0]["quality"], "good");
    EXPECT_EQ(get("/api/trend?tag=line/level")["t"], trend["t"]) << "the kept tag's trend goes on";
    // Index 1 is line/run, the same name at another address, and index 2 is line/fresh: neither
    // has a value to inherit.
    for (const int changed : {1, 2}) {
        EXPECT_TRUE(tags["tags"][changed]["value"].is_null()) << tags;
        EXPECT_EQ(tags["tags"][changed]["quality"], "unknown") << tags;
    }
    EXPECT_TRUE(get("/api/trend?tag=line/run")["t"].empty()) << "M4 is not the M3 it trended";
    // A tag the new map lacks is unknown to the page, although it had a trend a moment ago.
    EXPECT_EQ(client.Get("/api/trend?tag=line/gone")->status, 404);
    const json links = get("/api/links")["links"];
    ASSERT_EQ(links.size(), 2u) << links;
    EXPECT_EQ(links[0]["name"], "line");
    EXPECT_GT(links[0]["polls"].get<int>(), 0) << "the kept link's health goes on";
    EXPECT_EQ(links[1]["name"], "extra");
    // The new link starts from zero, and the next gateway has not been started yet.
    EXPECT_EQ(links[1]["polls"], 0);

    next.Start();
    // With the old gateway destroyed, the write below can only be answered by the new one.
    old.reset();
    const auto [freshStatus, fresh] = write(R"({"tag":"line/fresh","value":5})");
    EXPECT_EQ(freshStatus, 200) << fresh;
    EXPECT_EQ(fresh["value"], 5) << fresh;
    EXPECT_EQ(write(R"({"tag":"line/gone","value":5})").first, 404);
    EXPECT_EQ(get("/api/tags")["tags"][0]["value"], 7) << "the refused write wrote nothing";
    // Returns once the condition held or the request ended, after which the text no longer
    // changes.
    stream.Join();
    const std::string text = stream.Text();
    // One stream all along: one hello, then the map, then the new map's tags.
    EXPECT_EQ(text.find("event: hello"), text.rfind("event: hello")) << text;
    EXPECT_NE(text.find("event: map\ndata: {\"gateway\":\"page2\"}\n\n"), std::string::npos) << text;
    // Events before the map event may well name line/gone, so only the text from there on is
    // searched.
    EXPECT_EQ(text.find("\"name\":\"line/gone\"", text.find("event: map")), std::string::npos) << text;
    next.Stop();
    page.Stop();
}

}  // namespace
