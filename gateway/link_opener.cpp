#include "gateway/link_opener.h"

#include <fstream>
#include <stdexcept>

#include "host/serial_link.h"
#include "host/sim_link.h"
#include "host/tcp_link.h"
#include "sim/simulator.h"

namespace cnetgw {

LinkOpener::LinkOpener(const LinkConfig &link) : link_(link)
{
    if (link.kind != LinkKind::Simulator) return;
    cnetsim::Options options;
    options.stations = link.stations;
    simulator_ = std::make_shared<cnetsim::Simulator>(options);
    for (const std::string &rule : link.simFaults) simulator_->AddFault(cnetsim::ParseFaultRule(rule));
    if (link.simMemory.empty()) return;
    for (const uint8_t station : link.stations) {
        std::ifstream in(link.simMemory);
        if (!in) throw std::runtime_error("link " + link.name + ": cannot read sim_memory " + link.simMemory);
        try {
            simulator_->MemoryOf(station).Load(in);
        } catch (const std::exception &e) {
            throw std::runtime_error("link " + link.name + ": sim_memory " + link.simMemory + ": " + e.what());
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
