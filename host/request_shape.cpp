/*
 * Reads a request frame to learn what its answer must look like, then measures replies against
 * that. ShapeOf checks the frame's outer form and hands the text between command and EOT to
 * ParseData, which notes names and block sizes. CouldAnswer compares only the echo, the opening
 * byte and the length; IsPositiveAnswer starts from it and goes through the contents as well.
 * Requests and replies are walked with the same cursor, Fields.
 */
#include "host/request_shape.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "protocol/control_bytes.h"

namespace cnethost {
namespace {

using cnetprotocol::ACK;
using cnetprotocol::ENQ;
using cnetprotocol::EOT;
using cnetprotocol::ETX;
using cnetprotocol::NAK;

constexpr size_t kEchoAt = 1;
constexpr size_t kDataAt = 6;  // ENQ, station(2), command(3)
constexpr size_t kBlockCheckLength = 2;
constexpr unsigned kMostBlocks = 16;
constexpr unsigned kMostNameLength = 16;

std::optional<unsigned> HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

// Bytes of one element of the type a variable name gives (%DW100: W).
std::optional<size_t> ElementBytes(const std::string &name)
{
    // The shortest name accepted has a percent sign, two letters and one more character; the type
    // is the third character, in either case.
    if (name.size() < 4 || name[0] != '%') return std::nullopt;
    switch (std::toupper(static_cast<unsigned char>(name[2]))) {
    // A bit element takes a whole byte, like a byte element.
    case 'X':
    case 'B': return 1;
    case 'W': return 2;
    case 'D': return 4;
    case 'L': return 8;
    default: return std::nullopt;
    }
}

// A cursor over the text of one frame. Its position never passes the end, so the subtraction that
// gives the remaining length cannot wrap. Reads that do not fit return nothing and leave the
// position alone.
class Fields {
public:
    explicit Fields(std::span<const uint8_t> text) : text_(text) {}

