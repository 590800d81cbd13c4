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
#include "support/closed_port.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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
)";

class GatewayPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override
    {
        config_ = cnetgw::ParseConfig(kMap, "page.toml");
        config_.writeLog = cnetgw::WriteLogConfig{.path = dir_ / "writes.log"};
        gateway_ = std::make_unique<cnetgw::Gateway>(config_, std::make_shared<cnethost::Driver>(CNETDRV_PATH));
        page_ = std::make_unique<cnetweb::GatewayPage>(
            *gateway_, cnetweb::WebOptions{.endpoint = {"127.0.0.1", 0}, .writes = true});
        gateway_->AddSink(page_->Sink());
        port_ = page_->Start();
        gateway_->Start();
    }

    void TearDown() override
    {
        gateway_->Stop();
        page_->Stop();
    }

    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10, 0);
        return client;
    }

    // /api/tags once `ready` holds for it (or after five seconds).
    json TagsWhen(const std::function<bool(const json &)> &ready) const
    {
        json tags;
        for (int i = 0; i < 100; ++i) {
            tags = json::parse(Client().Get("/api/tags")->body);
            if (ready(tags)) break;
            std::this_thread::sleep_for(50ms);
        }
        return tags;
    }

    json Write(const std::string &body, int &status) const
    {
        const auto result = Client().Post("/api/write", body, "application/json");
        status = result ? result->status : -1;
        return result ? json::parse(result->body, nullptr, false) : json();
    }

    static const json &Tag(const json &tags, const std::string &name)
    {
        for (const json &tag : tags["tags"])
            if (tag["name"] == name) return tag;
        throw std::runtime_error("no tag " + name);
    }

    testing_support::TempFolder dir_;
    cnetgw::GatewayConfig config_;
    std::unique_ptr<cnetgw::Gateway> gateway_;
    std::unique_ptr<cnetweb::GatewayPage> page_;
    uint16_t port_ = 0;
};

TEST_F(GatewayPageTest, TheMapsTagsShowWhatTheGatewayPublishes)
{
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
    EXPECT_EQ(Tag(tags, "line/run")["type"], "bool");
    EXPECT_EQ(Tag(tags, "line/run")["value"], false);
    const json &silent = Tag(tags, "line/silent");
    EXPECT_TRUE(silent["value"].is_null());
    EXPECT_NE(silent["error"].get<std::string>().find("no reply"), std::string::npos) << silent;
    // The link's counters reach the page too.
    json links;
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
    EXPECT_EQ(line["up"], true) << line;
    ASSERT_EQ(line["stations"].size(), 2u) << line;
    EXPECT_EQ(line["stations"][0], json({{"station", 1}, {"state", "answering"}})) << line;
    const json &failing = line["stations"][1];
    EXPECT_EQ(failing["station"], 2) << line;
    EXPECT_EQ(failing["state"], "failing") << line;
    EXPECT_NE(failing["error"].get<std::string>().find("no reply"), std::string::npos) << line;
    const int64_t since = failing["since"].get<int64_t>();
    EXPECT_LE(since, links["now"].get<int64_t>());
    EXPECT_GT(since, links["now"].get<int64_t>() - 60000);
}

TEST_F(GatewayPageTest, AWriteGoesThroughTheGatewaysWritePathToThePlcAndBack)
{
    TagsWhen([](const json &t) { return Tag(t, "line/level")["quality"] == "good"; });
    int status = 0;
    // Scaled as the map says: 12.5 mm is 25 in D10, read back as 12.5.
    json result = Write(R"({"tag":"line/level","value":12.5})", status);
    EXPECT_EQ(status, 200) << result;
    EXPECT_EQ(result["result"], "ok") << result;
    EXPECT_EQ(result["value"], 12.5) << result;
    const json tags = TagsWhen([](const json &t) { return Tag(t, "line/level")["value"] == 12.5; });
    EXPECT_EQ(Tag(tags, "line/level")["value"], 12.5);
    // The write path's own refusals, as MQTT's /set/result carries them.
    for (const char *body : {R"({"tag":"line/run","value":true})", R"({"tag":"line/level","value":"twelve"})",
                             R"({"tag":"line/level","value":100000})"}) {
        result = Write(body, status);
        EXPECT_EQ(status, 422) << body << " " << result;
        EXPECT_EQ(result["result"], "error") << body;
        EXPECT_TRUE(result["error"].is_string()) << body;
    }
    EXPECT_EQ(Tag(TagsWhen([](const json &) { return true; }), "line/level")["value"], 12.5);

    // The write log holds each of them once, with where it came from.
    std::ifstream log(dir_ / "writes.log");
    std::vector<json> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(json::parse(line, nullptr, false));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["words"], json::array({25}));
    EXPECT_EQ(lines[0]["result"], "ok");
    for (const json &line : lines) {
        EXPECT_EQ(line["surface"], "page") << line;
        EXPECT_EQ(line["address"], "127.0.0.1") << line;
    }
    EXPECT_EQ(lines[3]["asked"], 100000);
}

// A link that cannot be opened: down since its first try, why, and each of
// its stations failing for that reason.
TEST(GatewayPageLinkDown, TheLinkAndEachStationSayWhy)
{
    std::signal(SIGPIPE, SIG_IGN);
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
        if (link.contains("downSince") && link["stations"].size() == 2 && link["stations"][1]["state"] == "failing") break;
        std::this_thread::sleep_for(50ms);
    }
    gateway.Stop();
    page.Stop();
    EXPECT_EQ(link["up"], false) << link;
    EXPECT_GT(link.value("downSince", int64_t{0}), 0) << link;
    const std::string why = link.value("error", "");
    EXPECT_FALSE(why.empty()) << link;
    ASSERT_EQ(link["stations"].size(), 2u) << link;
    for (const json &station : link["stations"]) {
        EXPECT_EQ(station["state"], "failing") << link;
        EXPECT_EQ(station["error"], "link down: " + why) << link;
        EXPECT_NEAR(station.value("since", int64_t{0}), link.value("downSince", int64_t{0}), 1000) << link;
    }
}

}  // namespace
