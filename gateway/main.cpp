// cnet-gateway MAP: polls the tag map's PLCs and publishes their values
// over MQTT (or, with no [mqtt] section, as JSON lines on standard output).
//
// Exit status: 0 after SIGINT/SIGTERM or a successful --check, 1 when the
// gateway cannot run (the driver cannot be loaded), 2 for a bad command
// line or map.

#include <csignal>
#include <functional>
#include <mutex>
#include <utility>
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

// The running gateway as /metrics sees it: swapped by a reload while the
// page's threads may be reading it.
struct MetricsFeed {
    std::mutex mutex;
    cnetgw::MetricsSource source;

    std::string Text()
    {
        std::lock_guard lock(mutex);
        return cnetgw::MetricsText(source);
    }
};

// The gateway's faces to the outside world: the MQTT (or Sparkplug, or
// JSON lines) sink, the page and the Modbus server. They outlive a reload
// whenever they can take the new map in place, so that a broker, a browser
// or a Modbus client sees no gap; one that cannot is replaced.
struct Surfaces {
    std::shared_ptr<cnetgw::MqttSink> json;
    std::shared_ptr<cnetgw::SparkplugSink> sparkplug;
    std::shared_ptr<cnetgw::JsonLinesSink> lines;
    std::unique_ptr<cnetweb::GatewayPage> page;
    std::unique_ptr<cnetgw::ModbusRanges> modbusRanges;
    std::unique_ptr<cnetgw::WritePathBackend> modbusBackend;
    std::unique_ptr<cnetgw::ModbusServer> modbus;
};

// What a reload replaces rather than takes over, kept until the gateway
// they served is gone (its write path may still be answering through them).
struct Replaced {
    std::shared_ptr<cnetgw::PublicationSink> sink;
    std::unique_ptr<cnetweb::GatewayPage> page;
    std::unique_ptr<cnetgw::ModbusRanges> modbusRanges;
    std::unique_ptr<cnetgw::WritePathBackend> modbusBackend;
    std::unique_ptr<cnetgw::ModbusServer> modbus;
};

// A reload's view of the map before it; none at the start.
struct Previous {
    const cnetgw::GatewayConfig *config = nullptr;
    const cnetgw::MapChange *change = nullptr;
};

// Whether the next map's JSON sink says online on the topic this one
// said it on, to the same broker: then the sink going says nothing there,
// and subscribers see no offline between the two.
bool SameStatusTopic(const cnetgw::GatewayConfig &before, const cnetgw::GatewayConfig &after)
{
    const auto &a = before.mqtt, &b = after.mqtt;
    return a && b && !a->sparkplug && !b->sparkplug && a->host == b->host && a->port == b->port &&
           before.baseTopic == after.baseTopic;
}

// A sink that cannot take the next map: handed over when the next one
// goes on where it left, else offline.
void Retire(const std::shared_ptr<cnetgw::PublicationSink> &sink, bool handOver, Replaced &replaced)
{
    if (!sink) return;
    if (handOver) sink->HandOver();
    else sink->Offline();
    replaced.sink = sink;
}

// The MQTT side of `gateway`'s map: the running sink takes the map in
// place when it can; else a new one. std::runtime_error when a new one
// cannot be set up.
void AttachMqtt(cnetgw::Gateway &gateway, const Previous &previous, Surfaces &surfaces, Replaced &replaced)
{
    const cnetgw::GatewayConfig &config = gateway.Config();
    const bool sparkplug = config.mqtt && config.mqtt->sparkplug;
    const bool json = config.mqtt && !config.mqtt->sparkplug;
    if (previous.change) {
        if (surfaces.sparkplug && sparkplug &&
            surfaces.sparkplug->TakeMap(config, gateway.Writes(), *previous.change)) {
            gateway.AddSink(surfaces.sparkplug);
            return;
        }
        if (surfaces.json && json &&
            surfaces.json->TakeMap(config, gateway.Store(), gateway.Writes(), *previous.change)) {
            gateway.AddSink(surfaces.json);
            return;
        }
        if (surfaces.lines && !config.mqtt) {
            gateway.AddSink(surfaces.lines);
            return;
        }
        // A Sparkplug node's successor is a new session: its death is said.
        Retire(std::exchange(surfaces.sparkplug, nullptr), false, replaced);
        Retire(std::exchange(surfaces.json, nullptr), SameStatusTopic(*previous.config, config), replaced);
        Retire(std::exchange(surfaces.lines, nullptr), false, replaced);
    }
    if (sparkplug) {
        auto sink = std::make_shared<cnetgw::SparkplugSink>(config, gateway.Writes());
        // The tags a reload kept are in its first births with the values they have.
        gateway.Store().Replay([&](size_t tag, const cnetgw::TagState &state) { sink->PublishTag(config.tags[tag], state); });
        surfaces.sparkplug = sink;
        gateway.AddSink(sink);
    } else if (json) {
        auto sink = std::make_shared<cnetgw::MqttSink>(config, gateway.Store(), gateway.Writes());
        if (previous.config && previous.config->mqtt && !previous.config->mqtt->sparkplug) {
            std::vector<std::string> forget = Forgotten(*previous.config, config);
            // A changed tag's retained value was read as the tag was before.
            for (const auto &[name, what] : previous.change->tags) {
                if (what == cnetgw::MapChange::Tag::Changed && previous.config->baseTopic == config.baseTopic)
                    forget.push_back(config.baseTopic + "/" + name);
            }
            sink->Forget(std::move(forget));
        }
        if (config.mqtt->homeAssistant) sink->Extend(std::make_shared<cnetgw::DiscoveryAnnouncer>(config));
        surfaces.json = sink;
        gateway.AddSink(sink);
    } else {
        surfaces.lines = std::make_shared<cnetgw::JsonLinesSink>(std::cout);
        gateway.AddSink(surfaces.lines);
    }
}

