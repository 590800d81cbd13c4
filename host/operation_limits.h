// How much one driver operation may carry, and how a longer request is cut
// into operations. Two limits meet: the driver's records (frame tables,
// writeData) and the PLC's own (at most 60 words in one RSB/WSB frame).
#pragma once

#include <algorithm>
#include <cstdint>

#include "cnetdrv.h"

namespace cnethost {

// D reads: block reads of 16-word frames; frameAddress holds 20 of them.
inline constexpr int32_t kBlockReadWords = CNET_MAX_BLOCK_READ_WORDS;
// D writes: block writes of 16-word frames; 100 frame-table entries.
inline constexpr int32_t kBlockWriteWords = CNET_MAX_BLOCK_WRITE_WORDS;
// R c t reads: one RSB frame; the PLC answers at most 60 words.
inline constexpr int32_t kWordReadWords = 60;
// R c t writes: one WSB frame from writeData, which holds 32 words.
inline constexpr int32_t kWordWriteWords = CNET_MAX_WRITE_WORDS;
// H K L M Y reads: one RSB frame of whole words, at most 60 of them.
inline constexpr int32_t kBitWordReadWords = 60;
// C T reads: one eight-contact RSS frame per byte; 100 frame-table entries.
inline constexpr int32_t kContactReadBytes = CNET_MAX_FRAMES;

// Calls step(first, count) for consecutive pieces of at most `most` units
// covering [first, first + count).
template <typename Step>
void ForEachPiece(int32_t first, int32_t count, int32_t most, Step step)
{
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(most, count - done);
        step(first + done, piece);
        done += piece;
    }
}

}  // namespace cnethost
