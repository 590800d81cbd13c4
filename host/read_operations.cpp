// Reads. Word areas come back high byte first; bit areas read as words come
// back low byte first, bit j of byte i being bit address + 8i + j; a contact
// frame comes back as one byte of eight contacts.

#include <algorithm>

#include "host/address.h"
#include "host/client.h"
#include "host/errors.h"
#include "host/operation_limits.h"
#include "host/transaction.h"

namespace cnethost {
namespace {

uint16_t WordHighByteFirst(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

void PutBits(BitRun &run, int32_t address, uint8_t byte)
{
    const int64_t at = static_cast<int64_t>(address) - run.first;
    if (at < 0 || at + 8 > static_cast<int64_t>(run.bits.size())) {
        throw MalformedReplyError("the driver decoded bits from " + FormatAddress(run.letter, address) +
                                  ", outside the run requested");
    }
    for (int j = 0; j < 8; ++j) run.bits[static_cast<size_t>(at + j)] = (byte >> j) & 1;
}

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

WordRun Client::ReadWords(char letter, int32_t first, int32_t count)
{
    CheckRun(letter, first, count);
    if (KindOf(letter) != AreaKind::Words) {
        throw InvalidRequestError(std::string(1, letter) + " is a bit area: read it as bits");
    }
    if (letter == 'D') return BlockRead(first, count);
    return WordRead(letter, first, count);
}

WordRun Client::WordRead(char letter, int32_t first, int32_t count)
{
    CheckRun(letter, first, count);
    if (KindOf(letter) != AreaKind::Words) {
        throw InvalidRequestError(std::string(1, letter) + " is a bit area: read it as bits");
    }
    WordRun run{letter, first, std::vector<uint16_t>(static_cast<size_t>(count))};
    ForEachPiece(first, count, kWordReadWords, [&](int32_t at, int32_t n) { ReadWordPiece(run, at, n); });
    return run;
}

WordRun Client::BlockRead(int32_t first, int32_t count)
{
    CheckRun('D', first, count);
    WordRun run{'D', first, std::vector<uint16_t>(static_cast<size_t>(count))};
    ForEachPiece(first, count, kBlockReadWords, [&](int32_t at, int32_t n) { BlockReadPiece(run, at, n); });
    return run;
}

BitRun Client::ReadBits(char letter, int32_t first, int32_t count)
{
    CheckRun(letter, first, count);
    switch (KindOf(letter)) {
    case AreaKind::Words: throw InvalidRequestError(std::string(1, letter) + " is a word area: read it as words");
    case AreaKind::Contacts: {
        // Eight contacts per frame; near the end of the area the frames start
        // earlier rather than name contacts beyond it.
        const int32_t bytes = CeilDiv(count, 8);
        const int32_t start = std::min(first, kMaxContactNumber + 1 - 8 * bytes);
        BitRun run{letter, start, std::vector<uint8_t>(static_cast<size_t>(8 * bytes))};
        ForEachPiece(0, bytes, kContactReadBytes,
                     [&](int32_t done, int32_t n) { ReadContactPiece(run, start + 8 * done, n); });
        return run;
    }
    case AreaKind::BitsInWords: break;
    }
    // Whole words from the one holding the first bit to the one holding the
    // last. The driver sizes its read by the byte count alone, so the count
    // given covers every word, whatever bit of its word the run starts at.
    const int32_t firstWord = first / 16;
    const int32_t words = (first + count - 1) / 16 - firstWord + 1;
    BitRun run{letter, 16 * firstWord, std::vector<uint8_t>(static_cast<size_t>(16 * words))};
    ForEachPiece(firstWord, words, kBitWordReadWords, [&](int32_t word, int32_t n) {
        ReadBitWordPiece(run, word == firstWord ? first : 16 * word, 2 * n);
    });
    return run;
}

void Client::ReadWordPiece(WordRun &run, int32_t first, int32_t count)
{
    DriverRequest &request = NewRequest(run.letter, MODE_WORD_READ);
    request.address = first;
    request.count = static_cast<uint16_t>(count);
    Build("a word read of " + FormatAddress(run.letter, first));
    RunFrames(FrameKind::Read, [&](int) {
        for (int32_t i = 0; i < count; ++i) {
            run.words[static_cast<size_t>(first - run.first + i)] = WordHighByteFirst(&records_->receive[2 * i]);
        }
    });
}

void Client::BlockReadPiece(WordRun &run, int32_t first, int32_t count)
{
    DriverRequest &request = NewRequest('D', MODE_BLOCK_READ);
    request.address = first;
    request.count = static_cast<uint16_t>(count);
    records_->block.device = 'D';  // admits the block read; nothing else is read
    Build("a block read of " + FormatAddress('D', first));
    RunFrames(FrameKind::Read, [&](int frame) {
        // Each frame says which words it carries.
        const int32_t address = request.frameAddress[frame - 1];
        const int32_t words = request.frameWords[frame - 1];
        for (int32_t j = 0; j < words; ++j) {
            const int64_t at = static_cast<int64_t>(address) - run.first + j;
            if (at < 0 || at >= static_cast<int64_t>(run.words.size())) {
                throw MalformedReplyError("the driver decoded " + FormatAddress('D', address + j) +
                                          ", outside the run requested");
            }
            run.words[static_cast<size_t>(at)] = WordHighByteFirst(&records_->receive[2 * j]);
        }
    });
}

void Client::ReadBitWordPiece(BitRun &run, int32_t first, int32_t bytes)
{
    DriverRequest &request = NewRequest(run.letter, MODE_READ);
    request.address = first;
    request.count = static_cast<uint16_t>(bytes);
    Build("a bit read of " + FormatAddress(run.letter, first));
    // The build rewrote address and count to the bits its frame reads.
    const int32_t address = request.address;
    const int32_t readBytes = request.count;
    RunFrames(FrameKind::Read, [&](int) {
        for (int32_t i = 0; i < readBytes; ++i) PutBits(run, address + 8 * i, records_->receive[i]);
    });
}

void Client::ReadContactPiece(BitRun &run, int32_t first, int32_t bytes)
{
    DriverRequest &request = NewRequest(run.letter, MODE_READ);
    request.address = first;
    request.count = static_cast<uint16_t>(bytes);
    Build("a contact read of " + FormatAddress(run.letter, first));
    // Each decode call sets address to the first contact of its frame.
    RunFrames(FrameKind::Read, [&](int) { PutBits(run, request.address, records_->receive[0]); });
}

}  // namespace cnethost