// /metrics from here on: `gateway` and the surfaces' MQTT session.
void FeedMetrics(MetricsFeed &metrics, const cnetgw::Gateway &gateway, const Surfaces &surfaces)
{
    std::function<std::optional<bool>()> connected;
    if (auto sink = surfaces.sparkplug) connected = [sink] { return std::optional<bool>(sink->Connected()); };
    if (auto sink = surfaces.json) connected = [sink] { return std::optional<bool>(sink->Connected()); };
    std::lock_guard lock(metrics.mutex);
    metrics.source = {.gateway = &gateway, .mqttConnected = std::move(connected)};
}

// The page over `gateway`: the running one takes the map in place when it
// can; else it stops and a new one listens on the same port.
// std::runtime_error when it cannot listen.
void AttachPage(cnetgw::Gateway &gateway, const Previous &previous, Services &services, Surfaces &surfaces,
                Replaced &replaced, MetricsFeed &metrics)
{
    if (!services.web) return;
    if (surfaces.page && previous.change && surfaces.page->TakeMap(gateway, *previous.change)) {
        gateway.AddSink(surfaces.page->Sink());
        return;
    }
    if (surfaces.page) {
        surfaces.page->Stop();
        replaced.page = std::move(surfaces.page);
    }
    cnetweb::WebOptions &web = *services.web;
    web.metrics = [&metrics] { return metrics.Text(); };
    surfaces.page = std::make_unique<cnetweb::GatewayPage>(gateway, web);
    gateway.AddSink(surfaces.page->Sink());
    web.endpoint.port = surfaces.page->Start();  // a reload serves the page on the same port
    if (!services.pageAnnounced) {
        services.pageAnnounced = true;
        std::cerr << "cnet-gateway: page at " << (web.certFile.empty() ? "http://" : "https://")
                  << cnetweb::DescribeEndpoint(web.endpoint) << "/" << std::endl;
    }
}

// The Modbus server over `gateway`: its ranges and backend are the new
// write path's; the running server takes them in place when it can, else
// it stops and a new one listens. std::runtime_error when it cannot listen.
void AttachModbus(cnetgw::Gateway &gateway, Surfaces &surfaces, Replaced &replaced)
{
    const cnetgw::GatewayConfig &config = gateway.Config();
    replaced.modbusRanges = std::move(surfaces.modbusRanges);
    replaced.modbusBackend = std::move(surfaces.modbusBackend);
    if (!config.modbus) {
        if (surfaces.modbus) surfaces.modbus->Stop();
        replaced.modbus = std::move(surfaces.modbus);
        return;
    }
    surfaces.modbusRanges = std::make_unique<cnetgw::ModbusRanges>(
        config, gateway.Writes(), [&gateway](size_t link, cnetgw::WriteJob job) { gateway.RunOnLink(link, std::move(job)); });
    surfaces.modbusBackend = std::make_unique<cnetgw::WritePathBackend>(config, gateway.Writes(), *surfaces.modbusRanges);
    if (surfaces.modbus && surfaces.modbus->TakeMap(config, gateway.Store(), *surfaces.modbusBackend)) return;
    if (surfaces.modbus) {
        surfaces.modbus->Stop();
        replaced.modbus = std::move(surfaces.modbus);
    }
    surfaces.modbus = std::make_unique<cnetgw::ModbusServer>(config, gateway.Store(), *surfaces.modbusBackend);
    const int port = surfaces.modbus->Start();
    std::cerr << "cnet-gateway: Modbus TCP at " << config.modbus->host << ":" << port << std::endl;
}

