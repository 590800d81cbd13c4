// The least line time, found exactly. Per area, the tags become units (a run
// of words that tags share, a word holding wanted bits, a contact), sorted by
// address. Every read of an area covers consecutive units, so a dynamic
// programme over the units finds, for each number s of blocks left to
// individual reads, the cheapest way to cover the area with runs and s such
// blocks. Individual reads take blocks of every area of one type (words, or
// bits and contacts), sixteen to a frame, so the areas of a type are joined
// by a min-plus convolution over s and each total is charged its frames.

#include "gateway/frame_plan.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "host/individual_read.h"
#include "host/operation_limits.h"

namespace cnetgw {
namespace {

using cnethost::Address;
using cnethost::AreaKind;
using cnethost::IndividualType;

constexpr double kNever = std::numeric_limits<double>::infinity();
// <ENQ> station RSS NN <EOT>, and <ACK> station RSS NN <ETX>.
constexpr size_t kIndividualFrameBytes = 18;

// What one read must cover: words that tags share, a word holding wanted
// bits, or a contact.
struct Unit {
    int32_t first = 0;  // word or contact
    int32_t end = 0;    // one past the last
    std::vector<size_t> tags;
    std::vector<Address> variables;  // as an individual read names them
    size_t blockBytes = 0;           // of those blocks, both ways
};

struct Area {
    char letter = 'D';
    AreaKind kind = AreaKind::Words;
    std::vector<Unit> units;
};

// A read covering units [from, to] of an area, or none.
struct Run {
    bool possible = false;
    int32_t first = 0;
    int32_t count = 0;
    int frames = 0;
    size_t bytes = 0;
};

IndividualType TypeOf(AreaKind kind) { return kind == AreaKind::Words ? IndividualType::Words : IndividualType::Bits; }

size_t BlockBytes(IndividualType type, const Address &v)
{
    const size_t data = type == IndividualType::Words ? 4 : 2;
    return 2 + cnethost::IndividualName(type, v).size() + 2 + data;
}

void Finish(Area &area, Unit &unit)
{
    const IndividualType type = TypeOf(area.kind);
    for (const Address &v : unit.variables) unit.blockBytes += BlockBytes(type, v);
    area.units.push_back(std::move(unit));
}

Area MakeArea(const GatewayConfig &config, char letter, std::vector<size_t> tags)
{
    Area area{letter, cnethost::KindOf(letter), {}};
    const auto start = [&](size_t t) {
        const TagConfig &tag = config.tags[t];
        return area.kind == AreaKind::BitsInWords ? tag.number / 16 : tag.number;
    };
    std::stable_sort(tags.begin(), tags.end(), [&](size_t a, size_t b) {
        return std::make_pair(start(a), config.tags[a].number) < std::make_pair(start(b), config.tags[b].number);
    });
    Unit unit;
    for (const size_t t : tags) {
        const TagConfig &tag = config.tags[t];
        const int32_t first = start(t);
        const int32_t end = area.kind == AreaKind::Words ? first + std::max(tag.Words(), 1) : first + 1;
        // Words that tags share are read together; a word or contact once.
        if (!unit.tags.empty() && first >= unit.end) {
            Finish(area, unit);
            unit = {};
        }
        if (unit.tags.empty()) unit.first = first;
        unit.tags.push_back(t);
        for (int32_t at = std::max(first, unit.end); at < end; ++at) {
            if (area.kind == AreaKind::Words) unit.variables.push_back({letter, at});
        }
        unit.end = std::max(unit.end, end);
        if (area.kind == AreaKind::Contacts && unit.variables.empty()) unit.variables.push_back({letter, tag.number});
        if (area.kind == AreaKind::BitsInWords) {
            const bool named = std::any_of(unit.variables.begin(), unit.variables.end(),
                                           [&](const Address &v) { return v.number == tag.number; });
            if (!named) unit.variables.push_back({letter, tag.number});
        }
    }
    if (!unit.tags.empty()) Finish(area, unit);
    return area;
}

// Consecutive words (or bit words) in one frame of at most 60, or a tag
// longer than that in as many frames as it needs; eight contacts from the
// first, ending at the area's last contact at most.
Run RunOf(const Area &area, size_t from, size_t to, const std::optional<int32_t> &gapLimit)
{
    const Unit &a = area.units[from];
    const Unit &b = area.units[to];
    if (area.kind == AreaKind::Contacts) {
        const int32_t start = std::min(a.first, cnethost::kMaxContactNumber + 1 - kContactsPerFrame);
        if (b.first >= start + kContactsPerFrame) return {};
        return {true, start, kContactsPerFrame, 1, kContactRequestBytes + kContactReplyBytes};
    }
    if (gapLimit && from < to && b.first - area.units[to - 1].end > *gapLimit) return {};
    const int32_t span = b.end - a.first;
    if (span <= kMostRunWords) return {true, a.first, span, 1, kRunRequestBytes + RunReplyBytes(span)};
    if (from != to) return {};
    Run run{true, a.first, span, 0, 0};
    cnethost::ForEachPiece(a.first, span, kMostRunWords, [&](int32_t, int32_t n) {
        ++run.frames;
        run.bytes += kRunRequestBytes + RunReplyBytes(n);
    });
    return run;
}

// The dynamic programme of one area: cost[j][s], the least seconds to cover
// its first j units with s blocks left to individual reads (their frames not
// yet charged), and how.
class AreaPlan {
public:
    AreaPlan(const Area &area, const LineCost &line, const std::optional<int32_t> &gapLimit) : area_(area)
    {
        const size_t n = area.units.size();
        for (const Unit &u : area.units) {
            if (Single(u)) most_ += u.variables.size();
        }
        width_ = most_ + 1;
        cost_.assign((n + 1) * width_, kNever);
        from_.assign((n + 1) * width_, 0);
        At(cost_, 0, 0) = 0;
        for (size_t j = 1; j <= n; ++j) {
            const Unit &u = area.units[j - 1];
            if (Single(u)) {
                const size_t blocks = u.variables.size();
                const double seconds = line.Seconds(u.blockBytes, 0);
                for (size_t s = blocks; s <= most_; ++s) Offer(j, s, At(cost_, j - 1, s - blocks) + seconds, kSingle);
            }
            for (size_t i = j; i-- > 0;) {
                const Run run = RunOf(area, i, j - 1, gapLimit);
                if (!run.possible) break;  // a wider run is not possible either
                const auto frames = static_cast<size_t>(run.frames);
                const double seconds = line.Seconds(run.bytes + frames * line.checkBytes, frames);
                for (size_t s = 0; s <= most_; ++s) Offer(j, s, At(cost_, i, s) + seconds, i);
            }
        }
    }

