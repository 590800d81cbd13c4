#include "gateway/planned_read.h"

#include <type_traits>

#include "host/address.h"
#include "host/errors.h"

namespace cnetgw {

namespace {

template <typename Run>
void CheckAgreement(const Run &a, const Run &b, const PlannedRead &read)
{
    if (a.first != b.first || a.letter != b.letter) return;
    const bool same = [&] {
        if constexpr (std::is_same_v<Run, cnethost::WordRun>) return a.words == b.words;
        else return a.bits == b.bits;
    }();
    if (!same) {
        throw cnethost::MalformedReplyError("two reads of " + cnethost::FormatAddress(read.letter, a.first) +
                                            " in a row disagree: neither is taken");
    }
}

}  // namespace

void RunPlannedRead(cnethost::Client &client, const GatewayConfig &config, const PlannedRead &read,
                    const std::function<void(size_t tag, const Reading &reading)> &take, bool confirm)
{
    if (read.kind == ReadKind::BlockRead || read.kind == ReadKind::WordRead) {
        const cnethost::WordRun run = client.ReadWords(read.letter, read.first, read.count);
        if (confirm) CheckAgreement(run, client.ReadWords(read.letter, read.first, read.count), read);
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
    if (confirm) {
        CheckAgreement(run, client.ReadBits(read.letter, run.first, static_cast<int32_t>(run.bits.size())), read);
    }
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
