#include "gateway/frame_plan.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "host/address.h"
#include "host/operation_limits.h"
#include "numbers/number_text.h"

namespace cnetgw {
namespace {

struct Span {
    int32_t first = 0;
    int32_t end = 0;  // one past the last unit
    size_t tag = 0;
};

ReadKind KindFor(char letter)
{
    switch (cnethost::KindOf(letter)) {
    case cnethost::AreaKind::Contacts: return ReadKind::ContactRead;
    case cnethost::AreaKind::BitsInWords: return ReadKind::BitWordRead;
    case cnethost::AreaKind::Words: break;
    }
    return letter == 'D' ? ReadKind::BlockRead : ReadKind::WordRead;
}

int32_t MostWords(ReadKind kind)
{
    return kind == ReadKind::BlockRead ? cnethost::kBlockReadWords : cnethost::kWordReadWords;
}

int FramesOf(ReadKind kind, int32_t count)
{
    constexpr int32_t kBlockFrameWords = 16;
    switch (kind) {
    case ReadKind::BlockRead: return (count + kBlockFrameWords - 1) / kBlockFrameWords;
    case ReadKind::ContactRead: return count / 8;
    case ReadKind::WordRead:
    case ReadKind::BitWordRead: break;
    }
    return 1;
}

// Runs of words: a span joins the run before it when it starts within
// `gap` words of the run's end and the run stays within one operation.
std::vector<PlannedRead> MergeWords(ReadKind kind, char letter, std::vector<Span> spans, int32_t gap)
{
    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
        return std::tie(a.first, a.end) < std::tie(b.first, b.end);
    });
    std::vector<PlannedRead> reads;
    int32_t end = 0;
    for (const Span &s : spans) {
        PlannedRead *last = reads.empty() ? nullptr : &reads.back();
        if (last && s.first <= end + gap && std::max(end, s.end) - last->first <= MostWords(kind)) {
            end = std::max(end, s.end);
            last->count = end - last->first;
        } else {
            reads.push_back({kind, letter, s.first, s.end - s.first, 0, {}});
            end = s.end;
        }
        reads.back().tags.push_back(s.tag);
    }
    for (PlannedRead &r : reads) r.frames = FramesOf(kind, r.count);
    return reads;
}

// Contacts: each frame reads eight from the first contact not yet covered
// (ending at the area's last contact at most); adjacent frames go in one
// operation of up to 100 frames.
std::vector<PlannedRead> PlanContacts(char letter, std::vector<Span> spans)
{
    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.first < b.first; });
    std::vector<PlannedRead> reads;
    int32_t covered = -1;  // one past the last contact read so far
    for (const Span &s : spans) {
        if (s.first >= covered) {
            const int32_t start = std::min(s.first, cnethost::kMaxContactNumber + 1 - 8);
            PlannedRead *last = reads.empty() ? nullptr : &reads.back();
            if (last && start == covered && last->count / 8 < cnethost::kContactReadBytes) {
                last->count += 8;
            } else {
                reads.push_back({ReadKind::ContactRead, letter, start, 8, 0, {}});
            }
            covered = start + 8;
        }
        reads.back().tags.push_back(s.tag);
    }
    for (PlannedRead &r : reads) r.frames = FramesOf(ReadKind::ContactRead, r.count);
    return reads;
}

ReadGroup PlanGroup(const GatewayConfig &config, uint8_t station, std::chrono::milliseconds interval, bool confirm,
                    const std::vector<size_t> &tags)
{
    ReadGroup group{station, interval, confirm, {}};
    std::map<char, std::vector<Span>> byLetter;
    for (const size_t i : tags) {
        const TagConfig &t = config.tags[i];
        Span s{t.number, t.number + t.Words(), i};
        if (KindFor(t.letter) == ReadKind::BitWordRead) s = {t.number / 16, t.number / 16 + 1, i};
        if (KindFor(t.letter) == ReadKind::ContactRead) s = {t.number, t.number + 1, i};
        byLetter[t.letter].push_back(s);
    }
    for (auto &[letter, spans] : byLetter) {
        const ReadKind kind = KindFor(letter);
        std::vector<PlannedRead> reads = kind == ReadKind::ContactRead
                                             ? PlanContacts(letter, std::move(spans))
                                             : MergeWords(kind, letter, std::move(spans), config.blockGap);
        group.reads.insert(group.reads.end(), reads.begin(), reads.end());
    }
    return group;
}

const char *KindName(ReadKind kind)
{
    switch (kind) {
    case ReadKind::BlockRead: return "block read";
    case ReadKind::WordRead: return "word read";
    case ReadKind::BitWordRead: return "bit-word read";
    case ReadKind::ContactRead: return "contact read";
    }
    return "";
}

std::string RangeText(const PlannedRead &r)
{
    if (r.kind == ReadKind::BitWordRead) {
        return cnethost::FormatAddress(r.letter, 16 * r.first) + ".." +
               cnethost::FormatAddress(r.letter, 16 * (r.first + r.count) - 1) + " (" + std::to_string(r.count) +
               (r.count == 1 ? " word)" : " words)");
    }
    const std::string unit = r.kind == ReadKind::ContactRead ? " contacts)" : (r.count == 1 ? " word)" : " words)");
    return cnethost::FormatAddress(r.letter, r.first) + ".." + cnethost::FormatAddress(r.letter, r.first + r.count - 1) +
           " (" + std::to_string(r.count) + unit;
}

}  // namespace

int ReadGroup::Frames() const
{
    int n = 0;
    for (const PlannedRead &r : reads) n += r.frames;
    return n;
}

std::vector<LinkPlan> PlanFrames(const GatewayConfig &config)
{
    std::vector<LinkPlan> plans;
    for (size_t l = 0; l < config.links.size(); ++l) {
        std::map<std::tuple<uint8_t, int64_t, bool>, std::vector<size_t>> groups;
        for (size_t i = 0; i < config.tags.size(); ++i) {
            const TagConfig &t = config.tags[i];
            if (t.linkIndex == l) groups[{t.station, t.interval.count(), t.confirmReads}].push_back(i);
        }
        LinkPlan plan{l, {}};
        for (const auto &[key, tags] : groups) {
            plan.groups.push_back(PlanGroup(config, std::get<0>(key), std::chrono::milliseconds(std::get<1>(key)),
                                            std::get<2>(key), tags));
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

void PrintPlan(std::ostream &out, const GatewayConfig &config, const std::vector<LinkPlan> &plans)
{
    for (const LinkPlan &plan : plans) {
        const LinkConfig &link = config.links[plan.link];
        out << "link " << link.name << ":\n";
        for (const ReadGroup &g : plan.groups) {
            out << "  station " << int(g.station) << " every "
                << cnetnum::FormatDuration(std::chrono::duration_cast<std::chrono::microseconds>(g.interval))
                << (g.confirmReads ? " (reads confirmed)" : "") << ": " << g.reads.size()
                << (g.reads.size() == 1 ? " read, " : " reads, ") << g.Frames() << (g.Frames() == 1 ? " frame" : " frames")
                << "\n";
            for (const PlannedRead &r : g.reads) {
                out << "    " << KindName(r.kind) << " " << RangeText(r) << ", " << r.frames
                    << (r.frames == 1 ? " frame:" : " frames:");
                for (const size_t t : r.tags) out << " " << config.tags[t].name;
                out << "\n";
            }
        }
    }
}

}  // namespace cnetgw