    size_t MostBlocks() const { return most_; }
    double Cost(size_t blocks) const { return At(cost_, area_.units.size(), blocks); }

    struct Choice {
        std::vector<std::pair<size_t, size_t>> runs;  // units [first, last] of each run
        std::vector<const Unit *> singles;             // left to individual reads
    };
    // How the least cost with `blocks` blocks covers the area.
    Choice Chosen(size_t blocks) const
    {
        Choice choice;
        for (size_t j = area_.units.size(); j > 0;) {
            const size_t from = At(from_, j, blocks);
            if (from == kSingle) {
                choice.singles.push_back(&area_.units[j - 1]);
                blocks -= area_.units[j - 1].variables.size();
                --j;
            } else {
                choice.runs.push_back({from, j - 1});
                j = from;
            }
        }
        std::reverse(choice.runs.begin(), choice.runs.end());
        std::reverse(choice.singles.begin(), choice.singles.end());
        return choice;
    }

private:
    static constexpr size_t kSingle = std::numeric_limits<size_t>::max();

    static bool Single(const Unit &u) { return u.variables.size() <= cnethost::kIndividualReadBlocks; }

    template <typename T>
    T &At(std::vector<T> &v, size_t j, size_t s) { return v[j * width_ + s]; }
    template <typename T>
    const T &At(const std::vector<T> &v, size_t j, size_t s) const { return v[j * width_ + s]; }

    void Offer(size_t j, size_t s, double cost, size_t from)
    {
        if (cost < At(cost_, j, s)) {
            At(cost_, j, s) = cost;
            At(from_, j, s) = from;
        }
    }

