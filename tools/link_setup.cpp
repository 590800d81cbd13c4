#include "tools/link_setup.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/errors.h"
#include "host/serial_link.h"
#include "host/sim_link.h"
#include "host/tcp_link.h"

namespace cnettool {
namespace {

using cnethost::InvalidRequestError;

cnethost::Parity ParseParity(const std::string &text)
{
    if (text == "none") return cnethost::Parity::None;
    if (text == "even") return cnethost::Parity::Even;
    if (text == "odd") return cnethost::Parity::Odd;
    throw InvalidRequestError("parity '" + text + "' is not one of none, even, odd");
}

cnethost::SerialSettings SerialFrom(const LinkOptions &o)
{
    if (o.dataBits < 5 || o.dataBits > 8) throw InvalidRequestError("--data-bits must be 5 to 8");
    if (o.stopBits != 1 && o.stopBits != 2) throw InvalidRequestError("--stop-bits must be 1 or 2");
    if (o.baud == 0) throw InvalidRequestError("--baud must be above 0");
    return {o.port, o.baud, o.dataBits, ParseParity(o.parity), o.stopBits};
}

}  // namespace

LinkSetup::LinkSetup(const LinkOptions &options, uint8_t station, std::chrono::milliseconds connectTimeout)
    : station_(station)
{
    const int named = !options.port.empty() + !options.tcp.empty() + options.sim;
    if (named > 1) throw InvalidRequestError("name one link: --port, --tcp or --sim");
    const bool simulated = named == 0 || options.sim;
    if (!simulated && (!options.simMemory.empty() || !options.simFaults.empty())) {
        throw InvalidRequestError("--sim-memory and --sim-fault apply to the embedded simulator only");
    }
    if (!options.port.empty()) {
        link_ = cnethost::OpenSerialLink(SerialFrom(options));
    } else if (!options.tcp.empty()) {
        link_ = cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(options.tcp), connectTimeout);
    } else {
        OpenSimulator(options, station);
    }
}

LinkSetup::~LinkSetup() = default;

void LinkSetup::OpenSimulator(const LinkOptions &options, uint8_t station)
{
    cnetsim::Options simOptions;
    simOptions.stations = {station};
    simulator_ = std::make_shared<cnetsim::Simulator>(simOptions);
    for (const std::string &rule : options.simFaults) {
        try {
            simulator_->AddFault(cnetsim::ParseFaultRule(rule));
        } catch (const std::invalid_argument &e) {
            throw InvalidRequestError("--sim-fault '" + rule + "': " + e.what());
        }
    }
    memoryFile_ = options.simMemory;
    if (!memoryFile_.empty() && std::filesystem::exists(memoryFile_)) {
        std::ifstream in(memoryFile_);
        try {
            simulator_->MemoryOf(station).Load(in);
        } catch (const std::exception &e) {
            throw InvalidRequestError("--sim-memory " + memoryFile_ + ": " + e.what());
        }
    }
    link_ = cnethost::OpenSimLink(simulator_);
}

void LinkSetup::SaveSimMemory() const
{
    if (!simulator_ || memoryFile_.empty()) return;
    // Written beside the file, then renamed over it: a run cut short never
    // leaves half a memory file behind.
    const std::string partial = memoryFile_ + ".partial";
    {
        std::ofstream out(partial);
        simulator_->MemoryOf(station_).Save(out);
        if (!out) throw cnethost::TransportError("cannot write " + partial);
    }
    std::filesystem::rename(partial, memoryFile_);
}

}  // namespace cnettool