    // Two hexadecimal digits, high one first: "1A" gives 26. The position moves only when both are
    // digits.
    std::optional<unsigned> Count()
    {
        if (text_.size() - at_ < 2) return std::nullopt;
        const std::optional<unsigned> high = HexValue(text_[at_]);
        const std::optional<unsigned> low = HexValue(text_[at_ + 1]);
        if (!high || !low) return std::nullopt;
        at_ += 2;
        return *high << 4 | *low;
    }
    std::optional<std::string> Take(size_t n)
    {
        if (text_.size() - at_ < n) return std::nullopt;
        std::string field(reinterpret_cast<const char *>(text_.data() + at_), n);
        at_ += n;
        return field;
    }
    // A length and then that many characters, as in "06%DW100". When the length is read but the
    // name is refused, the position stays behind the length, so the caller must give up on the
    // frame.
    std::optional<std::string> Name()
    {
        const std::optional<unsigned> length = Count();
        if (!length || *length > kMostNameLength) return std::nullopt;
        return Take(*length);
    }
    bool Skip(size_t n)
    {
        if (text_.size() - at_ < n) return false;
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    std::span<const uint8_t> text_;
    size_t at_ = 0;
};

// A run is one name and an element count; otherwise a block count comes first and each block has
// its own name. Written data follows the count in a run, and each name in the other form. On false
// the shape may be partly filled and must be dropped.
bool ParseData(Fields &fields, RequestShape &shape)
{
    if (shape.run) {
        const std::optional<std::string> name = fields.Name();
        // Read only after a good name, since the fields have to be taken in line order.
        const std::optional<unsigned> count = name ? fields.Count() : std::nullopt;
        const std::optional<size_t> bytes = name ? ElementBytes(*name) : std::nullopt;
        if (!count || !bytes) return false;
        shape.names.push_back(*name);
        shape.count = *count;
        // Each byte is two characters: 3 elements of %DW100 need 2 * 2 * 3 = 12. Text left over
        // refuses the frame as much as text that is too short.
        if (shape.write) return fields.Skip(2 * *bytes * *count) && fields.AtEnd();
        // A run is answered as a single block, here 6 bytes for 3 words.
        shape.blockBytes.push_back(*bytes * *count);
        return fields.AtEnd();
    }
    const std::optional<unsigned> blocks = fields.Count();
    if (!blocks || *blocks == 0 || *blocks > kMostBlocks) return false;
    for (unsigned i = 0; i < *blocks; ++i) {
        const std::optional<std::string> name = fields.Name();
        const std::optional<size_t> bytes = name ? ElementBytes(*name) : std::nullopt;
        if (!bytes) return false;
        shape.names.push_back(*name);
        if (shape.write) {
            if (!fields.Skip(2 * *bytes)) return false;
        } else {
            shape.blockBytes.push_back(*bytes);
        }
    }
    shape.count = *blocks;
    return fields.AtEnd();
}

}  // namespace

// A read of one two-byte block gives 7 for ACK, echo and ETX, 2 for the block count, and 2 + 4 for
// the block: 15, or 17 with a block check. Only reads fill blockBytes, so a write's answer is 7 or
// 9.
size_t RequestShape::PositiveReplyLength() const
{
    // ACK, echo(5), [blocks(2), then per block count(2) and data], ETX
    size_t length = 1 + echo.size() + 1;
    if (!write) {
        length += 2;
        for (size_t bytes : blockBytes) length += 2 + 2 * bytes;
    }
    return length + (blockCheck ? kBlockCheckLength : 0);
}

// Gives nothing for any frame it does not fully understand, so a shape that is returned describes
// the entire request.
std::optional<RequestShape> ShapeOf(std::span<const uint8_t> frame)
{
    if (frame.size() <= kDataAt || frame[0] != ENQ) return std::nullopt;
    const uint8_t letter = frame[3];
    RequestShape shape;
    shape.blockCheck = letter == 'r' || letter == 'w';
    // The frame has at least seven bytes here, so this cannot wrap. With seven and a block check
    // it gives 4, which the next line refuses.
    const size_t eotAt = frame.size() - 1 - (shape.blockCheck ? kBlockCheckLength : 0);
    if (eotAt < kDataAt || frame[eotAt] != EOT) return std::nullopt;
    shape.write = letter == 'W' || letter == 'w';
    if (!shape.write && letter != 'R' && letter != 'r') return std::nullopt;
    // The case of the type letters does not matter, unlike that of the command letter, which
    // decides on the block check.
    const uint8_t t1 = static_cast<uint8_t>(std::toupper(frame[4]));
    const uint8_t t2 = static_cast<uint8_t>(std::toupper(frame[5]));
    if (t1 != 'S' || (t2 != 'B' && t2 != 'S')) return std::nullopt;
    shape.run = t2 == 'B';
    std::copy_n(frame.begin() + kEchoAt, shape.echo.size(), shape.echo.begin());
    Fields fields(frame.subspan(kDataAt, eotAt - kDataAt));
    if (!ParseData(fields, shape)) return std::nullopt;
    return shape;
}

bool CouldAnswer(const RequestShape &shape, std::span<const uint8_t> reply)
{
    // The size is tested first, so the comparison stays inside the reply and reply[0] exists
    // afterwards.
    if (reply.size() <= shape.echo.size() || std::memcmp(reply.data() + kEchoAt, shape.echo.data(), shape.echo.size()) != 0) {
        return false;
    }
    // A negative answer is accepted at any length once its echo matches.
    if (reply[0] == NAK) return true;
    return reply[0] == ACK && reply.size() == shape.PositiveReplyLength();
}

bool IsPositiveAnswer(const RequestShape &shape, std::span<const uint8_t> reply)
{
    if (!CouldAnswer(shape, reply) || reply[0] != ACK) return false;
    // CouldAnswer has fixed the length at 7 or more, 9 with a block check, so this index is at
    // least 6 and the data span below is valid.
    const size_t etxAt = reply.size() - 1 - (shape.blockCheck ? kBlockCheckLength : 0);
    if (reply[etxAt] != ETX) return false;
    Fields fields(reply.subspan(kDataAt, etxAt - kDataAt));
    if (shape.write) return fields.AtEnd();
    // A count that could not be read compares unequal to every number, so it is refused here too.
    if (fields.Count() != shape.blockBytes.size()) return false;
    for (size_t bytes : shape.blockBytes) {
        if (fields.Count() != bytes) return false;
        const std::optional<std::string> data = fields.Take(2 * bytes);
        // The length alone does not show that the data is hexadecimal, so each character is
        // tested.
        if (!data || !std::all_of(data->begin(), data->end(), [](char c) { return HexValue(static_cast<uint8_t>(c)).has_value(); })) {
            return false;
        }
    }
    return fields.AtEnd();
}

}  // namespace cnethost
