/*
 * Builds the value that describes a line and checks it before anything is opened. Each factory
 * sets the kind and that kind's members and leaves the others at their defaults, so the kind
 * decides which members count, and CheckLinkSpec looks at those alone. The parity conversions
 * share one table, and the connect time-out is worked out on request, not stored.
 */
#include "host/link_description.h"

#include <algorithm>
#include <array>
#include <utility>

#include "host/errors.h"
#include "host/setting_limits.h"
#include "host/tcp_link.h"

namespace cnethost {
namespace {

struct ParityWords {
    Parity parity;
    std::string_view name;
    char letter;
};

// Searched by word or letter when parsing and by value when a letter is wanted, so a parity
// without a row here could not be parsed and would come out as N.
constexpr std::array<ParityWords, 3> kParities{{
    {Parity::None, "none", 'N'},
    {Parity::Even, "even", 'E'},
    {Parity::Odd, "odd", 'O'},
}};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void CheckSerial(const SerialSettings &s)
{
    RequireInRange(limits::kBaud, s.baud);
    RequireInRange(limits::kDataBits, s.dataBits);
    RequireInRange(limits::kStopBits, s.stopBits);
}

void CheckStations(const std::vector<uint8_t> &stations)
{
    if (stations.empty()) throw InvalidRequestError("a simulator serves at least one station");
    for (auto at = stations.begin(); at != stations.end(); ++at) {
        RequireInRange(limits::kStation, *at);
        // Searches only the stations before this one, and finding nothing gives back the current
        // position. For 1, 2, 1 the third entry meets the first and is refused.
        if (std::find(stations.begin(), at, *at) != at) {
            throw InvalidRequestError("station " + std::to_string(*at) + " is listed twice");
        }
    }
}

}  // namespace

LinkSpec LinkSpec::Serial(SerialSettings settings)
{
    LinkSpec description;
    description.kind = LinkKind::Serial;
    description.serial = std::move(settings);
    return description;
}

LinkSpec LinkSpec::Tcp(std::string endpoint, std::chrono::milliseconds connectTimeout)
{
    LinkSpec description;
    description.kind = LinkKind::Tcp;
    description.tcp = std::move(endpoint);
    description.connectTimeout = connectTimeout;
    return description;
}

LinkSpec LinkSpec::Simulated(SimulatorSetup simulator)
{
    LinkSpec description;
    description.kind = LinkKind::Simulator;
    description.simulator = std::move(simulator);
    return description;
}

std::optional<Parity> ParseParity(std::string_view text)
{
    for (const ParityWords &p : kParities) {
        // A word must match in lower case, a single letter in either: "even", "e" and "E" pass,
        // "Even" does not.
        if (text == p.name || (text.size() == 1 && Upper(text[0]) == p.letter)) return p.parity;
    }
    return std::nullopt;
}

char ParityLetter(Parity parity)
{
    for (const ParityWords &p : kParities) {
        if (p.parity == parity) return p.letter;
    }
    return 'N';
}

std::chrono::milliseconds ConnectTimeout(const LinkSpec &description, std::chrono::milliseconds responseTimeout)
{
    if (description.connectTimeout.count() > 0) return description.connectTimeout;
    return std::max(responseTimeout, kLeastDefaultConnectTimeout);
}

void CheckLinkSpec(const LinkSpec &description)
{
    switch (description.kind) {
    case LinkKind::Serial: CheckSerial(description.serial); return;
    case LinkKind::Tcp:
        RequireInRange(limits::kConnectTimeout, description.connectTimeout.count());
        // Called for its refusal alone: the parsed endpoint is dropped, and the description keeps
        // the text.
        ParseTcpEndpoint(description.tcp);
        return;
    case LinkKind::Simulator: CheckStations(description.simulator.stations); return;
    }
}

}  // namespace cnethost
