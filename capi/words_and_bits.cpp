// Words and bits as the PLC holds them.

#include <algorithm>
#include <span>
#include <string>

#include "capi/context.h"
#include "capi/operation_arguments.h"
#include "host/errors.h"

using namespace cnetc;
using cnethost::AreaKind;

extern "C" {

// The arguments are checked before ReadWords, so a refused one stops the call before the client is
// used; success returns the number of words copied.
int cnet_read_words(cnet_t *ctx, const char *address, uint16_t *words, size_t count)
{
    return Talking(ctx, [&] {
        const cnethost::Address at = ParseArgumentAddress(address);
        const int32_t n = RunLength(count);
        Require(words, "the words buffer");
        RequireKind(at, AreaKind::Words);
        const cnethost::WordRun run = ctx->client->ReadWords(at.letter, at.number, n);
        // The copy below is sized by the run, not by count, so a longer run would write past the
        // caller's buffer. A mismatch throws before any word is stored.
        if (run.words.size() != count) throw std::logic_error("the host library read a run of another length");
        std::copy(run.words.begin(), run.words.end(), words);
        return n;
    });
}

int cnet_write_words(cnet_t *ctx, const char *address, const uint16_t *words, size_t count)
{
    return Talking(ctx, [&] {
        const cnethost::Address at = ParseArgumentAddress(address);
        const int32_t n = RunLength(count);
        Require(words, "the words buffer");
        RequireKind(at, AreaKind::Words);
        // The span borrows the caller's array without copying it, so words must hold count
        // entries.
        ctx->client->WriteWords(at.letter, at.number, std::span<const uint16_t>(words, count));
        return n;
    });
}

int cnet_read_bits(cnet_t *ctx, const char *address, uint8_t *bits, size_t count)
{
    return Talking(ctx, [&] {
        const cnethost::Address at = ParseArgumentAddress(address);
        const int32_t n = RunLength(count);
        Require(bits, "the bits buffer");
        // Only word-area letters are put to this check; letters of other kinds go straight on to
        // ReadBits.
        if (cnethost::KindOf(at.letter) == AreaKind::Words) RequireKind(at, AreaKind::BitsInWords);
        // The run starts at or before the address and covers whole words
        // or contact frames; the caller gets exactly the bits asked for.
        const cnethost::BitRun run = ctx->client->ReadBits(at.letter, at.number, n);
        // Widened to 64 bits so the subtraction cannot overflow. For bit 37 in a run that starts
        // at 32 the offset is 5, and 8 bits need a run of at least 13.
        const int64_t offset = static_cast<int64_t>(at.number) - run.first;
        if (offset < 0 || offset + n > static_cast<int64_t>(run.bits.size())) {
            throw std::logic_error("the host library read bits that do not cover the run asked for");
        }
        // Each bit takes one whole byte of the caller's buffer.
        std::copy_n(run.bits.begin() + offset, n, bits);
        return n;
    });
}

int cnet_set_bit(cnet_t *ctx, const char *address, int value)
{
    return Talking(ctx, [&] {
        const cnethost::Address at = ParseArgumentAddress(address);
        // Values such as 2 or -1 are refused rather than taken as true.
        if (value != 0 && value != 1) {
            throw cnethost::InvalidRequestError("a bit value is 0 or 1, not " + std::to_string(value));
        }
        ctx->client->WriteBit(at.letter, at.number, value == 1);
        return 1;
    });
}

}  // extern "C"
