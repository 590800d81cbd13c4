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

#include <array>

#include "driver/operations.h"
#include "driver/slots.h"
#include "frames/frame_record.h"
#include "protocol/devices.h"

namespace cnetdrv {
namespace {

using Builder = int32_t (*)();

// What each byte admits as a device letter, looked up rather than compared.
enum LetterUse : uint8_t {
    kWordArea = 1,  // D R c t
    kBitRead = 2,   // C H K L M T Y
    kBitWrite = 4,  // C K L M T Y
    kBlock = 8,     // D R admit block transfers, which always name area D
};

constexpr std::array<uint8_t, 256> kLetterUse = [] {
    std::array<uint8_t, 256> table{};
    for (const cnetprotocol::Device &device : cnetprotocol::kDevices) {
        uint8_t &use = table[static_cast<uint8_t>(device.letter)];
        use = device.kind == cnetprotocol::DeviceKind::Words ? kWordArea : kBitRead;
        if (device.bitWritable) use |= kBitWrite;
    }
    table['D'] |= kBlock;
    table['R'] |= kBlock;
    return table;
}();

bool IsWordLetter(uint8_t l) { return kLetterUse[l] & kWordArea; }
bool IsBitWriteLetter(uint8_t l) { return kLetterUse[l] & kBitWrite; }
bool IsBitReadLetter(uint8_t l) { return kLetterUse[l] & kBitRead; }
bool IsBlockLetter(uint8_t l) { return kLetterUse[l] & kBlock; }

Builder ReadBuilder(uint8_t letter)
{
    if (IsBitReadLetter(letter)) return BuildBitAreaRead;
    if (IsWordLetter(letter)) return BuildWordRead;
    return nullptr;
}

Builder WriteBuilder(uint8_t letter)
{
    if (IsBitWriteLetter(letter)) return BuildBitWrite;
    if (IsWordLetter(letter)) return BuildWordWrite;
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
    case MODE_WORD_WRITE: return IsWordLetter(letter) ? BuildWordWrite : nullptr;
    case MODE_WORD_READ: return IsWordLetter(letter) ? BuildWordRead : nullptr;
    case MODE_BLOCK_WRITE: return IsBlockLetter(block->device) ? BuildBlockWrite : nullptr;
    case MODE_BLOCK_READ: return IsBlockLetter(block->device) ? BuildBlockRead : nullptr;
    default: return nullptr;
    }
}

int32_t DispatchDecode(DriverRequest &request, const Slots &slots)
{
    if (slots.receiveBuffer == nullptr) {
        request.replyValid = 0;
        return CNETDRV_RESULT_UNBOUND;
    }
    return HandleReply();
}

}  // namespace

int32_t Dispatch()
{
    const Slots &slots = BoundSlots();
    SetCurrentRequest(slots.request);
    if (slots.request == nullptr) return CNETDRV_RESULT_UNBOUND;
    DriverRequest &request = *slots.request;

    const uint8_t mode = request.mode;
    if (mode == MODE_DECODE) return DispatchDecode(request, slots);

    const bool blockMode = mode == MODE_BLOCK_WRITE || mode == MODE_BLOCK_READ;
    if (blockMode && slots.blockRecord == nullptr) {
        return cnetframes::RefuseBuild(request, CNETDRV_RESULT_UNBOUND);
    }

    const Builder build = RouteBuild(mode, request.device, slots.blockRecord);
    if (build == nullptr) return CNETDRV_RESULT_OK;
    if (slots.sendBuffer == nullptr) return cnetframes::RefuseBuild(request, CNETDRV_RESULT_UNBOUND);
    return build();
}

}  // namespace cnetdrv
