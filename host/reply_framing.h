// Replies on the line. A reply opens with ACK (positive) or NAK (negative),
// bytes that never occur inside one, and closes with ETX; when the echoed
// command letter is lower case (r, w) the PLC appends a two-character block
// check after ETX. Reply data is hexadecimal text, so the first ETX is the
// end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cnethost {

// The length of the frame at the start of `bytes`, once it is complete.
std::optional<size_t> CompleteReplyLength(std::span<const uint8_t> bytes);

// Whether `reply` echoes the station and command of `request` (bytes 1 to
// 5 of both: station, command letter, command type): a reply, whole or
// damaged, that the PLC sent for that request, rather than noise or the
// answer of another station.
bool EchoesRequest(std::span<const uint8_t> reply, std::span<const uint8_t> request);

// Cuts the bytes from the line, in whatever pieces they come, into replies
// and noise. Bytes before an opening byte are noise; so are the bytes of an
// unfinished reply when another opening byte comes, and an unfinished reply
// that grows past `maxReplyBytes`.
class ReplyStream {
public:
    explicit ReplyStream(size_t maxReplyBytes) : maxReplyBytes_(maxReplyBytes) {}

    struct Piece {
        enum class Kind { Reply, Noise } kind;
        std::vector<uint8_t> bytes;
    };

    void Append(std::span<const uint8_t> bytes);
    // The next complete reply or run of noise, in line order; nothing when
    // what is left is (the start of) an unfinished reply.
    std::optional<Piece> Next();
    // The start of a reply that has not ended yet (empty if none).
    bool HasUnfinished() const { return !buffer_.empty(); }
    // Takes it as it is: the line went quiet before its end.
    std::vector<uint8_t> TakeUnfinished();
    void Clear() { buffer_.clear(); }

private:
    size_t maxReplyBytes_;
    std::vector<uint8_t> buffer_;
};

}  // namespace cnethost
