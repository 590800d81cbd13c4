#include "host/open_link.h"

#include <stdexcept>

#include "host/sim_link.h"
#include "host/tcp_link.h"
#include "sim/faults.h"
#include "sim/memory_files.h"
#include "sim/simulator.h"

namespace cnethost {
namespace {

std::string DescribeProblem(SimulatorSpecError::Part part, const std::string &item, const std::string &why)
{
    if (part == SimulatorSpecError::Part::FaultRule) return "fault rule '" + item + "': " + why;
    return "memory file " + item + ": " + why;
}

// The loader's "PATH: problem" without the path, which the message names
// as the spec gave it.
std::string WithoutPath(const std::string &message, const std::string &path)
{
    const std::string prefix = path + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

std::shared_ptr<cnetsim::Simulator> MakeSimulator(const SimulatorSpec &spec)
{
    cnetsim::Options options;
    options.stations = spec.stations;
    auto simulator = std::make_shared<cnetsim::Simulator>(options);
    for (const std::string &rule : spec.faults) AddFaultRule(*simulator, rule);
    if (spec.memoryFile.empty()) return simulator;
    // The simulator's own loader: a regular file only, of bounded size,
    // applied all or not at all.
    for (const uint8_t station : spec.stations) {
        try {
            cnetsim::LoadMemoryFile(simulator->MemoryOf(station), spec.memoryFile);
        } catch (const cnetsim::MemoryFileError &e) {
            throw SimulatorSpecError(SimulatorSpecError::Part::MemoryFile, spec.memoryFile,
                                     WithoutPath(e.what(), spec.memoryFile));
        }
    }
    return simulator;
}

}  // namespace

SimulatorSpecError::SimulatorSpecError(Part part, std::string item, std::string why)
    : InvalidRequestError(DescribeProblem(part, item, why)), part_(part), item_(std::move(item)), why_(std::move(why))
{
}

std::string FaultRuleProblem(std::string_view rule)
{
    try {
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
        throw SimulatorSpecError(SimulatorSpecError::Part::FaultRule, std::string(rule), e.what());
    }
}

LinkOpener::LinkOpener(LinkSpec spec, std::shared_ptr<cnetsim::Simulator> simulator)
    : spec_(std::move(spec)), simulator_(std::move(simulator))
{
    CheckLinkSpec(spec_);
    if (spec_.kind != LinkKind::Simulator) simulator_.reset();
    else if (!simulator_) simulator_ = MakeSimulator(spec_.simulator);
}

LinkOpener::~LinkOpener() = default;

std::unique_ptr<Link> LinkOpener::Open(Clock::time_point deadline, const Cancellation *cancellation) const
{
    switch (spec_.kind) {
    case LinkKind::Serial: return OpenSerialLink(spec_.serial);
    case LinkKind::Tcp: return OpenTcpLink(ParseTcpEndpoint(spec_.tcp), deadline, cancellation);
    case LinkKind::Simulator: break;
    }
    return OpenSimLink(simulator_);
}

std::unique_ptr<Link> OpenLink(const LinkSpec &spec, Clock::time_point deadline, const Cancellation *cancellation)
{
    return LinkOpener(spec).Open(deadline, cancellation);
}

}  // namespace cnethost
