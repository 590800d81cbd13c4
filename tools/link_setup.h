// The link `cnet` talks over, from its command-line options: a serial
// port, a TCP gateway, or the embedded simulator (the default), whose
// memory may live in a file between runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cancellation.h"
#include "host/link.h"
#include "host/serial_link.h"
#include "tools/sim_memory_file.h"

namespace cnetsim {
class Simulator;
}

namespace cnettool {

struct LinkOptions {
    cnethost::SerialSettings serial;              // --port (the device), --baud, ...
    std::vector<std::string> serialOptionsGiven;  // "--baud", ... as typed: they need --port
    std::string tcp;
    bool sim = false;
    std::string simMemory;
    std::vector<std::string> simFaults;
};

class LinkSetup {
public:
    // InvalidRequestError for options that do not go together or do not
    // parse (a fault rule, a memory file), before anything is opened;
    // TransportError when the port or connection cannot be opened.
    // A TCP connection gets the host's connect time-out for a line of
    // `responseTimeout`; `cancellation` (if given) stops the wait for it.
    LinkSetup(const LinkOptions &options, const std::vector<int> &stations, std::chrono::milliseconds responseTimeout,
              const cnethost::Cancellation *cancellation = nullptr);
    ~LinkSetup();

    // Hands the link over (once).
    std::unique_ptr<cnethost::Link> TakeLink() { return std::move(link_); }

    // Writes the embedded simulator's memory back to --sim-memory, if given
    // and if anything in it changed: a read leaves the file as it was.
    void SaveSimMemory() const;

private:
    std::string MemoryText() const;

    std::unique_ptr<cnethost::Link> link_;
    std::shared_ptr<cnetsim::Simulator> simulator_;
    std::optional<SimMemoryFile> memoryFile_;
    std::string loadedMemory_;  // as saved right after loading
    uint8_t station_ = 1;
};

}  // namespace cnettool
