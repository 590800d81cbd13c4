// cnet: read and write PLC memory over the Cnet dedicated protocol.
//
//   cnet read D100 10            cnet write D10 0x1234 4660
//   cnet read M37 3              cnet set M37 1
//   cnet read T5 16              cnet poll D100 10 --interval 500ms
//
// Exit status: 0 done, 1 the PLC or the link failed, 2 bad input.

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/address.h"
#include "host/client.h"
#include "host/errors.h"
#include "protocol/devices.h"
#include "tools/command_values.h"
#include "tools/link_setup.h"
#include "tools/output.h"
#include "tools/poll.h"
#include "tools/trace_printer.h"

namespace {

using namespace cnettool;
using cnethost::Address;

constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

struct Settings {
    LinkOptions link;
    std::string station = "1";
    std::string timeout = "1000ms";
    std::string interByteTimeout = "100ms";
    std::string retries = "2";
    bool retryWrites = false;
    std::string driver;
    std::string format = "table";
    bool trace = false;
};

struct Request {
    std::string address;
    std::string count = "1";
    std::vector<std::string> values;
    std::string interval = "1s";
    std::string rounds = "0";
};

void AddLinkOptions(CLI::App &app, Settings &s)
{
    auto *port = app.add_option("--port", s.link.port, "serial port device (/dev/ttyUSB0)")->group("Link");
    app.add_option("--baud", s.link.baud, "baud rate")->capture_default_str()->group("Link");
    app.add_option("--parity", s.link.parity, "none, even or odd")->capture_default_str()->group("Link");
    app.add_option("--data-bits", s.link.dataBits, "5 to 8")->capture_default_str()->group("Link");
    app.add_option("--stop-bits", s.link.stopBits, "1 or 2")->capture_default_str()->group("Link");
    auto *tcp = app.add_option("--tcp", s.link.tcp, "serial gateway HOST:PORT")->group("Link");
    auto *sim = app.add_flag("--sim", s.link.sim, "the embedded PLC simulator (the default)")->group("Link");
    port->excludes(tcp)->excludes(sim);
    tcp->excludes(sim);
    app.add_option("--sim-memory", s.link.simMemory, "simulator memory file: loaded if it exists, saved at exit")
        ->group("Simulator");
    app.add_option("--sim-fault", s.link.simFaults, "simulator fault rule, repeatable (nak:7132, noreply, ...)")
        ->group("Simulator");
}

void AddProtocolOptions(CLI::App &app, Settings &s)
{
    app.add_option("--station", s.station, "PLC station number, 0 to 31")->capture_default_str();
    app.add_option("--timeout", s.timeout, "response time-out (500ms, 2s; plain number: ms)")->capture_default_str();
    app.add_option("--inter-byte-timeout", s.interByteTimeout, "longest gap inside a reply")->capture_default_str();
    app.add_option("--retries", s.retries, "further tries of a read after a time-out or a bad reply")
        ->capture_default_str();
    app.add_flag("--retry-writes", s.retryWrites, "retry writes too (a write may then be done twice)");
    app.add_option("--driver", s.driver, "driver library (default: libcnetdrv.so beside cnet)");
    app.add_option("--format", s.format, "table, csv or json")->capture_default_str();
    app.add_flag("--trace", s.trace, "print every frame on standard error");
}

cnethost::ClientOptions ClientOptionsFrom(const Settings &s)
{
    cnethost::ClientOptions options;
    options.station = static_cast<uint8_t>(ParseWhole(s.station, 0, 31, "station"));
    options.timing.responseTimeout = ParseDuration(s.timeout, "--timeout");
    options.timing.interByteTimeout = ParseDuration(s.interByteTimeout, "--inter-byte-timeout");
    if (options.timing.responseTimeout.count() == 0) throw cnethost::InvalidRequestError("--timeout must be above 0");
    options.readRetries = static_cast<int>(ParseWhole(s.retries, 0, 100, "--retries"));
    options.writeRetries = s.retryWrites ? options.readRetries : 0;
    if (s.trace) options.trace = TracePrinter(std::cerr);
    return options;
}

// Everything the user typed, checked before any link is opened.
struct Job {
    std::string command;
    Address address;
    int32_t count = 1;
    std::vector<uint16_t> words;
    bool bit = false;
    PollPlan poll;
};

Job JobFrom(const std::string &command, const Request &r)
{
    Job job;
    job.command = command;
    job.address = cnethost::ParseAddress(r.address);
    if (command == "read" || command == "poll") {
        job.count = static_cast<int32_t>(ParseWhole(r.count, 1, cnethost::kMaxBitNumber + 1, "count"));
        cnethost::CheckRun(job.address.letter, job.address.number, job.count);
    }
    if (command == "write") {
        for (const std::string &value : r.values) job.words.push_back(ParseWordValue(value));
        cnethost::CheckRun(job.address.letter, job.address.number, static_cast<int64_t>(job.words.size()));
        if (cnethost::KindOf(job.address.letter) != cnethost::AreaKind::Words) {
            throw cnethost::InvalidRequestError(r.address + " is a bit: use 'cnet set " + r.address + " 0|1'");
        }
    }
    if (command == "set") {
        if (r.values.size() != 1) throw cnethost::InvalidRequestError("set takes one address and one value, 0 or 1");
        job.bit = ParseBitValue(r.values.front());
        if (cnethost::KindOf(job.address.letter) == cnethost::AreaKind::Words) {
            throw cnethost::InvalidRequestError(r.address + " is a word: use 'cnet write " + r.address + " VALUE'");
        }
        if (!cnetprotocol::FindDevice(static_cast<uint8_t>(job.address.letter))->bitWritable) {
            throw cnethost::InvalidRequestError(std::string(1, job.address.letter) + " bits cannot be set one by one");
        }
    }
    if (command == "poll") {
        job.poll.interval = ParseDuration(r.interval, "--interval");
        job.poll.rounds = static_cast<int>(ParseWhole(r.rounds, 0, 1000000000, "--count"));
    }
    return job;
}

void ReadOnce(cnethost::Client &client, const Job &job, Output &out, const std::optional<PollStamp> &stamp)
{
    const Address &a = job.address;
    if (cnethost::KindOf(a.letter) == cnethost::AreaKind::Words) {
        out.Words(client.ReadWords(a.letter, a.number, job.count), stamp);
    } else {
        out.Bits(client.ReadBits(a.letter, a.number, job.count), stamp);
    }
}

int RunJob(cnethost::Client &client, const Job &job, Output &out)
{
    const Address &a = job.address;
    if (job.command == "read") {
        ReadOnce(client, job, out, std::nullopt);
    } else if (job.command == "write") {
        client.WriteWords(a.letter, a.number, job.words);
        out.Written(a.letter, a.number, job.words.size(), "word");
    } else if (job.command == "set") {
        client.WriteBit(a.letter, a.number, job.bit);
        out.Written(a.letter, a.number, 1, "bit");
    } else {
        const auto counts = Poll(job.poll, [&](const PollStamp &stamp) { ReadOnce(client, job, out, stamp); }, std::cerr);
        out.PollSummary(counts, std::cerr);
        return counts.ok == counts.sent ? 0 : kExitFailed;
    }
    return 0;
}

int Run(const Settings &settings, const std::string &command, const Request &request)
{
    const Job job = JobFrom(command, request);
    const Format format = ParseFormat(settings.format);
    const cnethost::ClientOptions options = ClientOptionsFrom(settings);
    auto driver = std::make_shared<cnethost::Driver>(settings.driver.empty() ? cnethost::Driver::DefaultPath()
                                                                             : settings.driver);
    const auto connectTimeout = std::max(options.timing.responseTimeout, std::chrono::milliseconds(2000));
    LinkSetup setup(settings.link, options.station, connectTimeout);
    Output out(std::cout, format);
    int status = kExitFailed;
    try {
        cnethost::Client client(driver, setup.TakeLink(), options);
        status = RunJob(client, job, out);
    } catch (...) {
        setup.SaveSimMemory();
        throw;
    }
    setup.SaveSimMemory();
    return status;
}

CLI::App *AddAddressCommand(CLI::App &app, const char *name, const char *about, Request &r)
{
    CLI::App *sub = app.add_subcommand(name, about);
    sub->add_option("address", r.address, "D100, M37, T5, ...")->required();
    return sub;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"cnet: read and write PLC memory over the Cnet dedicated protocol"};
    app.require_subcommand(1);
    app.fallthrough();
    Settings settings;
    Request request;
    AddLinkOptions(app, settings);
    AddProtocolOptions(app, settings);

