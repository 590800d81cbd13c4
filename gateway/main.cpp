// cnet-gateway MAP: polls the tag map's PLCs and publishes their values
// over MQTT (or, with no [mqtt] section, as JSON lines on standard output).
//
// Exit status: 0 after SIGINT/SIGTERM or a successful --check, 1 when the
// gateway cannot run (the driver cannot be loaded), 2 for a bad command
// line or map.

#include <csignal>
#include <optional>
#include <set>
#include <iostream>
#include <thread>
#include <pthread.h>

#include <CLI/CLI.hpp>

#include "gateway/config_loader.h"
#include "gateway/discovery_announcer.h"
#include "gateway/discovery_configs.h"
#include "gateway/frame_plan.h"
#include "gateway/gateway.h"
#include "gateway/json_lines_sink.h"
#include "gateway/log.h"
#include "gateway/map_warnings.h"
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
    for (const std::string &warning : cnetgw::SharedWritableWords(config)) std::cout << "warning: " << warning << "\n";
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

std::string Summary(const cnetgw::GatewayConfig &config)
{
    return std::to_string(config.links.size()) + (config.links.size() == 1 ? " link, " : " links, ") +
           std::to_string(config.tags.size()) + (config.tags.size() == 1 ? " tag" : " tags");
}

// What stays from one map to the next: the driver, the page's settings
// (its port once chosen), the map's path, and systemd's view of us.
struct Services {
    std::shared_ptr<const cnethost::Driver> driver;
    std::optional<cnetweb::WebOptions> web;
    std::string mapFile;
    sigset_t signals;
    bool pageAnnounced = false;
};

// The gateway on one map until a signal: 0 to stop; on SIGHUP with a map
// that loads, `next` holds it and the caller serves it. A map that does
// not load is said with its lines and columns, and this one runs on.
// 1 or 2 when it cannot start (the page or Modbus cannot listen; a sink
// refuses the map).
// The retained topics of `before` that `after` no longer publishes: its
// tags, links and discovery configs.
std::vector<std::string> Forgotten(const cnetgw::GatewayConfig &before, const cnetgw::GatewayConfig &after)
{
    std::set<std::string> kept;
    for (const auto &tag : after.tags) kept.insert(after.baseTopic + "/" + tag.name);
    for (const auto &link : after.links) kept.insert(after.baseTopic + "/$links/" + link.name);
    if (after.mqtt && after.mqtt->homeAssistant) {
        for (const auto &d : cnetgw::MapDiscovery(after)) kept.insert(d.topic);
    }
    std::vector<std::string> gone;
    auto forget = [&](const std::string &topic) {
        if (!kept.count(topic)) gone.push_back(topic);
    };
    for (const auto &tag : before.tags) forget(before.baseTopic + "/" + tag.name);
    for (const auto &link : before.links) forget(before.baseTopic + "/$links/" + link.name);
    if (before.mqtt && before.mqtt->homeAssistant) {
        for (const auto &d : cnetgw::MapDiscovery(before)) forget(d.topic);
    }
    return gone;
}

