// The link `cnet` talks over, from its command-line options: a serial
// port, a TCP gateway, or the embedded simulator (the default), whose
// memory may live in a file between runs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/link.h"

namespace cnetsim {
class Simulator;
}

namespace cnettool {

struct LinkOptions {
    std::string port;
    unsigned baud = 9600;
    std::string parity = "none";
    unsigned dataBits = 8;
    unsigned stopBits = 1;
    std::string tcp;
    bool sim = false;
    std::string simMemory;
    std::vector<std::string> simFaults;
};

class LinkSetup {
public:
    // InvalidRequestError for options that do not go together or do not
    // parse (a fault rule, a memory file); TransportError when the port or
    // connection cannot be opened.
    LinkSetup(const LinkOptions &options, uint8_t station, std::chrono::milliseconds connectTimeout);
    ~LinkSetup();

    // Hands the link over (once).
    std::unique_ptr<cnethost::Link> TakeLink() { return std::move(link_); }

    // Writes the embedded simulator's memory back to --sim-memory, if given.
    void SaveSimMemory() const;

private:
    void OpenSimulator(const LinkOptions &options, uint8_t station);

    std::unique_ptr<cnethost::Link> link_;
    std::shared_ptr<cnetsim::Simulator> simulator_;
    std::string memoryFile_;
    uint8_t station_ = 1;
};

}  // namespace cnettool
