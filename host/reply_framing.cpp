/*
 * Finds where replies begin and end in a byte stream that may arrive in any pieces. ReplyStream
 * gathers bytes through Append, and its caller then calls Next until it yields nothing; what stays
 * in the buffer by then starts with an opening byte and waits for more. TakeUnfinished empties the
 * buffer when no more is expected.
 */
#include "host/reply_framing.h"

#include <algorithm>
#include <cstring>

#include "protocol/control_bytes.h"

namespace cnethost {
namespace {

using cnetprotocol::ACK;
using cnetprotocol::ETX;
using cnetprotocol::NAK;

constexpr size_t kCommandLetterAt = 3;  // <ACK> station(2) command(3)...
constexpr size_t kBlockCheckLength = 2;
constexpr size_t kEchoLength = 5;  // station(2) command(3)

bool AsksForBlockCheck(std::span<const uint8_t> bytes, size_t etxAt)
{
    // An ETX at or before the letter's place means the frame is too short to have one.
    if (etxAt <= kCommandLetterAt) return false;
    const uint8_t letter = bytes[kCommandLetterAt];
    return letter == 'r' || letter == 'w';
}

bool Opens(uint8_t byte) { return byte == ACK || byte == NAK; }

}  // namespace

std::optional<size_t> CompleteReplyLength(std::span<const uint8_t> bytes)
{
    const auto etx = std::find(bytes.begin(), bytes.end(), ETX);
    if (etx == bytes.end()) return std::nullopt;
    const size_t etxAt = static_cast<size_t>(etx - bytes.begin());
    // With ETX at index 6, the frame is 7 bytes long for an upper-case command and 9 for a
    // lower-case one.
    const size_t length = etxAt + 1 + (AsksForBlockCheck(bytes, etxAt) ? kBlockCheckLength : 0);
    // ETX is here but the block check is not complete yet, so the caller has to wait.
    if (length > bytes.size()) return std::nullopt;
    return length;
}

bool EchoesRequest(std::span<const uint8_t> reply, std::span<const uint8_t> request)
{
    // Both must hold at least six bytes, or the comparison of bytes 1 to 5 would read past the
    // end.
    return reply.size() > kEchoLength && request.size() > kEchoLength && Opens(reply[0]) &&
           std::memcmp(reply.data() + 1, request.data() + 1, kEchoLength) == 0;
}

void ReplyStream::Append(std::span<const uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

std::optional<ReplyStream::Piece> ReplyStream::Next()
{
    if (buffer_.empty()) return std::nullopt;
    // Copies the first n bytes out before erasing them, so the rest moves up and the next call
    // starts at index 0.
    const auto take = [this](Piece::Kind kind, size_t n) {
        Piece piece{kind, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n))};
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        return piece;
    };
    if (!Opens(buffer_[0])) {
        // With no opening byte at all the search ends at the buffer's end, and everything is
        // noise.
        const auto opening = std::find_if(buffer_.begin(), buffer_.end(), Opens);
        return take(Piece::Kind::Noise, static_cast<size_t>(opening - buffer_.begin()));
    }
    // The end, unless a new reply opens first.
    const auto stop = std::find_if(buffer_.begin() + 1, buffer_.end(), [](uint8_t b) { return b == ETX || Opens(b); });
    // For ACK 0 1 ACK the first three bytes leave as noise, and the second ACK becomes the start
    // of the next reply.
    if (stop != buffer_.end() && Opens(*stop)) return take(Piece::Kind::Noise, static_cast<size_t>(stop - buffer_.begin()));
    if (const auto length = CompleteReplyLength(buffer_)) return take(Piece::Kind::Reply, *length);
    // Tested only after completeness, so a long reply whose end has already arrived is still given
    // out as a reply.
    if (buffer_.size() >= maxReplyBytes_) return take(Piece::Kind::Noise, buffer_.size());
    return std::nullopt;
}

std::vector<uint8_t> ReplyStream::TakeUnfinished()
{
    std::vector<uint8_t> bytes;
    bytes.swap(buffer_);
    return bytes;
}

}  // namespace cnethost
