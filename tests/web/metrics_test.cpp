// /metrics on the page's server of a real gateway in this process: the
// Prometheus text format that promtool accepts, counts that follow what the
// gateway did (a write from the page, a silent station), and a real
// Prometheus server scraping it.
#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "gateway/config_loader.h"
#include "gateway/gateway.h"
#include "gateway/metrics_text.h"
#include "gateway/web/gateway_page.h"
#include "support/child_process.h"
#include "support/closed_port.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// The link's name holds quotes, so every sample naming it tests the escaping of labels. Station 2
// never replies, which gives one failing station and one bad tag beside a good one.
const char *const kMap = R"(
[gateway]
name = "metrics"

[[link]]
name = "line \"1\""
sim = true
stations = [1, 2]
timeout = "50ms"
retries = 0
back_off = "100ms"
back_off_max = "200ms"
sim_faults = ["noreply,for=2"]

[[tag]]
name = "level"
link = "line \"1\""
station = 1
address = "D10"
writable = true
interval = "50ms"

[[tag]]
name = "silent"
link = "line \"1\""
station = 2
address = "D0"
interval = "50ms"
)";

// The values of the samples whose line starts with `prefix`, in order.
std::vector<uint64_t> Samples(const std::string &text, const std::string &prefix)
{
    // The value is taken after the last space, because a label can hold spaces too: a line ending
    // in `link="line \"1\""} 12` gives 12. Only for whole numbers, as a fraction would be cut off.
    std::vector<uint64_t> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) values.push_back(std::stoull(line.substr(line.rfind(' ') + 1)));
    }
    return values;
}

// A gateway with its page as the metrics are served in use, started anew for each test; the sink
// is added before the gateway starts, and the gateway stops before the page.
class MetricsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override
    {
        config_ = cnetgw::ParseConfig(kMap, "metrics.toml");
        gateway_ = std::make_unique<cnetgw::Gateway>(config_, std::make_shared<cnethost::Driver>(CNETDRV_PATH));
        // Holds a plain pointer to the gateway, and the page keeps a copy of it in its options;
        // page_ is declared after gateway_ and so is destroyed before it. The second member stands
        // in for an MQTT client that exists but is not connected.
        const cnetgw::MetricsSource source{gateway_.get(), [] { return std::optional<bool>(false); }};
        cnetweb::WebOptions options;
        options.endpoint = {"127.0.0.1", 0};
        options.writes = true;
        options.metrics = [source] { return cnetgw::MetricsText(source); };
        page_ = std::make_unique<cnetweb::GatewayPage>(*gateway_, options);
        gateway_->AddSink(page_->Sink());
        port_ = page_->Start();
        gateway_->Start();
    }

    void TearDown() override
    {
        gateway_->Stop();
        page_->Stop();
    }

    // Anything but a 200 gives an empty text, which lets a caller that waits simply ask again. A
    // wrong content type fails the test but still returns the text.
    std::string Metrics() const
    {
        httplib::Client client("127.0.0.1", port_);
        const auto response = client.Get("/metrics");
        if (!response || response->status != 200) return {};
        EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        return response->body;
    }

    // The text once it holds `line`, or after five seconds.
    std::string MetricsWith(const std::string &line) const
    {
        // A text without the line is returned as well, so that a failing check can print it.
        std::string text;
        for (int i = 0; i < 100 && text.find(line) == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
            text = Metrics();
        }
        return text;
    }

    testing_support::TempFolder dir_;
    cnetgw::GatewayConfig config_;
    std::unique_ptr<cnetgw::Gateway> gateway_;
    std::unique_ptr<cnetweb::GatewayPage> page_;
    uint16_t port_ = 0;
};

TEST_F(MetricsTest, CountsFollowWhatTheGatewayDid)
{
    httplib::Client client("127.0.0.1", port_);
    const auto write = client.Post("/api/write", R"({"tag":"level","value":7})", "application/json");
    ASSERT_TRUE(write && write->status == 200) << (write ? write->body : "no answer");
    // The bad tag comes last, after a timeout of station 2, so waiting for it lets the rest of the
    // text be checked from a single reading.
    const std::string text = MetricsWith("cnet_tags{quality=\"bad\"} 1");
    EXPECT_NE(text.find("cnet_writes_total{surface=\"page\",result=\"ok\"} 1\n"), std::string::npos) << text;
    // The quotes of the name appear with a backslash each, as the format wants them inside a
    // label.
    EXPECT_NE(text.find("cnet_link_up{link=\"line \\\"1\\\"\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cnet_tags{quality=\"good\"} 1\n"), std::string::npos) << text;
    // A client that is not connected is reported as 0, not left out.
    EXPECT_NE(text.find("cnet_mqtt_connected 0\n"), std::string::npos) << text;
    // Station 2 is silent; station 1 answers.
    EXPECT_NE(text.find("cnet_station_state{link=\"line \\\"1\\\"\",station=\"1\",state=\"answering\"} 1\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("cnet_station_state{link=\"line \\\"1\\\"\",station=\"2\",state=\"failing\"} 1\n"), std::string::npos)
        << text;
    // The histogram's buckets never fall, and the last is the count.
    uint64_t last = 0;
    // Buckets are cumulative, each counting the ones below it too. With a single link these
    // samples form one histogram; a second link's would start low again and break the comparison.
    for (const uint64_t n : Samples(text, "cnet_link_response_seconds_bucket{")) {
        EXPECT_GE(n, last);
        last = n;
    }
    EXPECT_GT(last, 0u);
    const std::vector<uint64_t> failures = Samples(text, "cnet_link_poll_failures_total{");
    // One link, hence one sample.
    ASSERT_EQ(failures.size(), 1u) << text;
    EXPECT_GT(failures[0], 0u);
}

TEST_F(MetricsTest, PromtoolAcceptsTheText)
{
    // The tool is optional on a build machine, so its absence skips the test and does not fail it.
    if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
    const std::string file = dir_.File("metrics.txt");
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // promtool reads it.
    std::ofstream(file) << MetricsWith("cnet_tags{quality=\"good\"} 1");
    const auto r = testing_support::Run({"/bin/sh", "-c", "/usr/bin/promtool check metrics < " + file});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(MetricsTest, ARealPrometheusScrapesIt)
{
    if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "prometheus is not installed (Debian: prometheus)";
    const std::string config = dir_.File("prometheus.yml");
    std::ofstream(config) << "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: cnet\n"
                             "    static_configs:\n      - targets: ['127.0.0.1:"
                          << port_ << "']\n";
    const int port = testing_support::ClosedLoopbackPort();  // free: handed out and closed again
    testing_support::ChildProcess prometheus({"/usr/bin/prometheus", "--config.file=" + config,
                                              "--storage.tsdb.path=" + dir_.File("data"),
                                              "--web.listen-address=127.0.0.1:" + std::to_string(port)});
    httplib::Client api("127.0.0.1", port);
    std::string body;
    // Up to thirty seconds, as the server has to start and then scrape once before the query finds
    // anything. Until it listens there is no answer, and the empty body keeps the loop going.
    for (int i = 0; i < 300 && body.find("\"line \\\"1\\\"\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        const auto r = api.Get("/api/v1/query?query=cnet_link_polls_total");
        body = r ? r->body : std::string();
    }
    EXPECT_NE(body.find("\"link\":\"line \\\"1\\\"\""), std::string::npos) << body << prometheus.Stderr();
    // Reached after a failed check as well, since EXPECT does not leave the test, so the server is
    // asked to end either way.
    prometheus.Signal(SIGTERM);
    prometheus.Finish(std::chrono::seconds(10));
}

}  // namespace
