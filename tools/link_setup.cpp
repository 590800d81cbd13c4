#include "tools/link_setup.h"

#include <sstream>

#include "host/errors.h"
#include "host/serial_link.h"
#include "host/sim_link.h"
#include "host/tcp_link.h"

namespace cnettool {
namespace {

using cnethost::InvalidRequestError;

cnethost::SerialSettings SerialFrom(const LinkOptions &o)
{
    return {o.port, o.baud, o.dataBits, o.parity, o.stopBits};
}

// Options that belong to another kind of link are refused, never ignored:
// a user who gave --baud believes it is in effect.
void CheckOptionsFitTheLink(const LinkOptions &options, bool simulated)
{
    if (options.port.empty() && !options.serialOptionsGiven.empty()) {
        const std::string link = simulated ? "the embedded simulator" : "a TCP gateway (--tcp)";
        throw InvalidRequestError(options.serialOptionsGiven.front() +
                                  " applies to a serial port (--port) only, not to " + link);
    }
    if (!simulated && (!options.simMemory.empty() || !options.simFaults.empty())) {
        throw InvalidRequestError("--sim-memory and --sim-fault apply to the embedded simulator only");
    }
}

}  // namespace

LinkSetup::LinkSetup(const LinkOptions &options, const std::vector<int> &stations,
                     std::chrono::milliseconds connectTimeout, const cnethost::Cancellation *cancellation)
    : station_(static_cast<uint8_t>(stations.front()))
{
    const int named = !options.port.empty() + !options.tcp.empty() + options.sim;
    if (named > 1) throw InvalidRequestError("name one link: --port, --tcp or --sim");
    const bool simulated = named == 0 || options.sim;
    CheckOptionsFitTheLink(options, simulated);
    if (!options.port.empty()) {
        link_ = cnethost::OpenSerialLink(SerialFrom(options));
    } else if (!options.tcp.empty()) {
        link_ = cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(options.tcp), connectTimeout, cancellation);
    } else {
        OpenSimulator(options, stations);
    }
}

LinkSetup::~LinkSetup() = default;

// Every station asked for answers, each with the memory file's words (only
// reads go to several stations, so only the first one's memory is saved).
void LinkSetup::OpenSimulator(const LinkOptions &options, const std::vector<int> &stations)
{
    cnetsim::Options simOptions;
    std::vector<uint8_t> served;
    for (const int station : stations) served.push_back(static_cast<uint8_t>(station));
    simOptions.stations = std::move(served);
    simulator_ = std::make_shared<cnetsim::Simulator>(simOptions);
    for (const std::string &rule : options.simFaults) {
        try {
            simulator_->AddFault(cnetsim::ParseFaultRule(rule));
        } catch (const std::invalid_argument &e) {
            throw InvalidRequestError("--sim-fault '" + rule + "': " + e.what());
        }
    }
    if (!options.simMemory.empty()) {
        memoryFile_.emplace(options.simMemory);
        for (const int station : stations) memoryFile_->LoadInto(simulator_->MemoryOf(static_cast<uint8_t>(station)));
        loadedMemory_ = MemoryText();
    }
    link_ = cnethost::OpenSimLink(simulator_);
}

std::string LinkSetup::MemoryText() const
{
    std::ostringstream text;
    simulator_->MemoryOf(station_).Save(text);
    return text.str();
}

void LinkSetup::SaveSimMemory() const
{
    if (!simulator_ || !memoryFile_) return;
    const std::string now = MemoryText();
    if (now != loadedMemory_) memoryFile_->Save(simulator_->MemoryOf(station_));
}

}  // namespace cnettool
