/*
 * Makes line descriptions and judges whether they can name a line, without opening one. A
 * description comes from one of the three factories, passes CheckLinkSpec, and is then read
 * according to its kind; members of the other kinds hold defaults and are not checked. Text and
 * enum forms of parity meet in a single table, so the two directions agree.
 */
#include "host/link_spec.h"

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

// Returns quietly or throws at the first station that is out of range or repeated. An empty list
// has its own test, since the loop would let it pass.
void CheckStations(const std::vector<uint8_t> &stations)
{
    if (stations.empty()) throw InvalidRequestError("a simulator serves at least one station");
    for (auto at = stations.begin(); at != stations.end(); ++at) {
        RequireInRange(limits::kStation, *at);
        if (std::find(stations.begin(), at, *at) != at) {
            throw InvalidRequestError("station " + std::to_string(*at) + " is listed twice");
        }
    }
}

}  // namespace

LinkSpec LinkSpec::Serial(SerialSettings settings)
{
    LinkSpec spec;
    spec.kind = LinkKind::Serial;
    spec.serial = std::move(settings);
    return spec;
}

// A time-out left out arrives as zero and is stored so; ConnectTimeout turns it into a real wait
// later.
LinkSpec LinkSpec::Tcp(std::string endpoint, std::chrono::milliseconds connectTimeout)
{
    LinkSpec spec;
    spec.kind = LinkKind::Tcp;
    spec.tcp = std::move(endpoint);
    spec.connectTimeout = connectTimeout;
    return spec;
}

LinkSpec LinkSpec::Simulated(SimulatorSpec simulator)
{
    LinkSpec spec;
    spec.kind = LinkKind::Simulator;
    spec.simulator = std::move(simulator);
    return spec;
}

std::optional<Parity> ParseParity(std::string_view text)
{
    for (const ParityWords &p : kParities) {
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

std::chrono::milliseconds ConnectTimeout(const LinkSpec &spec, std::chrono::milliseconds responseTimeout)
{
    // Zero counts as not set. A response time-out of 500 ms then gives 2000 ms, and one of 3000 ms
    // gives 3000 ms.
    if (spec.connectTimeout.count() > 0) return spec.connectTimeout;
    return std::max(responseTimeout, kLeastDefaultConnectTimeout);
}

void CheckLinkSpec(const LinkSpec &spec)
{
    switch (spec.kind) {
    case LinkKind::Serial: CheckSerial(spec.serial); return;
    case LinkKind::Tcp:
        // The range applies to the setting as stored, not to the default that ConnectTimeout would
        // put in its place.
        RequireInRange(limits::kConnectTimeout, spec.connectTimeout.count());
        ParseTcpEndpoint(spec.tcp);
        return;
    case LinkKind::Simulator: CheckStations(spec.simulator.stations); return;
    }
}

}  // namespace cnethost
