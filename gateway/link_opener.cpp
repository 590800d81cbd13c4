/*
 * Turns one link's settings into an opener that can be used again and again. The constructor picks
 * the host's link description once, and a setup the host refuses comes out there as
 * std::runtime_error naming the link. Each Open is then a separate attempt with its own deadline,
 * and the host's errors pass through it unchanged.
 */
#include "gateway/link_opener.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace cnetgw {
namespace {

cnethost::LinkSpec LinkSpecOf(const LinkConfig &link)
{
    switch (link.kind) {
    case LinkKind::Serial: return cnethost::LinkSpec::Serial(link.serial);
    case LinkKind::Tcp: return cnethost::LinkSpec::Tcp(link.tcp);
    // Leaves the switch for the return below it.
    case LinkKind::Simulator: break;
    }
    return cnethost::LinkSpec::Simulated({link.stations, link.simMemory, link.simFaults});
}

// What the host refused, in the map's words: the loader has refused all
// else before, but a memory file that does not load.
cnethost::LinkOpener OpenerOf(const LinkConfig &link, std::shared_ptr<cnetsim::Simulator> simulator)
{
    try {
        return cnethost::LinkOpener(LinkSpecOf(link), std::move(simulator));
    } catch (const cnethost::SimulatorSetupError &e) {
        const bool memory = e.WhichPart() == cnethost::SimulatorSetupError::Part::MemoryFile;
        throw std::runtime_error("link " + link.name + ": " +
                                 (memory ? "sim_memory " + e.Item() + ": " + e.Why() : std::string(e.what())));
    } catch (const cnethost::Error &e) {
        throw std::runtime_error("link " + link.name + ": " + e.what());
    }
}

}  // namespace

// Keeps a reference to `link`, so the map it belongs to must outlive this opener.
LinkOpener::LinkOpener(const LinkConfig &link, std::shared_ptr<cnetsim::Simulator> simulator)
    : link_(link), opener_(OpenerOf(link, std::move(simulator)))
{
}

LinkOpener::~LinkOpener() = default;

std::unique_ptr<cnethost::Link> LinkOpener::Open(const cnethost::Cancellation *cancellation)
{
    // Worked out afresh on each call, so a reopening gets the full connect time however long the
    // link was down.
    const auto deadline = cnethost::Clock::now() + cnethost::ConnectTimeout(opener_.Description(), link_.timeout);
    return opener_.Open(deadline, cancellation);
}

}  // namespace cnetgw
