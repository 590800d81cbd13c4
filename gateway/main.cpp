// cnet-gateway MAP: polls the tag map's PLCs and publishes their values
// over MQTT (or, with no [mqtt] section, as JSON lines on standard output).
//
// Exit status: 0 after SIGINT/SIGTERM or a successful --check, 1 when the
// gateway cannot run (the driver cannot be loaded), 2 for a bad command
// line or map.

#include <csignal>
#include <iostream>
#include <thread>
#include <pthread.h>

#include <CLI/CLI.hpp>

#include "gateway/config_loader.h"
#include "gateway/discovery_announcer.h"
#include "gateway/frame_plan.h"
#include "gateway/gateway.h"
#include "gateway/json_lines_sink.h"
#include "gateway/metrics_text.h"
#include "gateway/modbus_layout.h"
#include "gateway/modbus_server.h"
#include "gateway/mqtt_sink.h"
#include "gateway/service_notifier.h"
#include "gateway/sparkplug_sink.h"
#include "gateway/web/gateway_page.h"
#include "gateway/web/http_endpoint.h"
#include "gateway/web/page_settings.h"

namespace {

int Check(const cnetgw::GatewayConfig &config, bool verbose)
{
    const auto plans = cnetgw::PlanFrames(config);
    int frames = 0;
    size_t bytes = 0;
    for (const auto &p : plans) {
        for (const auto &g : p.groups) {
            frames += g.Frames();
            bytes += g.Bytes();
        }
    }
    std::cout << config.file << ": " << config.links.size() << (config.links.size() == 1 ? " link, " : " links, ")
              << config.tags.size() << (config.tags.size() == 1 ? " tag, " : " tags, ") << frames
              << (frames == 1 ? " frame, " : " frames, ") << bytes << " bytes a round of every scan group\n";
    if (verbose) cnetgw::PrintPlan(std::cout, config, plans);
    if (verbose && config.modbus) cnetgw::PrintModbusLayout(std::cout, config, cnetgw::ModbusLayout(config));
    for (const std::string &warning : cnetgw::PlanWarnings(config, plans)) std::cout << "warning: " << warning << "\n";
    return 0;
}

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

int Run(const cnetgw::GatewayConfig &config, const std::string &driverPath, const cnetweb::PageCommandLine &pageOptions)
{
    std::optional<cnetweb::WebOptions> web;
    if (!pageOptions.http.empty()) {
        try {
            web = cnetweb::PageSettings(pageOptions, std::cerr);
        } catch (const std::invalid_argument &e) {
            std::cerr << "cnet-gateway: " << e.what() << "\n";  // names the option at fault
            return 2;
        }
    }

    // Every thread started from here on leaves SIGINT and SIGTERM to the
    // main thread, which waits for them.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::shared_ptr<const cnethost::Driver> driver;
    try {
        driver = std::make_shared<cnethost::Driver>(driverPath.empty() ? cnethost::Driver::DefaultPath() : driverPath);
    } catch (const std::exception &e) {
        std::cerr << "cnet-gateway: " << e.what() << "\n";
        return 1;
    }
    std::unique_ptr<cnetgw::Gateway> gateway;
    try {
        gateway = std::make_unique<cnetgw::Gateway>(config, driver);
    } catch (const std::exception &e) {
        std::cerr << "cnet-gateway: " << e.what() << "\n";
        return 2;
    }
    cnetgw::MetricsSource metrics{gateway.get()};
    if (config.mqtt) {
        std::shared_ptr<cnetgw::PublicationSink> mqtt;
        try {
            if (config.mqtt->sparkplug) {
                auto sparkplug = std::make_shared<cnetgw::SparkplugSink>(config, gateway->Writes());
                metrics.mqttConnected = [sparkplug] { return std::optional<bool>(sparkplug->Connected()); };
                mqtt = sparkplug;
            } else {
                auto json = std::make_shared<cnetgw::MqttSink>(config, gateway->Store(), gateway->Writes());
                if (config.mqtt->homeAssistant) json->Extend(std::make_shared<cnetgw::DiscoveryAnnouncer>(config));
                metrics.mqttConnected = [json] { return std::optional<bool>(json->Connected()); };
                mqtt = json;
            }
        } catch (const std::exception &e) {
            std::cerr << "cnet-gateway: " << e.what() << "\n";
            return 2;
        }
        gateway->AddSink(mqtt);
    } else {
        gateway->AddSink(std::make_shared<cnetgw::JsonLinesSink>(std::cout));
    }
    std::unique_ptr<cnetweb::GatewayPage> page;
    if (web) {
        try {
            web->metrics = [metrics] { return cnetgw::MetricsText(metrics); };
            page = std::make_unique<cnetweb::GatewayPage>(*gateway, *web);
            gateway->AddSink(page->Sink());
            web->endpoint.port = page->Start();
        } catch (const std::exception &e) {
            std::cerr << "cnet-gateway: " << e.what() << "\n";
            return 1;
        }
        std::cerr << "cnet-gateway: page at " << (web->certFile.empty() ? "http://" : "https://")
                  << cnetweb::DescribeEndpoint(web->endpoint) << "/" << std::endl;
    }
    std::unique_ptr<cnetgw::ModbusRanges> modbusRanges;
    std::unique_ptr<cnetgw::WritePathBackend> modbusBackend;
    std::unique_ptr<cnetgw::ModbusServer> modbus;
    if (config.modbus) {
        modbusRanges = std::make_unique<cnetgw::ModbusRanges>(
            config, gateway->Writes(), [&gateway](size_t link, cnetgw::WriteJob job) {
                gateway->RunOnLink(link, std::move(job));
            });
        modbusBackend = std::make_unique<cnetgw::WritePathBackend>(config, gateway->Writes(), *modbusRanges);
        modbus = std::make_unique<cnetgw::ModbusServer>(config, gateway->Store(), *modbusBackend);
        try {
            const int port = modbus->Start();
            std::cerr << "cnet-gateway: Modbus TCP at " << config.modbus->host << ":" << port << std::endl;
        } catch (const std::exception &e) {
            std::cerr << "cnet-gateway: " << e.what() << "\n";
            return 1;
        }
    }
    gateway->Start();
    cnetgw::ServiceNotifier service([&gateway] { return gateway->Stuck(); });
    service.Ready(std::to_string(config.links.size()) + (config.links.size() == 1 ? " link, " : " links, ") +
                  std::to_string(config.tags.size()) + (config.tags.size() == 1 ? " tag" : " tags"));
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.Stopping();
    if (modbus) modbus->Stop();  // no new requests while the links finish
    // The page lets go of its clients (a browser's idle connection may
    // hold a server thread for up to a second) while the links finish.
    std::thread pageStop([&page] {
        if (page) page->Stop();
    });
    gateway->Stop();
    pageStop.join();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"cnet-gateway: polls PLCs on Cnet lines and publishes their tags over MQTT"};
    std::string file, driverPath;
    bool check = false, verbose = false;
    app.add_option("map", file, "the tag map (TOML)");
    app.add_flag("--check", check, "check the map and exit");
    app.add_flag("--verbose,-v", verbose, "with --check: print the frame plan (and the Modbus layout)");
    app.add_option("--driver", driverPath, "the driver library (default: libcnetdrv.so beside cnet-gateway)");
    cnetweb::PageCommandLine page;
    auto *http = app.add_option("--http", page.http,
                                "serve the live page at [HOST:]PORT (loopback unless HOST is given; port 0: a free one)");
    app.add_flag("--http-writes", page.writes, "let the page write tags marked writable")->needs(http);
    app.add_option("--http-name", page.names,
                   "a name the page is reached by (beside localhost and its address); repeat for more")
        ->needs(http);
    app.add_option("--http-users", page.usersFile, "the page's users (NAME ROLE HASH lines; see --add-user)")->needs(http);
    auto *cert = app.add_option("--http-cert", page.certFile, "serve the page over HTTPS with this certificate (PEM)")
                     ->needs(http);
    app.add_option("--http-key", page.keyFile, "the certificate's private key (PEM)")->needs(cert);
    cert->needs(app.get_option("--http-key"));
    std::vector<std::string> addUser;
    std::string role = "read";
    auto *adding = app.add_option("--add-user", addUser, "add (or replace) a page user in FILE and exit; the "
                                                         "password from the terminal or standard input")
                       ->type_name("FILE NAME")
                       ->expected(2);
    app.add_option("--role", role, "with --add-user: read (default) or write")->needs(adding);
    app.set_version_flag("--version", std::string("cnet-gateway ") + CNET_VERSION, "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!addUser.empty()) return cnetweb::AddUserCommand(addUser[0], addUser[1], role);
    if (file.empty()) {
        std::cerr << "cnet-gateway: name the tag map: cnet-gateway MAP (--help for more)\n";
        return 2;
    }
    cnetgw::GatewayConfig config;
    try {
        config = cnetgw::LoadConfig(file);
    } catch (const cnetgw::ConfigError &e) {
        for (const std::string &p : e.Problems()) std::cerr << p << "\n";
        return 2;
    }
    if (check) return Check(config, verbose);
    return Run(config, driverPath, page);
}
