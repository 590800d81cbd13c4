// Opens a link of the map: its [[link]] table as the host's LinkSpec,
// opened by the host's LinkOpener. A link that fails is opened again by
// the same opener; a simulator keeps its memory across reopenings.
#pragma once

#include <memory>

#include "gateway/config.h"
#include "host/link.h"
#include "host/open_link.h"

namespace cnetsim {
class Simulator;
}

namespace cnetgw {

class LinkOpener {
public:
    // Refuses (std::runtime_error, naming the link) a simulator memory file
    // that cannot be read. A simulator link given `simulator` (a reloaded
    // map's, of the same settings) goes on with it and its memory.
    explicit LinkOpener(const LinkConfig &link, std::shared_ptr<cnetsim::Simulator> simulator = nullptr);
    ~LinkOpener();

    // TransportError or TimeoutError when the link cannot be opened;
    // CancelledError when `cancellation` (if given) stops a TCP connect.
    std::unique_ptr<cnethost::Link> Open(const cnethost::Cancellation *cancellation = nullptr);

    // The simulator behind a simulator link, else null. Touch it only from
    // the thread that uses the link.
    std::shared_ptr<cnetsim::Simulator> Simulator() const { return opener_.Simulator(); }

private:
    const LinkConfig &link_;
    cnethost::LinkOpener opener_;
};

}  // namespace cnetgw
