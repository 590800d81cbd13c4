// The frame plan: the reads one poll round of a link makes. For the tags of
// one station and scan interval it is the plan with the least line time
// (line_cost.h) among every way the protocol allows to cover them:
//   continuous word reads    D R c t, up to 60 consecutive words a frame
//   bit-word reads           H K L M Y, up to 60 words holding the bits
//   contact frames           C T, eight consecutive contacts a frame
//   individual reads         up to 16 named words of any word areas, or
//                            16 named bits of any bit areas, a frame
// (block reads of D, frames of 16 words, never cost less than word reads of
// the same words, so the plan does not use them). A tag's words always come
// in one frame, so its value is one reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gateway/config.h"
#include "gateway/line_cost.h"
#include "host/address.h"

namespace cnetgw {

enum class ReadKind { WordRead, BitWordRead, ContactRead, IndividualWords, IndividualBits };

struct PlannedRead {
    ReadKind kind = ReadKind::WordRead;
    char letter = 'D';   // runs: the area; individual reads: that of the first variable
    int32_t first = 0;   // runs: word for word areas and bit words, contact for contacts
    int32_t count = 0;   // runs: words, or contacts (a multiple of eight)
    int frames = 0;
    size_t bytes = 0;    // requests and replies
    std::vector<size_t> tags;  // indices into GatewayConfig::tags
    // Individual reads: the variables named (words, bits or contacts), and
    // for each tag the index of its first variable.
    std::vector<cnethost::Address> variables;
    std::vector<size_t> tagAt;
};

// Tags of one station read at one interval (and with the same read check).
struct ReadGroup {
    uint8_t station = 1;
    std::chrono::milliseconds interval{1000};
    bool confirmReads = false;
    std::vector<PlannedRead> reads;
    int Frames() const;
    size_t Bytes() const;
};

struct LinkPlan {
    size_t link = 0;  // index into GatewayConfig::links
    LineCost cost;    // what the plan was made for
    std::vector<ReadGroup> groups;
    // Seconds on the line for one round of a group.
    double Seconds(const ReadGroup &group) const;
};

// The turnaround a plan assumes until the link has measured its own.
inline constexpr std::chrono::microseconds kAssumedTurnaround{5000};

// The line a link's plan is made for: its baud and byte format, and its
// turnaround (as set, or else `measured`).
LineCost LineCostOf(const LinkConfig &link, std::chrono::microseconds measured);

// The plan of one link, for `cost`.
LinkPlan PlanLink(const GatewayConfig &config, size_t link, const LineCost &cost);

// One plan per link, in the map's order, each for its link's line (with
// kAssumedTurnaround where the turnaround is left to be measured).
std::vector<LinkPlan> PlanFrames(const GatewayConfig &config);

// The plan as --check --verbose prints it: each read with its bytes and
// time, each group's round against its interval.
void PrintPlan(std::ostream &out, const GatewayConfig &config, const std::vector<LinkPlan> &plans);

// What --check warns about: groups whose round cannot fit their interval.
std::vector<std::string> PlanWarnings(const GatewayConfig &config, const std::vector<LinkPlan> &plans);

}  // namespace cnetgw
