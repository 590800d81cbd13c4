/*
 * Turns a checked description into an open link, building the simulator first where the line is
 * one. The LinkOpener does the checking and the building once, in its constructor; Open can then
 * be called again and again, and for a simulator each call hands over the same shared instance,
 * which is how its state outlives a single link. The simulator's parse and load exceptions are
 * turned into SimulatorSetupError on the way.
 */
#include "host/open_link.h"

#include <stdexcept>

#include "host/sim_link.h"
#include "host/tcp_link.h"
#include "sim/faults.h"
#include "sim/memory_files.h"
#include "sim/simulator.h"

namespace cnethost {
namespace {

std::string DescribeProblem(SimulatorSetupError::Part part, const std::string &item, const std::string &why)
{
    if (part == SimulatorSetupError::Part::FaultRule) return "fault rule '" + item + "': " + why;
    return "memory file " + item + ": " + why;
}

// The loader's "PATH: problem" without the path, which the message names
// as the description gave it.
std::string WithoutPath(const std::string &message, const std::string &path)
{
    // Searching backwards from position 0 can match only at the very start. With path "a.mem",
    // "a.mem: bad value" becomes "bad value", and a message without the prefix stays whole.
    const std::string prefix = path + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// Rules go in before the file is read, so a bad rule is reported first. A failure at any step
// throws, and the half-built simulator goes with it.
std::shared_ptr<cnetsim::Simulator> MakeSimulator(const SimulatorSetup &description)
{
    cnetsim::Options options;
    options.stations = description.stations;
    auto simulator = std::make_shared<cnetsim::Simulator>(options);
    for (const std::string &rule : description.faults) AddFaultRule(*simulator, rule);
    if (description.memoryFile.empty()) return simulator;
    // The simulator's own loader: a regular file only, of bounded size,
    // applied all or not at all.
    for (const uint8_t station : description.stations) {
        try {
            cnetsim::LoadMemoryFile(simulator->MemoryOf(station), description.memoryFile);
        } catch (const cnetsim::MemoryFileError &e) {
            throw SimulatorSetupError(SimulatorSetupError::Part::MemoryFile, description.memoryFile,
                                      WithoutPath(e.what(), description.memoryFile));
        }
    }
    return simulator;
}

}  // namespace

// The base class is initialised first, so the message is composed from item and why before they
// are moved into the members.
SimulatorSetupError::SimulatorSetupError(Part part, std::string item, std::string why)
    : InvalidRequestError(DescribeProblem(part, item, why)), part_(part), item_(std::move(item)), why_(std::move(why))
{
}

std::string FaultRuleProblem(std::string_view rule)
{
    try {
        // The parsed rule is dropped; only whether parsing throws matters here.
        cnetsim::ParseFaultRule(rule);
        return {};
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
}

void AddFaultRule(cnetsim::Simulator &simulator, std::string_view rule)
{
    try {
        simulator.AddFault(cnetsim::ParseFaultRule(rule));
    } catch (const std::invalid_argument &e) {
        throw SimulatorSetupError(SimulatorSetupError::Part::FaultRule, std::string(rule), e.what());
    }
}

LinkOpener::LinkOpener(LinkSpec description, std::shared_ptr<cnetsim::Simulator> simulator)
    : description_(std::move(description)), simulator_(std::move(simulator))
{
    // Must come before MakeSimulator, which takes the station list as it is. It reads the member,
    // because the parameter has already been moved from.
    CheckLinkSpec(description_);
    // A simulator passed in for a serial or TCP line is let go, so Simulator() is null there. One
    // passed in for a simulator line is used as it stands: the description's rules and memory file
    // are not applied to it again.
    if (description_.kind != LinkKind::Simulator) simulator_.reset();
    else if (!simulator_) simulator_ = MakeSimulator(description_.simulator);
}

LinkOpener::~LinkOpener() = default;

std::unique_ptr<Link> LinkOpener::Open(Clock::time_point deadline, const Cancellation *cancellation) const
{
    switch (description_.kind) {
    case LinkKind::Serial: return OpenSerialLink(description_.serial);
    case LinkKind::Tcp: return OpenTcpLink(ParseTcpEndpoint(description_.tcp), deadline, cancellation);
    case LinkKind::Simulator: break;
    }
    return OpenSimLink(simulator_);
}

std::unique_ptr<Link> OpenLink(const LinkSpec &description, Clock::time_point deadline, const Cancellation *cancellation)
{
    return LinkOpener(description).Open(deadline, cancellation);
}

}  // namespace cnethost
