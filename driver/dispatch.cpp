// Routing by mode and device letter. Letters are exact bytes: upper-case C
// and T are contact (bit) areas, lower-case c and t their word areas.
//
//   mode 0, 10-13  C H K L M T Y -> bit-area read    D R c t -> word read
//   mode 1         C K L M T Y   -> bit write        D R c t -> word write
//   mode 2         (any)         -> reply handling
//   mode 3         D R c t -> word write             mode 4  D R c t -> word read
//   mode 5         block letter D R -> block write   mode 6  block letter D R -> block read
//   anything else: nothing.

#include "driver/dispatch.h"

#include "cnet/builders.h"
#include "cnet/frame_record.h"
#include "driver/slots.h"
#include "reply/reply.h"

namespace cnetdrv {
namespace {

using Builder = int32_t (*)();

bool IsWordLetter(uint8_t l) { return l == 'D' || l == 'R' || l == 'c' || l == 't'; }
bool IsBitWriteLetter(uint8_t l) { return l == 'C' || l == 'K' || l == 'L' || l == 'M' || l == 'T' || l == 'Y'; }
bool IsBitReadLetter(uint8_t l) { return l == 'H' || IsBitWriteLetter(l); }
bool IsBlockLetter(uint8_t l) { return l == 'D' || l == 'R'; }

Builder ReadBuilder(uint8_t letter)
{
    if (IsBitReadLetter(letter)) return cnet::BuildBitAreaRead;
    if (IsWordLetter(letter)) return cnet::BuildWordRead;
    return nullptr;
}

Builder WriteBuilder(uint8_t letter)
{
    if (IsBitWriteLetter(letter)) return cnet::BuildBitWrite;
    if (IsWordLetter(letter)) return cnet::BuildWordWrite;
    return nullptr;
}

// The builder for a build mode, or null when the mode or letter is not
// served. Block modes are routed by the BlockRecord's letter.
Builder RouteBuild(uint8_t mode, uint8_t letter, const BlockRecord *block)
{
    switch (mode) {
    case MODE_READ:
    case 10:
    case 11:
    case 12:
    case 13: return ReadBuilder(letter);
    case MODE_WRITE: return WriteBuilder(letter);
    case MODE_WORD_WRITE: return IsWordLetter(letter) ? cnet::BuildWordWrite : nullptr;
    case MODE_WORD_READ: return IsWordLetter(letter) ? cnet::BuildWordRead : nullptr;
    case MODE_BLOCK_WRITE: return IsBlockLetter(block->device) ? cnet::BuildBlockWrite : nullptr;
    case MODE_BLOCK_READ: return IsBlockLetter(block->device) ? cnet::BuildBlockRead : nullptr;
    default: return nullptr;
    }
}

int32_t DispatchDecode(DriverRequest &request, const Slots &slots)
{
    if (slots.receiveBuffer == nullptr) {
        request.replyValid = 0;
        return RESULT_UNBOUND;
    }
    return cnetreply::HandleReply();
}

}  // namespace

int32_t Dispatch()
{
    const Slots &slots = BoundSlots();
    SetCurrentRequest(slots.request);
    if (slots.request == nullptr) return RESULT_UNBOUND;
    DriverRequest &request = *slots.request;

    const uint8_t mode = request.mode;
    if (mode == MODE_DECODE) return DispatchDecode(request, slots);

    const bool blockMode = mode == MODE_BLOCK_WRITE || mode == MODE_BLOCK_READ;
    if (blockMode && slots.blockRecord == nullptr) return cnet::RefuseBuild(request, RESULT_UNBOUND);

    const Builder build = RouteBuild(mode, request.device, slots.blockRecord);
    if (build == nullptr) return RESULT_OK;
    if (slots.sendBuffer == nullptr) return cnet::RefuseBuild(request, RESULT_UNBOUND);
    return build();
}

}  // namespace cnetdrv