// On a reload the next map's gateway takes over from this one what the two
// maps share (`inherited` in, `handedOn` out): the sessions of the links
// whose settings are the same, and the tags whose definitions are.
int Serve(const cnetgw::GatewayConfig &config, const cnetgw::GatewayConfig *previous, cnetgw::Inheritance inherited,
          Services &services, cnetgw::ServiceNotifier &service, std::optional<cnetgw::GatewayConfig> &next,
          cnetgw::Inheritance &handedOn)
{
    std::unique_ptr<cnetgw::Gateway> gateway;
    try {
        gateway = std::make_unique<cnetgw::Gateway>(config, services.driver, std::move(inherited));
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
                // The tags a reload kept are in its first births with the values they have.
                gateway->Store().Replay([&](size_t tag, const cnetgw::TagState &state) {
                    sparkplug->PublishTag(config.tags[tag], state);
                });
                metrics.mqttConnected = [sparkplug] { return std::optional<bool>(sparkplug->Connected()); };
                mqtt = sparkplug;
            } else {
                auto json = std::make_shared<cnetgw::MqttSink>(config, gateway->Store(), gateway->Writes());
                if (previous && previous->mqtt && !previous->mqtt->sparkplug) json->Forget(Forgotten(*previous, config));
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
    if (services.web) {
        cnetweb::WebOptions &web = *services.web;
        try {
            web.metrics = [metrics] { return cnetgw::MetricsText(metrics); };
            page = std::make_unique<cnetweb::GatewayPage>(*gateway, web);
            gateway->AddSink(page->Sink());
            web.endpoint.port = page->Start();  // a reload serves the page on the same port
        } catch (const std::exception &e) {
            std::cerr << "cnet-gateway: " << e.what() << "\n";
            return 1;
        }
        if (!services.pageAnnounced) {
            services.pageAnnounced = true;
            std::cerr << "cnet-gateway: page at " << (web.certFile.empty() ? "http://" : "https://")
                      << cnetweb::DescribeEndpoint(web.endpoint) << "/" << std::endl;
        }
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
    service.Watch([&gateway] { return gateway->Stuck(); });
    service.Ready(Summary(config));
    std::optional<cnetgw::MapChange> change;
    for (;;) {
        int signal = 0;
        sigwait(&services.signals, &signal);
        if (signal != SIGHUP) break;
        service.Reloading();
        try {
            next = cnetgw::LoadConfig(services.mapFile);
            change = cnetgw::CompareMaps(config, *next);
            cnetgw::Log(cnetgw::LogLevel::notice,
                        "reloading " + services.mapFile + ": " + Summary(*next) + " (" + change->Summary() + ")");
            break;
        } catch (const cnetgw::ConfigError &e) {
            for (const std::string &p : e.Problems()) cnetgw::Log(cnetgw::LogLevel::error, p);
            cnetgw::Log(cnetgw::LogLevel::error, "the new map is refused; the running one goes on");
            service.Ready(Summary(config));
        }
    }
    if (!next) service.Stopping();
    if (modbus) modbus->Stop();  // no new requests while the links finish
    // The page lets go of its clients (a browser's idle connection may
    // hold a server thread for up to a second) while the links finish.
    std::thread pageStop([&page] {
        if (page) page->Stop();
    });
    // Still watched while it stops: a worker that never returns holds the
    // stop too, and systemd should see that.
    if (change) handedOn = gateway->Handover(*change);
    else gateway->Stop();
    pageStop.join();
    service.Watch({});
    return 0;
}

int Run(const cnetgw::GatewayConfig &config, const std::string &driverPath, const cnetweb::PageCommandLine &pageOptions,
        const std::string &mapFile)
{
    Services services;
    services.mapFile = mapFile;
    if (!pageOptions.http.empty()) {
        try {
            services.web = cnetweb::PageSettings(pageOptions, std::cerr);
        } catch (const std::invalid_argument &e) {
            std::cerr << "cnet-gateway: " << e.what() << "\n";  // names the option at fault
            return 2;
        }
    }

    // Every thread started from here on leaves SIGINT, SIGTERM and SIGHUP
    // to the main thread, which waits for them.
    services.signals = StopSignals();
    sigaddset(&services.signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &services.signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        services.driver =
            std::make_shared<cnethost::Driver>(driverPath.empty() ? cnethost::Driver::DefaultPath() : driverPath);
    } catch (const std::exception &e) {
        std::cerr << "cnet-gateway: " << e.what() << "\n";
        return 1;
    }
    cnetgw::ServiceNotifier service;
    // A reload stops this map's gateway and starts the next one's, which
    // goes on with the links and tags the two maps share (gateway/map_change.h).
    std::unique_ptr<cnetgw::GatewayConfig> current = std::make_unique<cnetgw::GatewayConfig>(config);
    std::unique_ptr<cnetgw::GatewayConfig> previous;
    cnetgw::Inheritance inherited;
    for (;;) {
        std::optional<cnetgw::GatewayConfig> next;
        cnetgw::Inheritance handedOn;
        const int status = Serve(*current, previous.get(), std::move(inherited), services, service, next, handedOn);
        inherited = std::move(handedOn);
        if (status != 0 || !next) return status;
        previous = std::move(current);
        current = std::make_unique<cnetgw::GatewayConfig>(std::move(*next));
    }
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
    return Run(config, driverPath, page, file);
}
