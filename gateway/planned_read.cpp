#include "gateway/planned_read.h"

namespace cnetgw {

void RunPlannedRead(cnethost::Client &client, const GatewayConfig &config, const PlannedRead &read,
                    const std::function<void(size_t tag, const Reading &reading)> &take)
{
    if (read.kind == ReadKind::BlockRead || read.kind == ReadKind::WordRead) {
        const cnethost::WordRun run = client.ReadWords(read.letter, read.first, read.count);
        for (const size_t t : read.tags) {
            const TagConfig &tag = config.tags[t];
            const auto words = std::span<const uint16_t>(run.words).subspan(
                static_cast<size_t>(tag.number - run.first), static_cast<size_t>(tag.Words()));
            take(t, DecodeTagWords(tag, words));
        }
        return;
    }
    const bool inWords = read.kind == ReadKind::BitWordRead;
    const cnethost::BitRun run =
        client.ReadBits(read.letter, inWords ? 16 * read.first : read.first, inWords ? 16 * read.count : read.count);
    for (const size_t t : read.tags) {
        const TagConfig &tag = config.tags[t];
        take(t, DecodeTagBit(run.bits.at(static_cast<size_t>(tag.number - run.first)) != 0));
    }
}

Reading ReadTag(cnethost::Client &client, const TagConfig &tag)
{
    if (tag.isBit) {
        const cnethost::BitRun run = client.ReadBits(tag.letter, tag.number, 1);
        return DecodeTagBit(run.bits.at(static_cast<size_t>(tag.number - run.first)) != 0);
    }
    const cnethost::WordRun run = client.ReadWords(tag.letter, tag.number, tag.Words());
    return DecodeTagWords(tag, run.words);
}

}  // namespace cnetgw
