// The line a program talks over, as a value: a serial port with its
// settings, a TCP gateway with its endpoint, or the simulator in this
// process with its stations, memory file and fault rules. cnet's options,
// the gateway's map and the C API's open calls each translate their own
// syntax into a LinkSpec; checking it and opening it (host/open_link.h)
// are done here once, with the bounds of the one table of limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/serial_link.h"

namespace cnethost {

enum class LinkKind { Serial, Tcp, Simulator };

struct SimulatorSetup {
    std::vector<uint8_t> stations{1};
    // Loaded into every station before the first frame; empty: none. A
    // file that is missing or does not load is refused.
    std::string memoryFile;
    // Rules in cnet-sim's text ("noreply,every=2", "nak:7132").
    std::vector<std::string> faults;
};

struct LinkSpec {
    LinkKind kind = LinkKind::Simulator;
    SerialSettings serial;                        // Serial
    std::string tcp;                              // Tcp: "HOST:PORT"
    std::chrono::milliseconds connectTimeout{0};  // Tcp; 0: see ConnectTimeout
    SimulatorSetup simulator;                     // Simulator

    static LinkSpec Serial(SerialSettings settings);
    static LinkSpec Tcp(std::string endpoint, std::chrono::milliseconds connectTimeout = {});
    static LinkSpec Simulated(SimulatorSetup simulator = {});
};

// "none", "even" or "odd", or the letter of "8N1": N, E or O (either
// case). Null for anything else.
std::optional<Parity> ParseParity(std::string_view text);
char ParityLetter(Parity parity);  // 'N', 'E', 'O'

// How long a TCP link may take to connect: its own time-out, else
// the longer of the line's response time-out and two seconds (a gateway
// across a network may be slower to accept than its PLC is to answer).
std::chrono::milliseconds ConnectTimeout(const LinkSpec &description, std::chrono::milliseconds responseTimeout);
inline constexpr std::chrono::milliseconds kLeastDefaultConnectTimeout{2000};

// InvalidRequestError, in the words of the limits table, for a description that
// names no line it could open: serial settings out of range, a TCP
// endpoint that is not HOST:PORT, a connect time-out out of range, a
// simulator without stations or with one out of range or twice. Fault
// rules and the memory file are the simulator's to judge (host/open_link.h).
void CheckLinkSpec(const LinkSpec &description);

}  // namespace cnethost