    const Area &area_;
    size_t most_ = 0;
    size_t width_ = 1;
    std::vector<double> cost_;
    std::vector<size_t> from_;
};

// The areas of one type joined: for each total number of blocks, the least
// cost and each area's share of it.
struct Joined {
    std::vector<double> cost;
    std::vector<std::vector<size_t>> shares;  // [total][area]
};

Joined Join(const std::vector<AreaPlan> &plans)
{
    Joined joined{{0.0}, {{}}};
    for (const AreaPlan &plan : plans) {
        Joined next;
        const size_t most = joined.cost.size() - 1 + plan.MostBlocks();
        next.cost.assign(most + 1, kNever);
        next.shares.assign(most + 1, {});
        for (size_t have = 0; have < joined.cost.size(); ++have) {
            if (joined.cost[have] == kNever) continue;
            for (size_t s = 0; s <= plan.MostBlocks(); ++s) {
                const double cost = joined.cost[have] + plan.Cost(s);
                if (cost < next.cost[have + s]) {
                    next.cost[have + s] = cost;
                    next.shares[have + s] = joined.shares[have];
                    next.shares[have + s].push_back(s);
                }
            }
        }
        joined = std::move(next);
    }
    return joined;
}

size_t IndividualFrames(size_t blocks) { return (blocks + cnethost::kIndividualReadBlocks - 1) / cnethost::kIndividualReadBlocks; }

ReadKind RunKind(AreaKind kind)
{
    switch (kind) {
    case AreaKind::Words: return ReadKind::WordRead;
    case AreaKind::BitsInWords: return ReadKind::BitWordRead;
    case AreaKind::Contacts: break;
    }
    return ReadKind::ContactRead;
}

void AddRun(std::vector<PlannedRead> &reads, const Area &area, Run run, std::vector<size_t> tags, const LineCost &line)
{
    run.bytes += static_cast<size_t>(run.frames) * line.checkBytes;
    PlannedRead *last = reads.empty() ? nullptr : &reads.back();
    // Contact frames that follow one another go in one operation.
    if (area.kind == AreaKind::Contacts && last && last->kind == ReadKind::ContactRead && last->letter == area.letter &&
        last->first + last->count == run.first && last->frames < cnethost::kContactReadBytes) {
        last->count += run.count;
        last->frames += run.frames;
        last->bytes += run.bytes;
        last->tags.insert(last->tags.end(), tags.begin(), tags.end());
        return;
    }
    reads.push_back({RunKind(area.kind), area.letter, run.first, run.count, run.frames, run.bytes, std::move(tags), {}, {}});
}

// The index among `unit`'s variables of the tag's first one.
size_t VariableOf(const Unit &unit, const TagConfig &tag, AreaKind kind)
{
    if (kind == AreaKind::Words) return static_cast<size_t>(tag.number - unit.first);
    for (size_t i = 0; i < unit.variables.size(); ++i) {
        if (unit.variables[i].number == tag.number) return i;
    }
    return 0;
}

using Single = std::pair<const Area *, const Unit *>;
using Frames = std::vector<std::vector<Single>>;

// Singles sixteen blocks to a frame, a unit's blocks in one frame (each
// tag's value one reading): in address order, each frame filled before the
// next, or else, when that leaves more frames than the blocks need, first
// fit with the largest units first.
Frames Pack(std::vector<Single> singles, bool largestFirst)
{
    if (largestFirst) {
        std::stable_sort(singles.begin(), singles.end(),
                         [](const Single &a, const Single &b) { return a.second->variables.size() > b.second->variables.size(); });
    }
    Frames frames;
    std::vector<size_t> room;
    for (const Single &single : singles) {
        const size_t blocks = single.second->variables.size();
        size_t f = largestFirst ? 0 : (frames.empty() ? 0 : frames.size() - 1);
        while (f < frames.size() && room[f] < blocks) ++f;
        if (f == frames.size()) {
            frames.emplace_back();
            room.push_back(cnethost::kIndividualReadBlocks);
        }
        frames[f].push_back(single);
        room[f] -= blocks;
    }
    return frames;
}

void PackIndividual(std::vector<PlannedRead> &reads, const GatewayConfig &config, const LineCost &line,
                    IndividualType type, const std::vector<Single> &singles)
{
    size_t blocks = 0;
    for (const Single &single : singles) blocks += single.second->variables.size();
    Frames frames = Pack(singles, false);
    if (frames.size() > IndividualFrames(blocks)) frames = Pack(singles, true);
    for (auto &frame : frames) {
        std::stable_sort(frame.begin(), frame.end(), [](const auto &a, const auto &b) {
            return std::tie(a.first->letter, a.second->first) < std::tie(b.first->letter, b.second->first);
        });
        PlannedRead read{type == IndividualType::Words ? ReadKind::IndividualWords : ReadKind::IndividualBits,
                         frame.front().first->letter, 0, 0, 1, 0, {}, {}, {}};
        for (const auto &[area, unit] : frame) {
            for (const size_t t : unit->tags) {
                read.tags.push_back(t);
                read.tagAt.push_back(read.variables.size() + VariableOf(*unit, config.tags[t], area->kind));
            }
            read.variables.insert(read.variables.end(), unit->variables.begin(), unit->variables.end());
        }
        read.count = static_cast<int32_t>(read.variables.size());
        read.bytes = cnethost::IndividualRequestBytes(type, read.variables) +
                     cnethost::IndividualReplyBytes(type, read.variables.size()) + line.checkBytes;
        reads.push_back(std::move(read));
    }
}

// The areas of one type: runs of each, then the individual reads of all.
void PlanType(std::vector<PlannedRead> &reads, const GatewayConfig &config, const LineCost &line, IndividualType type,
              const std::vector<Area> &areas)
{
    if (areas.empty()) return;
    std::vector<AreaPlan> plans;
    plans.reserve(areas.size());
    for (const Area &area : areas) plans.emplace_back(area, line, config.blockGap);
    const Joined joined = Join(plans);
    const double frameSeconds = line.Seconds(kIndividualFrameBytes + line.checkBytes, 1);
    size_t best = 0;
    for (size_t s = 0; s < joined.cost.size(); ++s) {
        const double total = joined.cost[s] + static_cast<double>(IndividualFrames(s)) * frameSeconds;
        const double least = joined.cost[best] + static_cast<double>(IndividualFrames(best)) * frameSeconds;
        if (total < least) best = s;
    }
    std::vector<Single> singles;
    for (size_t a = 0; a < areas.size(); ++a) {
        const AreaPlan::Choice choice = plans[a].Chosen(joined.shares[best][a]);
        for (const auto &[first, last] : choice.runs) {
            std::vector<size_t> tags;
            for (size_t u = first; u <= last; ++u) {
                tags.insert(tags.end(), areas[a].units[u].tags.begin(), areas[a].units[u].tags.end());
            }
            AddRun(reads, areas[a], RunOf(areas[a], first, last, std::nullopt), std::move(tags), line);
        }
        for (const Unit *u : choice.singles) singles.push_back({&areas[a], u});
    }
    PackIndividual(reads, config, line, type, singles);
}

ReadGroup PlanGroup(const GatewayConfig &config, const LineCost &line, uint8_t station,
                    std::chrono::milliseconds interval, bool confirm, const std::vector<size_t> &tags)
{
    ReadGroup group{station, interval, confirm, {}};
    std::map<char, std::vector<size_t>> byLetter;
    for (const size_t i : tags) byLetter[config.tags[i].letter].push_back(i);
    std::vector<Area> words, bits;
    // In the order messages list the areas: words, bits, contacts.
    for (const cnetprotocol::Device &device : cnetprotocol::kDevices) {
        const auto found = byLetter.find(device.letter);
        if (found == byLetter.end()) continue;
        Area area = MakeArea(config, device.letter, found->second);
        (area.kind == AreaKind::Words ? words : bits).push_back(std::move(area));
    }
    PlanType(group.reads, config, line, IndividualType::Words, words);
    PlanType(group.reads, config, line, IndividualType::Bits, bits);
    return group;
}

}  // namespace

int ReadGroup::Frames() const
{
    int n = 0;
    for (const PlannedRead &r : reads) n += r.frames;
    return n;
}

size_t ReadGroup::Bytes() const
{
    size_t n = 0;
    for (const PlannedRead &r : reads) n += r.bytes;
    return n;
}

double LinkPlan::Seconds(const ReadGroup &group) const
{
    return cost.Seconds(group.Bytes(), static_cast<size_t>(group.Frames()));
}

LineCost LineCostOf(const LinkConfig &link, std::chrono::microseconds measured)
{
    const cnethost::SerialSettings &s = link.serial;
    const unsigned bits = 1 + s.dataBits + (s.parity == cnethost::Parity::None ? 0 : 1) + s.stopBits;
    return {s.baud, bits, link.blockCheck ? kBlockCheckBytes : 0,
            link.turnaround ? std::chrono::microseconds(*link.turnaround) : measured};
}

LinkPlan PlanLink(const GatewayConfig &config, size_t link, const LineCost &cost)
{
    std::map<std::tuple<uint8_t, int64_t, bool>, std::vector<size_t>> groups;
    for (size_t i = 0; i < config.tags.size(); ++i) {
        const TagConfig &t = config.tags[i];
        if (t.linkIndex == link) groups[{t.station, t.interval.count(), t.confirmReads}].push_back(i);
    }
    LinkPlan plan{link, cost, {}};
    for (const auto &[key, tags] : groups) {
        plan.groups.push_back(PlanGroup(config, cost, std::get<0>(key), std::chrono::milliseconds(std::get<1>(key)),
                                        std::get<2>(key), tags));
    }
    return plan;
}

std::vector<LinkPlan> PlanFrames(const GatewayConfig &config)
{
    std::vector<LinkPlan> plans;
    for (size_t l = 0; l < config.links.size(); ++l) {
        plans.push_back(PlanLink(config, l, LineCostOf(config.links[l], kAssumedTurnaround)));
    }
    return plans;
}

}  // namespace cnetgw
