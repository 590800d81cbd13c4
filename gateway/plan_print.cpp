// The frame plan as people read it: each read with its bytes and time on
// the line, each group's round against its interval.

#include <cmath>
#include <cstdio>

#include "gateway/frame_plan.h"
#include "host/address.h"
#include "numbers/number_text.h"

namespace cnetgw {
namespace {

const char *KindName(ReadKind kind)
{
    switch (kind) {
    case ReadKind::WordRead: return "word read";
    case ReadKind::BitWordRead: return "bit-word read";
    case ReadKind::ContactRead: return "contact read";
    case ReadKind::IndividualWords: return "individual read of words";
    case ReadKind::IndividualBits: return "individual read of bits";
    }
    return "";
}

// The words carry the punctuation that follows them, since the plural s comes before it: 1 with
// "read, " and "reads, " gives "1 read, ", 2 gives "2 reads, ".
std::string Plural(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Individual reads list their scattered addresses one by one; the other kinds cover a run and are
// shown as first..last, the last one included.
std::string RangeText(const PlannedRead &r)
{
    if (r.kind == ReadKind::IndividualWords || r.kind == ReadKind::IndividualBits) {
        std::string text;
        for (const cnethost::Address &v : r.variables) text += (text.empty() ? "" : " ") + cnethost::FormatAddress(v.letter, v.number);
        return text;
    }
    if (r.kind == ReadKind::BitWordRead) {
        // This kind counts first and count in words of 16 bits, while the addresses shown are
        // bits: first 2 and count 3 print bits 32 to 79 and "(3 words)".
        return cnethost::FormatAddress(r.letter, 16 * r.first) + ".." +
               cnethost::FormatAddress(r.letter, 16 * (r.first + r.count) - 1) + " (" +
               Plural(static_cast<size_t>(r.count), "word)", "words)");
    }
    const std::string unit = r.kind == ReadKind::ContactRead ? " contacts)" : (r.count == 1 ? " word)" : " words)");
    // Here first and count are in the unit of the address itself: first 100 and count 10 end at
    // 109.
    return cnethost::FormatAddress(r.letter, r.first) + ".." + cnethost::FormatAddress(r.letter, r.first + r.count - 1) +
           " (" + std::to_string(r.count) + unit;
}

// One decimal is kept: 0.01234 s prints as "12.3 ms".
std::string Milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    return text;
}

std::string Every(const ReadGroup &g)
{
    return cnetnum::FormatDuration(std::chrono::duration_cast<std::chrono::microseconds>(g.interval));
}

std::string LineText(const LineCost &cost)
{
    return std::to_string(cost.baud) + " baud, turnaround " +
           cnetnum::FormatDuration(std::chrono::duration_cast<std::chrono::microseconds>(cost.turnaround));
}

}  // namespace

// Plans hold indices, not names: plan.link points into config.links and a read's tags into
// config.tags. The config must therefore be the one the plans were made from, or the lookups,
// which are unchecked, land on other entries.
void PrintPlan(std::ostream &out, const GatewayConfig &config, const std::vector<LinkPlan> &plans)
{
    for (const LinkPlan &plan : plans) {
        const LinkConfig &link = config.links[plan.link];
        // When the map sets no turnaround for the link, the heading marks the figure as
        // provisional; the times printed below rest on it.
        out << "link " << link.name << " (" << LineText(plan.cost)
            << (link.turnaround ? "" : " until measured") << "):\n";
        for (const ReadGroup &g : plan.groups) {
            // The time of one pass over the group's reads. For a confirmed group it is printed
            // undoubled, and the text beside it says to take it twice.
            const double seconds = plan.Seconds(g);
            out << "  station " << int(g.station) << " every " << Every(g) << (g.confirmReads ? " (reads confirmed)" : "")
                << ": " << Plural(g.reads.size(), "read, ", "reads, ")
                << Plural(static_cast<size_t>(g.Frames()), "frame, ", "frames, ") << g.Bytes() << " bytes, "
                << Milliseconds(seconds) << " a round" << (g.confirmReads ? " (twice that, confirmed)" : "") << "\n";
            for (const PlannedRead &r : g.reads) {
                out << "    " << KindName(r.kind) << " " << RangeText(r) << ", "
                    << Plural(static_cast<size_t>(r.frames), "frame", "frames") << ", " << r.bytes << " bytes, "
                    << Milliseconds(plan.cost.Seconds(r.bytes, static_cast<size_t>(r.frames))) << ":";
                for (const size_t t : r.tags) out << " " << config.tags[t].name;
                out << "\n";
            }
        }
    }
}

// Adds a warning for each group whose round cannot fit its interval, and returns an empty list
// when all fit.
std::vector<std::string> PlanWarnings(const GatewayConfig &config, const std::vector<LinkPlan> &plans)
{
    std::vector<std::string> warnings;
    for (const LinkPlan &plan : plans) {
        for (const ReadGroup &g : plan.groups) {
            // Confirmed reads are made twice, so here the doubled time counts: 0.6 s becomes 1.2
            // s, which exceeds a 1 s interval and is reported as 1200.0 ms. A round exactly as
            // long as its interval draws no warning.
            const double seconds = plan.Seconds(g) * (g.confirmReads ? 2 : 1);
            if (seconds <= std::chrono::duration<double>(g.interval).count()) continue;
            warnings.push_back("link " + config.links[plan.link].name + ", station " + std::to_string(g.station) +
                               " every " + Every(g) + ": a round takes " + Milliseconds(seconds) + " at " +
                               LineText(plan.cost) + ", longer than its interval");
        }
    }
    return warnings;
}

}  // namespace cnetgw