// What --check warns about, in the log of a gateway that runs the map.
void LogWarnings(const cnetgw::GatewayConfig &config)
{
    for (const std::string &warning : cnetgw::PlanWarnings(config, cnetgw::PlanFrames(config)))
        cnetgw::Log(cnetgw::LogLevel::warning, warning);
    for (const std::string &warning : cnetgw::SharedWritableWords(config)) cnetgw::Log(cnetgw::LogLevel::warning, warning);
}

// Waits for a signal: none for SIGINT or SIGTERM; on SIGHUP the map read
// again, when it loads. One that does not is said with its lines and
// columns, and the running one goes on.
std::optional<cnetgw::GatewayConfig> AwaitReload(const cnetgw::GatewayConfig &running, Services &services,
                                                 cnetgw::ServiceNotifier &service)
{
    for (;;) {
        int signal = 0;
        sigwait(&services.signals, &signal);
        if (signal != SIGHUP) return std::nullopt;
        service.Reloading();
        try {
            return cnetgw::LoadConfig(services.mapFile);
        } catch (const cnetgw::ConfigError &e) {
            for (const std::string &p : e.Problems()) cnetgw::Log(cnetgw::LogLevel::error, p);
            cnetgw::Log(cnetgw::LogLevel::error, "the new map is refused; the running one goes on");
            service.Ready(Summary(running));
        }
    }
}

// Every surface stops taking requests, then the links finish.
void StopAll(cnetgw::Gateway &gateway, Surfaces &surfaces)
{
    if (surfaces.modbus) surfaces.modbus->Stop();  // no new requests while the links finish
    // The page lets go of its clients (a browser's idle connection may
    // hold a server thread for up to a second) while the links finish.
    std::thread pageStop([&surfaces] {
        if (surfaces.page) surfaces.page->Stop();
    });
    gateway.Stop();
    pageStop.join();
}

// One gateway per map, the next one going on with what the two maps share
// (gateway/map_change.h): the sessions of the links whose settings are the
// same, the tags whose definitions are, and every surface that can take
// the new map in place. 0 after SIGINT or SIGTERM; 1 or 2 when a gateway
// cannot start (the page or Modbus cannot listen; a sink refuses the map).
int Serve(const cnetgw::GatewayConfig &first, Services &services, cnetgw::ServiceNotifier &service)
{
    std::unique_ptr<cnetgw::GatewayConfig> config = std::make_unique<cnetgw::GatewayConfig>(first);
    std::unique_ptr<cnetgw::GatewayConfig> before;  // the map the surfaces may still hold until a reload ends
    MetricsFeed metrics;
    Surfaces surfaces;
    std::unique_ptr<cnetgw::Gateway> gateway;
    cnetgw::Inheritance inherited;
    Previous previous;
    std::optional<cnetgw::MapChange> change;
    // The surfaces go first: none may be left serving a gateway that is gone.
    auto fail = [&surfaces](const std::exception &e, int status) {
        std::cerr << "cnet-gateway: " << e.what() << "\n";
        surfaces = {};
        return status;
    };
    for (;;) {
        std::unique_ptr<cnetgw::Gateway> next;
        Replaced replaced;
        try {
            next = std::make_unique<cnetgw::Gateway>(*config, services.driver, std::move(inherited));
            AttachMqtt(*next, previous, surfaces, replaced);
        } catch (const std::exception &e) {
            return fail(e, 2);
        }
        try {
            AttachPage(*next, previous, services, surfaces, replaced, metrics);
            AttachModbus(*next, surfaces, replaced);
        } catch (const std::exception &e) {
            return fail(e, 1);
        }
        FeedMetrics(metrics, *next, surfaces);
        LogWarnings(*config);
        next->Start();
        // The watchdog's thread asks the check under the notifier's lock:
        // once Watch returns, nothing asks the gateway before this one.
        cnetgw::Gateway &running = *next;
        service.Watch([&running] { return running.Stuck(); });
        gateway = std::move(next);  // the one before goes, and what it alone used
        replaced = {};
        service.Ready(Summary(*config));

        std::optional<cnetgw::GatewayConfig> reloaded = AwaitReload(*config, services, service);
        if (!reloaded) {
            service.Stopping();
            // Still watched while it stops: a worker that never returns
            // holds the stop too, and systemd should see that.
            StopAll(*gateway, surfaces);
            service.Watch({});
            return 0;
        }
        change = cnetgw::CompareMaps(*config, *reloaded);
        cnetgw::Log(cnetgw::LogLevel::notice,
                    "reloading " + services.mapFile + ": " + Summary(*reloaded) + " (" + change->Summary() + ")");
        inherited = gateway->Handover(*change);
        before = std::exchange(config, std::make_unique<cnetgw::GatewayConfig>(std::move(*reloaded)));
        previous = {before.get(), &*change};
    }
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
    return Serve(config, services, service);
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
