#include "gateway/link_opener.h"

#include <stdexcept>
#include <string>

#include "host/serial_link.h"
#include "host/sim_link.h"
#include "host/tcp_link.h"
#include "sim/memory_files.h"
#include "sim/simulator.h"

namespace cnetgw {
namespace {

// The loader's "PATH: problem" without the path, which the caller names.
std::string WithoutPath(const std::string &message, const std::string &path)
{
    const std::string prefix = path + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

}  // namespace

LinkOpener::LinkOpener(const LinkConfig &link, std::shared_ptr<cnetsim::Simulator> simulator)
    : link_(link), simulator_(std::move(simulator))
{
    if (link.kind != LinkKind::Simulator || simulator_) return;
    cnetsim::Options options;
    options.stations = link.stations;
    simulator_ = std::make_shared<cnetsim::Simulator>(options);
    for (const std::string &rule : link.simFaults) simulator_->AddFault(cnetsim::ParseFaultRule(rule));
    if (link.simMemory.empty()) return;
    // The simulator's own loader: a regular file only, of bounded size,
    // applied all or not at all.
    for (const uint8_t station : link.stations) {
        try {
            cnetsim::LoadMemoryFile(simulator_->MemoryOf(station), link.simMemory);
        } catch (const std::exception &e) {
            throw std::runtime_error("link " + link.name + ": sim_memory " + link.simMemory + ": " +
                                     WithoutPath(e.what(), link.simMemory));
        }
    }
}

LinkOpener::~LinkOpener() = default;

std::unique_ptr<cnethost::Link> LinkOpener::Open()
{
    switch (link_.kind) {
    case LinkKind::Serial: return cnethost::OpenSerialLink(link_.serial);
    case LinkKind::Tcp:
        return cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(link_.tcp),
                                     std::max(link_.timeout, std::chrono::milliseconds(2000)));
    case LinkKind::Simulator: break;
    }
    return cnethost::OpenSimLink(simulator_);
}

}  // namespace cnetgw
