/*
 * Makes one client call for a planned read, then cuts the reply into a reading per tag. Individual
 * reads find a tag by its recorded position, runs by the distance of its number from the run's
 * first. Client errors are not caught here, and as the call precedes the first take, a failed read
 * delivers no values.
 */
#include "gateway/planned_read.h"

namespace cnetgw {
namespace {

void TakeIndividual(cnethost::Client &client, const GatewayConfig &config, const PlannedRead &read,
                    const std::function<void(size_t tag, const Reading &reading)> &take)
{
    const bool words = read.kind == ReadKind::IndividualWords;
    const std::vector<uint16_t> values =
        client.ReadIndividual(words ? cnethost::IndividualType::Words : cnethost::IndividualType::Bits, read.variables);
    for (size_t k = 0; k < read.tags.size(); ++k) {
        const TagConfig &tag = config.tags[read.tags[k]];
        // tagAt runs parallel to tags and says where the tag's first value lies in the reply: a
        // tag of two words at 3 takes values 3 and 4.
        const size_t at = read.tagAt.at(k);
        if (!words) {
            take(read.tags[k], DecodeTagBit(values.at(at) != 0));
            continue;
        }
        const auto tagWords = std::span<const uint16_t>(values).subspan(at, static_cast<size_t>(tag.Words()));
        take(read.tags[k], DecodeTagWords(tag, tagWords));
    }
}

}  // namespace

void RunPlannedRead(cnethost::Client &client, const GatewayConfig &config, const PlannedRead &read,
                    const std::function<void(size_t tag, const Reading &reading)> &take)
{
    switch (read.kind) {
    case ReadKind::IndividualWords:
    case ReadKind::IndividualBits: return TakeIndividual(client, config, read, take);
    case ReadKind::WordRead: {
        const cnethost::WordRun run = client.WordRead(read.letter, read.first, read.count);
        for (const size_t t : read.tags) {
            const TagConfig &tag = config.tags[t];
            // The subspan is not bounds-checked, so the plan must keep each tag's words inside the
            // run. In a run from 100, a two-word tag at 105 takes words 5 and 6.
            const auto words = std::span<const uint16_t>(run.words).subspan(
                static_cast<size_t>(tag.number - run.first), static_cast<size_t>(tag.Words()));
            take(t, DecodeTagWords(tag, words));
        }
        return;
    }
    case ReadKind::BitWordRead:
    case ReadKind::ContactRead: break;
    }
    const bool inWords = read.kind == ReadKind::BitWordRead;
    // ReadBits counts in bits, a bit-word read in words of 16: first 2 and count 3 ask for 48 bits
    // from bit 32.
    const cnethost::BitRun run =
        client.ReadBits(read.letter, inWords ? 16 * read.first : read.first, inWords ? 16 * read.count : read.count);
    for (const size_t t : read.tags) {
        const TagConfig &tag = config.tags[t];
        // The offset is taken from the run the client returned, not from the plan; at() throws if
        // the reply holds no such bit.
        take(t, DecodeTagBit(run.bits.at(static_cast<size_t>(tag.number - run.first)) != 0));
    }
}

Reading ReadTag(cnethost::Client &client, const TagConfig &tag)
{
    if (tag.isBit) {
        const cnethost::BitRun run = client.ReadBits(tag.letter, tag.number, 1);
        return DecodeTagBit(run.bits.at(static_cast<size_t>(tag.number - run.first)) != 0);
    }
    // The run starts at the tag and is as long as the tag, so it is decoded whole.
    const cnethost::WordRun run = client.ReadWords(tag.letter, tag.number, tag.Words());
    return DecodeTagWords(tag, run.words);
}

}  // namespace cnetgw
