// Writes. Words to write are held low byte first, in writeData for word
// writes and in the BlockRecord (with its big-endian count and address)
// for block writes. No write frame is sent twice unless the caller allows
// write retries.

#include "host/address.h"
#include "host/client.h"
#include "host/errors.h"
#include "host/operation_limits.h"
#include "host/transaction.h"

namespace cnethost {
namespace {

void PutLowByteFirst(uint8_t *out, uint16_t word)
{
    out[0] = static_cast<uint8_t>(word & 0xFF);
    out[1] = static_cast<uint8_t>(word >> 8);
}

// Writes the most significant byte first: 300 in two bytes is 0x01 0x2C. Higher bytes of a value
// that needs more room are dropped.
void PutBigEndian(uint8_t *out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

bool IsBitWriteLetter(char letter)
{
    // A letter with no device entry counts as not writable, and the null test must come before the
    // flag is read.
    const cnetprotocol::Device *device = cnetprotocol::FindDevice(static_cast<uint8_t>(letter));
    return device != nullptr && device->bitWritable;
}

}  // namespace

void Client::WriteBit(char letter, int32_t bit, bool value)
{
    CheckRun(letter, bit, 1);
    // Refused before NewRequest, so no request is started for it. The message sends the user to
    // word writes when the letter is a word area.
    if (!IsBitWriteLetter(letter)) {
        throw InvalidRequestError(KindOf(letter) == AreaKind::Words
                                      ? std::string(1, letter) + " is a word area: write it as words"
                                      : std::string(1, letter) + " bits cannot be written one by one");
    }
    DriverRequest &request = NewRequest(letter, MODE_WRITE);
    request.address = bit;
    request.bitValue = value ? 1.0 : 0.0;
    Build("a bit write of " + FormatAddress(letter, bit));
    RunFrames(FrameKind::Write, [](int) {});
}

void Client::WriteWords(char letter, int32_t first, std::span<const uint16_t> words)
{
    // CheckRun gets the size as 64 bits, before the casts below narrow it to int32_t.
    CheckRun(letter, first, static_cast<int64_t>(words.size()));
    if (KindOf(letter) != AreaKind::Words) {
        throw InvalidRequestError(std::string(1, letter) + " is a bit area: write it bit by bit");
    }
    // D goes out as block writes and the other word areas as word writes, each with its own piece
    // size. A run longer than one piece becomes several separate requests, not one unit.
    if (letter == 'D') return BlockWrite(first, words);
    ForEachPiece(0, static_cast<int32_t>(words.size()), kWordWriteWords, [&](int32_t done, int32_t n) {
        WriteWordPiece(letter, first + done, words.subspan(static_cast<size_t>(done), static_cast<size_t>(n)));
    });
}

void Client::BlockWrite(int32_t first, std::span<const uint16_t> words)
{
    // WriteWords has already checked a run that comes from there; this covers calls made directly
    // to BlockWrite.
    CheckRun('D', first, static_cast<int64_t>(words.size()));
    ForEachPiece(0, static_cast<int32_t>(words.size()), kBlockWriteWords, [&](int32_t done, int32_t n) {
        BlockWritePiece(first + done, words.subspan(static_cast<size_t>(done), static_cast<size_t>(n)));
    });
}

void Client::WriteWordPiece(char letter, int32_t first, std::span<const uint16_t> words)
{
    DriverRequest &request = NewRequest(letter, MODE_WORD_WRITE);
    request.address = first;
    request.count = static_cast<uint16_t>(words.size());
    // Each word takes two bytes of writeData, so word i starts at byte 2 * i. There is no bounds
    // check here: the caller must pass no more words than the buffer holds, which is what the
    // split into pieces is for.
    for (size_t i = 0; i < words.size(); ++i) PutLowByteFirst(&request.writeData[2 * i], words[i]);
    Build("a word write of " + FormatAddress(letter, first));
    RunFrames(FrameKind::Write, [](int) {});
}

void Client::BlockWritePiece(int32_t first, std::span<const uint16_t> words)
{
    // The returned request is not used, unlike in WriteWordPiece: count, device, start address and
    // data all go into the shared block record, which must be filled before Build.
    NewRequest('D', MODE_BLOCK_WRITE);
    BlockRecord &block = records_->block;
    // The count and address are big-endian while the data words below are low byte first, so the
    // two helpers cannot be exchanged.
    PutBigEndian(block.wordCount, static_cast<uint32_t>(words.size()), 2);
    block.device = 'D';
    PutBigEndian(block.startAddress, static_cast<uint32_t>(first), 4);
    for (size_t i = 0; i < words.size(); ++i) PutLowByteFirst(&block.data[2 * i], words[i]);
    Build("a block write of " + FormatAddress('D', first));
    RunFrames(FrameKind::Write, [](int) {});
}

}  // namespace cnethost
