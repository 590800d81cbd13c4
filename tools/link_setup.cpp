#include "tools/link_setup.h"

#include <sstream>

#include "host/errors.h"
#include "host/open_link.h"
#include "sim/simulator.h"

namespace cnettool {
namespace {

using cnethost::InvalidRequestError;

// Options that belong to another kind of link are refused, never ignored:
// a user who gave --baud believes it is in effect.
void CheckOptionsFitTheLink(const LinkOptions &options, bool simulated)
{
    if (options.serial.device.empty() && !options.serialOptionsGiven.empty()) {
        const std::string link = simulated ? "the embedded simulator" : "a TCP gateway (--tcp)";
        throw InvalidRequestError(options.serialOptionsGiven.front() +
                                  " applies to a serial port (--port) only, not to " + link);
    }
    if (!simulated && (!options.simMemory.empty() || !options.simFaults.empty())) {
        throw InvalidRequestError("--sim-memory and --sim-fault apply to the embedded simulator only");
    }
}

// Every station asked for answers, each with the memory file's words (only
// reads go to several stations, so only the first one's memory is saved).
cnethost::LinkSpec LinkSpecFrom(const LinkOptions &o, const std::vector<int> &stations, const SimMemoryFile *memory)
{
    if (!o.serial.device.empty()) return cnethost::LinkSpec::Serial(o.serial);
    if (!o.tcp.empty()) return cnethost::LinkSpec::Tcp(o.tcp);
    cnethost::SimulatorSetup sim{{}, memory ? memory->LoadPath() : "", o.simFaults};
    for (const int station : stations) sim.stations.push_back(static_cast<uint8_t>(station));
    return cnethost::LinkSpec::Simulated(std::move(sim));
}

// A fault rule or memory file refused, in the words of the option that gave it.
InvalidRequestError InOptionWords(const cnethost::SimulatorSetupError &e, const LinkOptions &options)
{
    if (e.WhichPart() == cnethost::SimulatorSetupError::Part::FaultRule) {
        return InvalidRequestError("--sim-fault '" + e.Item() + "': " + e.Why());
    }
    return InvalidRequestError("--sim-memory " + options.simMemory + ": " + e.Why());
}

}  // namespace

LinkSetup::LinkSetup(const LinkOptions &options, const std::vector<int> &stations,
                     std::chrono::milliseconds responseTimeout, const cnethost::Cancellation *cancellation)
    : station_(static_cast<uint8_t>(stations.front()))
{
    const int named = !options.serial.device.empty() + !options.tcp.empty() + options.sim;
    if (named > 1) throw InvalidRequestError("name one link: --port, --tcp or --sim");
    const bool simulated = named == 0 || options.sim;
    CheckOptionsFitTheLink(options, simulated);
    if (simulated && !options.simMemory.empty()) memoryFile_.emplace(options.simMemory);
    std::optional<cnethost::LinkOpener> opener;
    try {
        opener.emplace(LinkSpecFrom(options, stations, memoryFile_ ? &*memoryFile_ : nullptr));
    } catch (const cnethost::SimulatorSetupError &e) {
        throw InOptionWords(e, options);
    }
    simulator_ = opener->Simulator();
    if (memoryFile_) loadedMemory_ = MemoryText();
    const auto deadline = cnethost::Clock::now() + cnethost::ConnectTimeout(opener->Description(), responseTimeout);
    link_ = opener->Open(deadline, cancellation);
}

LinkSetup::~LinkSetup() = default;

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
