// The frame plan: the reads one poll round of a link makes. Tags of one
// station and scan interval are merged into the fewest frames the driver
// and the PLC allow:
//   D words            block reads (frames of 16 words), neighbours within
//                      the gap merged, up to 320 words an operation
//   R c t words        word reads of up to 60 words, neighbours merged
//   H K L M Y bits     read by the words that hold them, up to 60 a frame
//   C T contacts       frames of eight contacts, adjacent frames together
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "gateway/config.h"

namespace cnetgw {

enum class ReadKind { BlockRead, WordRead, BitWordRead, ContactRead };

struct PlannedRead {
    ReadKind kind = ReadKind::BlockRead;
    char letter = 'D';
    int32_t first = 0;   // word for word areas and bit words, contact for contacts
    int32_t count = 0;   // words, or contacts (a multiple of eight)
    int frames = 0;
    std::vector<size_t> tags;  // indices into GatewayConfig::tags
};

// Tags of one station read at one interval (and with the same read check).
struct ReadGroup {
    uint8_t station = 1;
    std::chrono::milliseconds interval{1000};
    bool confirmReads = false;
    std::vector<PlannedRead> reads;
    int Frames() const;
};

struct LinkPlan {
    size_t link = 0;  // index into GatewayConfig::links
    std::vector<ReadGroup> groups;
};

// One plan per link, in the map's order.
std::vector<LinkPlan> PlanFrames(const GatewayConfig &config);

// The plan as --check --verbose prints it.
void PrintPlan(std::ostream &out, const GatewayConfig &config, const std::vector<LinkPlan> &plans);

}  // namespace cnetgw
