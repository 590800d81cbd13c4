/*
 * Finds pairs of writable tags whose addresses overlap and words one warning for each pair.
 * WritableSpans turns the tags into address ranges sorted by link, station, area letter and first
 * address; SharedWritableWords then compares each range with the ones that follow it until one no
 * longer overlaps. The spans point into the config's tags, so they hold only while that config
 * stays alive and unchanged.
 */
#include "gateway/map_warnings.h"

#include <algorithm>
#include <tuple>

#include "host/address.h"

namespace cnetgw {
namespace {

// The addresses a writable tag covers in its area: [first, end).
struct Span {
    size_t link;
    uint8_t station;
    char letter;
    int64_t first, end;
    const TagConfig *tag;

    auto Key() const { return std::tie(link, station, letter); }
};

std::vector<Span> WritableSpans(const GatewayConfig &config)
{
    std::vector<Span> spans;
    for (const TagConfig &tag : config.tags) {
        if (!tag.writable) continue;
        // At least one address, so that a tag with no words still has a range that can overlap.
        const int64_t width = tag.isBit ? 1 : std::max<int32_t>(tag.Words(), 1);
        spans.push_back({tag.linkIndex, tag.station, tag.letter, tag.number, tag.number + width, &tag});
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
        return std::tie(a.link, a.station, a.letter, a.first) < std::tie(b.link, b.station, b.letter, b.first);
    });
    return spans;
}

}  // namespace

std::vector<std::string> SharedWritableWords(const GatewayConfig &config)
{
    const std::vector<Span> spans = WritableSpans(config);
    std::vector<std::string> warnings;
    for (size_t i = 0; i < spans.size(); ++i) {
        // Sorted by first address: every span that starts before this one
        // ends shares some of it.
        for (size_t j = i + 1; j < spans.size() && spans[j].Key() == spans[i].Key() && spans[j].first < spans[i].end;
             ++j) {
            // A two-word tag at 100 covers [100, 102): a tag at 101 is reported, with 101 as the
            // shared address, while one at 102 ends the inner loop.
            const TagConfig &a = *spans[i].tag, &b = *spans[j].tag;
            const bool bits = a.isBit && b.isBit;
            warnings.push_back("tags '" + a.name + "' (line " + std::to_string(a.place.line) + ") and '" + b.name +
                               "' (line " + std::to_string(b.place.line) + ") are both writable and share " +
                               (bits ? "the bit " : "the word ") +
                               cnethost::FormatAddress(spans[j].letter, spans[j].first) + " of station " +
                               std::to_string(a.station) + ": a write to one changes the other");
        }
    }
    return warnings;
}

}  // namespace cnetgw
