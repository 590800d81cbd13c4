// Maps for the chaos test, made from a seed: links (the simulator in the
// gateway, or cnet-sim over TCP behind a proxy that drops the connection),
// stations, fault rules on the line, tags of every type and option, and
// the PLC memory they start from. The same seed always gives the same map.
//
// Every tag has words (or a bit) of its own on its link, so only a write
// to the tag itself changes what it reads. A tag over a generator (a
// counter, a toggle) moves by itself and is not judged.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace chaos {

struct ChaosLink {
    std::string name;
    bool tcp = false;                  // cnet-sim behind the proxy; else sim = true in the gateway
    std::vector<int> stations;
    std::vector<std::string> faults;   // fault rules, on either kind
    bool confirmReads = false;         // its faults may change a digit without a block check
    std::string settings;              // timeout, retries, back-off lines of the map
    std::string memory;                // the memory file of every station
};

struct ChaosTag {
    std::string name;
    size_t link = 0;
    int station = 1;
    std::string settings;              // the [[tag]] lines
    bool writable = false;
    bool judged = true;                // no generator moves it
    bool isBit = false;
    bool isText = false;
    std::vector<uint16_t> words;       // what the PLC holds at the start
    bool bit = false;
};

struct ChaosMap {
    uint64_t seed = 0;
    std::string name;                  // the gateway's name: chaos-SEED
    bool sparkplug = false;
    bool homeAssistant = false;
    std::string gatewaySettings;       // [gateway] lines beyond the name
    std::vector<ChaosLink> links;
    std::vector<ChaosTag> tags;

    // The map, for a broker on `brokerPort`; `endpoints[i]` is where TCP
    // link i connects, `memoryFiles[i]` the memory file of link i.
    std::string Toml(int brokerPort, const std::vector<std::string> &endpoints,
                     const std::vector<std::string> &memoryFiles) const;
};

ChaosMap MakeMap(uint64_t seed);

}  // namespace chaos