    auto *read = AddAddressCommand(app, "read", "read words or bits (count: words, or bits for bit areas)", request);
    read->add_option("count", request.count, "how many words or bits")->capture_default_str();
    auto *write = AddAddressCommand(app, "write", "write words: cnet write D10 0x1234 4660", request);
    write->add_option("values", request.values, "words: 4660, -1, 0x1234")->required();
    auto *set = AddAddressCommand(app, "set", "set or clear one bit: cnet set M37 1", request);
    set->add_option("value", request.values, "0 or 1")->required()->expected(1);
    auto *poll = AddAddressCommand(app, "poll", "read again and again until Ctrl-C or --count", request);
    poll->add_option("count", request.count, "how many words or bits")->capture_default_str();
    poll->add_option("--interval", request.interval, "time between polls (500ms, 2s)")->capture_default_str();
    poll->add_option("--count", request.rounds, "stop after this many polls (0: never)")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        const std::vector<std::string> rest = app.remaining();
        if (app.get_subcommands().empty() && !rest.empty()) {
            std::cerr << "cnet: unknown command '" << rest.front() << "': use read, write, set or poll\n";
        } else {
            std::cerr << "cnet: " << e.what() << " (see cnet --help)\n";
        }
        return kExitBadInput;
    }
    const std::string command = app.get_subcommands().front()->get_name();
    try {
        return Run(settings, command, request);
    } catch (const cnethost::InvalidRequestError &e) {
        std::cerr << "cnet: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::exception &e) {
        std::cerr << "cnet: " << e.what() << "\n";
        return kExitFailed;
    }
}
