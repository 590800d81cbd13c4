// What one DllFun call may do to the host's records and buffers, written
// from the host's side of the contract rather than from the driver's code:
// which operation a mode and letter ask for, what the call must return, how
// many bytes of each buffer it may touch, and which fields of the
// DriverRequest it may change. The property test, the thread test and the
// fuzz targets all judge the driver by these rules.
//
// No test framework here: CheckCall returns the first thing the call did
// wrong, or an empty string.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cnetdrv.h"

namespace recordrules {

enum class Operation { Nothing, WordRead, BitWordsRead, ContactRead, BitWrite, WordWrite, BlockRead, BlockWrite, Decode };

inline const char *NameOf(Operation op)
{
    switch (op) {
    case Operation::Nothing: return "nothing";
    case Operation::WordRead: return "word read";
    case Operation::BitWordsRead: return "bit-area read as words";
    case Operation::ContactRead: return "contact read";
    case Operation::BitWrite: return "bit write";
    case Operation::WordWrite: return "word write";
    case Operation::BlockRead: return "block read";
    case Operation::BlockWrite: return "block write";
    case Operation::Decode: return "decode";
    }
    return "?";
}

inline bool OneOf(const char *letters, uint8_t c) { return c != 0 && std::strchr(letters, c) != nullptr; }

// The routing table of the header: letters are exact bytes, upper-case C and
// T are contacts, lower-case c and t their word areas; block modes look at
// the BlockRecord's letter only.
inline Operation RouteOf(uint8_t mode, uint8_t device, uint8_t blockDevice)
{
    const bool word = OneOf("DRct", device);
    switch (mode) {
    case MODE_READ: case 10: case 11: case 12: case 13:
        if (word) return Operation::WordRead;
        if (OneOf("CT", device)) return Operation::ContactRead;
        if (OneOf("HKLMY", device)) return Operation::BitWordsRead;
        return Operation::Nothing;
    case MODE_WRITE:
        if (word) return Operation::WordWrite;
        if (OneOf("CKLMTY", device)) return Operation::BitWrite;
        return Operation::Nothing;
    case MODE_DECODE: return Operation::Decode;
    case MODE_WORD_WRITE: return word ? Operation::WordWrite : Operation::Nothing;
    case MODE_WORD_READ: return word ? Operation::WordRead : Operation::Nothing;
    case MODE_BLOCK_WRITE: return OneOf("DR", blockDevice) ? Operation::BlockWrite : Operation::Nothing;
    case MODE_BLOCK_READ: return OneOf("DR", blockDevice) ? Operation::BlockRead : Operation::Nothing;
    default: return Operation::Nothing;
    }
}

// Which of the four slots the host's callback binds to real memory.
struct Binding {
    bool send = true, request = true, receive = true, block = true;
};

// Result of a decode call that depends on the reply in the buffer.
inline constexpr int32_t kDependsOnReply = 1;

// What a call is expected to do, known before it runs from the request,
// the first four bytes of the BlockRecord and what is bound.
struct Plan {
    Operation op = Operation::Nothing;
    int32_t result = CNETDRV_RESULT_OK;  // or kDependsOnReply for a decode of a valid frame
    int frames = 0;              // frames a successful build writes
    uint16_t decodeKind = 0;     // the decode kind a successful build leaves
    size_t sendBytes = 0;        // bytes of the send buffer the call may write
    size_t blockBytes = 0;       // bytes of the BlockRecord the call may read
    size_t receiveBytes = 0;     // bytes of the receive buffer the call may read and write
};

inline int WordCountOf(const uint8_t *blockHead) { return blockHead[0] << 8 | blockHead[1]; }

inline int FramesOf16(int words) { return (words + 15) / 16; }

inline Plan PlanCall(const DriverRequest &r, const uint8_t *blockHead, const Binding &b)
{
    Plan p;
    if (!b.request) {
        p.result = CNETDRV_RESULT_UNBOUND;
        return p;
    }
    const bool blockMode = r.mode == MODE_BLOCK_WRITE || r.mode == MODE_BLOCK_READ;
    p.op = RouteOf(r.mode, r.device, blockMode && b.block ? blockHead[3] : 0);
    if (p.op == Operation::Decode) {
        const int k = r.currentFrame;
        if (!b.receive) p.result = CNETDRV_RESULT_UNBOUND;
        else if (k == 0 || k > r.frameCount || k > CNET_MAX_FRAMES) p.result = CNETDRV_RESULT_BAD_FRAME_NUMBER;
        else {
            // The reply is replyLength bytes in a buffer of CNET_MAX_REPLY_BYTES.
            p.result = kDependsOnReply;
            p.receiveBytes = std::clamp<size_t>(r.replyLength[k - 1], 1, CNET_MAX_REPLY_BYTES);
        }
        return p;
    }
    if (blockMode) {
        if (!b.block) {  // refused before the letter can be read
            p.op = r.mode == MODE_BLOCK_WRITE ? Operation::BlockWrite : Operation::BlockRead;
            p.result = CNETDRV_RESULT_UNBOUND;
            return p;
        }
        p.blockBytes = 4;  // up to the letter that gates the mode
    }
    if (p.op == Operation::Nothing) return p;
    if (!b.send) {
        p.result = CNETDRV_RESULT_UNBOUND;
        return p;
    }

    const int count = r.count;
    auto refuse = [&p](int32_t result) {
        p.result = result;
        return p;
    };
    switch (p.op) {
    case Operation::WordRead:
        if (count > 255) return refuse(CNETDRV_RESULT_OVER_CAPACITY);
        p.frames = 1, p.sendBytes = 19, p.decodeKind = DECODE_WORDS;
        break;
    case Operation::BitWordsRead:
        if (count / 2 + count % 2 > 255) return refuse(CNETDRV_RESULT_OVER_CAPACITY);
        p.frames = 1, p.sendBytes = 19, p.decodeKind = DECODE_BIT_WORDS;
        break;
    case Operation::ContactRead:
        if (count > CNET_MAX_FRAMES) return refuse(CNETDRV_RESULT_OVER_CAPACITY);
        p.frames = count, p.sendBytes = 81u * count, p.decodeKind = DECODE_BITS;
        break;
    case Operation::BitWrite:
        if (r.bitValue != 1.0 && r.bitValue != 0.0) return refuse(CNETDRV_RESULT_BAD_BIT_VALUE);
        p.frames = 1, p.sendBytes = 22, p.decodeKind = DECODE_NONE;
        break;
    case Operation::WordWrite:
        if (count > CNET_MAX_WRITE_WORDS) return refuse(CNETDRV_RESULT_OVER_CAPACITY);
        p.frames = 1, p.sendBytes = 4u * count + 19, p.decodeKind = DECODE_NONE;
        break;
    case Operation::BlockRead:
        if (count > CNET_MAX_BLOCK_READ_WORDS) return refuse(CNETDRV_RESULT_OVER_CAPACITY);
        p.frames = FramesOf16(count), p.sendBytes = 19u * p.frames, p.decodeKind = DECODE_WORDS;
        break;
    case Operation::BlockWrite: {
        const int words = WordCountOf(blockHead);
        if (words > CNET_MAX_BLOCK_WRITE_WORDS) return refuse(CNETDRV_RESULT_OVER_CAPACITY);
        p.frames = FramesOf16(words), p.sendBytes = 4u * words + 19u * p.frames, p.decodeKind = DECODE_NONE;
        p.blockBytes = 9 + 2u * words;
        break;
    }
    default: break;
    }
    return p;
}

// The value the driver gives a reply character (total over 0..255: below
// '0' and '@' give 0, '0'..'?' give 0..15, above '@' give c - 0x37).
inline int HexValueOf(uint8_t c)
{
    if (c < 0x30 || c == 0x40) return 0;
    return c <= 0x3F ? c - 0x30 : c - 0x37;
}

inline bool IsUpperHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

inline std::string StationText(uint8_t station)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", station);
    return text;
}

// The half-open stretch of reply bytes the decode kind converts, given the
// frame's table entries; empty for kinds that convert nothing.
struct Stretch {
    size_t begin = 0, end = 0;
};

inline Stretch DataStretchOf(uint16_t kind, size_t offset, size_t length)
{
    const size_t groups = length / 4;
    if (kind == DECODE_WORDS || kind == DECODE_BIT_WORDS) return groups ? Stretch{offset, offset + 4 * groups} : Stretch{};
    if (kind == DECODE_BITS) {
        const size_t read = std::min<size_t>(groups, 8);
        return read ? Stretch{offset, offset + 4 * (read - 1) + 1} : Stretch{};
    }
    return {};
}

// The verdict on the reply to frame k: CNETDRV_RESULT_NEGATIVE_REPLY for NAK,
// CNETDRV_RESULT_OK for a positive reply of this station and command with ETX at
// replyLength - 1 and upper-case hex between, CNETDRV_RESULT_MALFORMED_REPLY for
// anything else. `reply` holds the bytes the driver may read.
inline int32_t VerdictOn(const DriverRequest &r, std::span<const uint8_t> reply)
{
    const int k = r.currentFrame;
    if (reply[0] == 0x15) return CNETDRV_RESULT_NEGATIVE_REPLY;
    if (reply[0] != 0x06) return CNETDRV_RESULT_MALFORMED_REPLY;
    const size_t length = r.replyLength[k - 1];
    if (length < 7 || length > reply.size() || reply[length - 1] != 0x03) return CNETDRV_RESULT_MALFORMED_REPLY;
    if (std::memcmp(reply.data() + 1, StationText(r.station).data(), 2) != 0) return CNETDRV_RESULT_MALFORMED_REPLY;
    auto is = [&reply](const char *command) { return std::memcmp(reply.data() + 3, command, 3) == 0; };
    switch (r.decodeKind) {
    case DECODE_WORDS: case DECODE_BIT_WORDS: if (!is("RSB")) return CNETDRV_RESULT_MALFORMED_REPLY; break;
    case DECODE_BITS: if (!is("RSS")) return CNETDRV_RESULT_MALFORMED_REPLY; break;
    case DECODE_NONE: if (!is("WSB") && !is("WSS")) return CNETDRV_RESULT_MALFORMED_REPLY; break;
    default: break;  // a kind no build sets: any command
    }
    for (size_t i = 6; i + 1 < length; ++i)
        if (!IsUpperHex(reply[i])) return CNETDRV_RESULT_MALFORMED_REPLY;
    return CNETDRV_RESULT_OK;
}

// The receive buffer after a successful decode of `before`'s frame k.
inline void DecodeInto(const DriverRequest &r, std::span<const uint8_t> before, std::span<uint8_t> out)
{
    std::copy(before.begin(), before.end(), out.begin());
    const int k = r.currentFrame;
    const size_t offset = r.replyDataOffset[k - 1], groups = r.replyDataLength[k - 1] / 4u;
    switch (r.decodeKind) {
    case DECODE_WORDS:
    case DECODE_BIT_WORDS:
        for (size_t g = 0; g < groups; ++g) {
            const uint8_t *c = before.data() + offset + 4 * g;
            const auto hi = static_cast<uint8_t>(16 * HexValueOf(c[0]) + HexValueOf(c[1]));
            const auto lo = static_cast<uint8_t>(16 * HexValueOf(c[2]) + HexValueOf(c[3]));
            const bool lowFirst = r.decodeKind == DECODE_BIT_WORDS;
            out[2 * g] = lowFirst ? lo : hi;
            out[2 * g + 1] = lowFirst ? hi : lo;
        }
        break;
    case DECODE_BITS: {
        uint32_t bits = 0;
        for (size_t g = 0; g < groups && g < 8; ++g) bits += static_cast<uint32_t>(HexValueOf(before[offset + 4 * g])) << g;
        out[0] = static_cast<uint8_t>(bits);
        break;
    }
    default: break;
    }
}

// The record as it must look after a call: the record before it, with the
// bytes the call may change taken from the record after it. Any other
// difference is a byte the call had no business writing.
class Permitted {
public:
    Permitted(const DriverRequest &before, const DriverRequest &after) : after_(after)
    {
        std::memcpy(&expected_, &before, sizeof expected_);
    }
    void Allow(size_t offset, size_t size)
    {
        std::memcpy(reinterpret_cast<uint8_t *>(&expected_) + offset, reinterpret_cast<const uint8_t *>(&after_) + offset,
                    size);
    }
    template <typename T> void AllowEntries(size_t tableOffset, int entries)
    {
        Allow(tableOffset, sizeof(T) * static_cast<size_t>(entries));
    }
    // The offset of the first byte written without leave, or -1.
    long FirstStrayByte() const
    {
        if (std::memcmp(&expected_, &after_, sizeof expected_) == 0) return -1;
        const auto *e = reinterpret_cast<const uint8_t *>(&expected_);
        const auto *a = reinterpret_cast<const uint8_t *>(&after_);
        return std::mismatch(e, e + sizeof expected_, a).first - e;
    }

private:
    DriverRequest expected_;
    const DriverRequest &after_;
};

#define RECORD_FIELD(field) offsetof(DriverRequest, field), sizeof(DriverRequest::field)

inline const char *FieldAt(size_t offset)
{
    struct Field { size_t offset; const char *name; };
    static const Field fields[] = {
        {offsetof(DriverRequest, device), "device"}, {offsetof(DriverRequest, station), "station"},
        {offsetof(DriverRequest, reserved002), "reserved002"}, {offsetof(DriverRequest, address), "address"},
        {offsetof(DriverRequest, count), "count"}, {offsetof(DriverRequest, reserved00A), "reserved00A"},
        {offsetof(DriverRequest, mode), "mode"}, {offsetof(DriverRequest, sendLength), "sendLength"},
        {offsetof(DriverRequest, sendOffset), "sendOffset"}, {offsetof(DriverRequest, reserved19E), "reserved19E"},
        {offsetof(DriverRequest, frameAddress), "frameAddress"}, {offsetof(DriverRequest, frameWords), "frameWords"},
        {offsetof(DriverRequest, frameCount), "frameCount"}, {offsetof(DriverRequest, replyLength), "replyLength"},
        {offsetof(DriverRequest, replyDataOffset), "replyDataOffset"},
        {offsetof(DriverRequest, replyDataLength), "replyDataLength"},
        {offsetof(DriverRequest, reserved45E), "reserved45E"}, {offsetof(DriverRequest, currentFrame), "currentFrame"},
        {offsetof(DriverRequest, reserved468), "reserved468"}, {offsetof(DriverRequest, bitValue), "bitValue"},
        {offsetof(DriverRequest, replyValid), "replyValid"}, {offsetof(DriverRequest, writeData), "writeData"},
        {offsetof(DriverRequest, reserved4B9), "reserved4B9"}, {offsetof(DriverRequest, decodeKind), "decodeKind"},
    };
    const char *name = "?";
    for (const Field &f : fields)
        if (f.offset <= offset) name = f.name;
    return name;
}

// Everything a check needs to know about one call. Spans hold exactly the
// bytes the plan allows (an empty span for a buffer the call may not touch).
struct Observed {
    const DriverRequest &before;
    const DriverRequest &after;
    int32_t result;
    std::span<const uint8_t> send;            // after the call
    std::span<const uint8_t> receiveBefore;   // before the call
    std::span<const uint8_t> receiveAfter;    // after the call
};

inline std::string Describe(const Plan &plan, const DriverRequest &r)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s (mode %d, device 0x%02X, count %d, frame %d): ", NameOf(plan.op), r.mode,
                  r.device, r.count, r.currentFrame);
    return text;
}

// The command a reply to a build of `op` echoes.
inline const char *ReplyCommandOf(Operation op)
{
    switch (op) {
    case Operation::ContactRead: return "RSS";
    case Operation::BitWrite: return "WSS";
    case Operation::WordWrite: case Operation::BlockWrite: return "WSB";
    default: return "RSB";
    }
}

// Frames of a successful build: back to back from offset 0, ENQ, station,
// command, EOT; reply tables that keep every data character inside a reply
// that fits the receive buffer.
inline std::string CheckFrames(const Plan &plan, const DriverRequest &r, std::span<const uint8_t> send)
{
    const char *command = ReplyCommandOf(plan.op);  // requests name the command their reply echoes
    const bool reads = plan.decodeKind != DECODE_NONE;
    const std::string station = StationText(r.station);
    size_t next = 0;
    for (int i = 0; i < plan.frames; ++i) {
        const size_t offset = r.sendOffset[i], length = r.sendLength[i];
        char where[48];
        std::snprintf(where, sizeof where, "frame %d at %zu, %zu bytes: ", i, offset, length);
        if (offset != next || length < 7 || offset + length > send.size()) return std::string(where) + "not back to back inside the send buffer";
        const uint8_t *f = send.data() + offset;
        if (f[0] != 0x05 || f[length - 1] != 0x04) return std::string(where) + "not ENQ ... EOT";
        if (std::memcmp(f + 1, station.data(), 2) != 0 || std::memcmp(f + 3, command, 3) != 0)
            return std::string(where) + "wrong station or command, want " + station + command;
        const size_t replyLength = r.replyLength[i], dataOffset = r.replyDataOffset[i], dataLength = r.replyDataLength[i];
        if (replyLength < 7 || replyLength > CNET_MAX_REPLY_BYTES) return std::string(where) + "reply length outside 7..1031";
        const Stretch data = DataStretchOf(plan.decodeKind, dataOffset, dataLength);
        if (reads ? dataOffset < 6 || data.end > replyLength - 1 || dataLength % 4 != 0
                  : dataOffset != 0 || dataLength != 0 || replyLength != 7)
            return std::string(where) + "reply data outside the reply";
        next = offset + length;
    }
    if (next != plan.sendBytes) return "frames cover " + std::to_string(next) + " of " + std::to_string(plan.sendBytes) + " bytes";
    return "";
}

inline std::string CheckCall(const Plan &plan, const Observed &o)
{
    const DriverRequest &before = o.before, &after = o.after;
    const auto what = [&] { return Describe(plan, before); };  // only when something is wrong
    Permitted mask(before, after);
    int32_t expected = plan.result;

    if (plan.op == Operation::Decode) {
        mask.Allow(RECORD_FIELD(replyValid));
        const int k = before.currentFrame;
        bool decodes = false;
        if (expected == kDependsOnReply) {
            const size_t length = before.replyLength[k - 1];
            const Stretch data = DataStretchOf(before.decodeKind, before.replyDataOffset[k - 1], before.replyDataLength[k - 1]);
            const bool noData = data.begin == data.end;
            const bool tablesSane = length <= CNET_MAX_REPLY_BYTES && (noData || (length >= 1 && data.end <= length - 1));
            expected = VerdictOn(before, o.receiveBefore);
            if (!tablesSane) {
                // Frame tables a host scribbled on: a reply longer than the
                // receive buffer, or data placed past the reply's end. The
                // only safe answer is a refusal, whichever code it gives.
                if (o.result >= 0) return what() + "accepted a reply whose tables reach past the reply";
                expected = o.result;
            } else if (expected == CNETDRV_RESULT_OK && !noData && data.begin < 6 && o.result < 0) {
                expected = o.result;  // data over the reply's header: refusing is as safe as decoding
            }
            decodes = expected == CNETDRV_RESULT_OK;
        }
        if (o.result != expected) return what() + "returned " + std::to_string(o.result) + ", want " + std::to_string(expected);
        if (after.replyValid != (decodes ? 1 : 0)) return what() + "replyValid " + std::to_string(after.replyValid);
        if (decodes) {
            mask.AllowEntries<uint16_t>(offsetof(DriverRequest, replyDataLength) + 2 * (k - 1), 1);
            if (after.replyDataLength[k - 1] != before.replyDataLength[k - 1] / 2) return what() + "replyDataLength not halved";
            if (before.decodeKind == DECODE_BITS) {
                mask.Allow(RECORD_FIELD(address));
                const auto first = static_cast<int32_t>(static_cast<uint32_t>(before.frameAddress[0]) + 8u * (k - 1));
                if (after.address != first) return what() + "address is not frame k's first contact";
            }
            uint8_t decoded[CNET_MAX_REPLY_BYTES];
            DecodeInto(before, o.receiveBefore, std::span(decoded, o.receiveBefore.size()));
            if (!std::equal(o.receiveAfter.begin(), o.receiveAfter.end(), decoded)) return what() + "decoded bytes wrong";
        } else if (!std::equal(o.receiveAfter.begin(), o.receiveAfter.end(), o.receiveBefore.begin())) {
            return what() + "a refused decode changed the receive buffer";
        }
    } else if (plan.op != Operation::Nothing) {
        if (o.result != expected) return what() + "returned " + std::to_string(o.result) + ", want " + std::to_string(expected);
        mask.Allow(RECORD_FIELD(frameCount));
        mask.Allow(RECORD_FIELD(currentFrame));
        if (after.currentFrame != 0) return what() + "currentFrame not reset";
        if (expected != CNETDRV_RESULT_OK) {
            if (after.frameCount != 0) return what() + "a refused build left frameCount " + std::to_string(after.frameCount);
        } else {
            const int n = plan.frames;
            if (after.frameCount != n) return what() + "frameCount " + std::to_string(after.frameCount) + ", want " + std::to_string(n);
            if (after.decodeKind != plan.decodeKind) return what() + "decodeKind " + std::to_string(after.decodeKind);
            mask.Allow(RECORD_FIELD(decodeKind));
            for (size_t table : {offsetof(DriverRequest, sendLength), offsetof(DriverRequest, sendOffset),
                                 offsetof(DriverRequest, replyLength), offsetof(DriverRequest, replyDataOffset),
                                 offsetof(DriverRequest, replyDataLength)})
                mask.AllowEntries<uint16_t>(table, n);
            switch (plan.op) {
            case Operation::WordRead: mask.AllowEntries<int32_t>(offsetof(DriverRequest, frameAddress), 1); break;
            case Operation::BitWordsRead:
                mask.AllowEntries<int32_t>(offsetof(DriverRequest, frameAddress), 1);
                mask.Allow(RECORD_FIELD(address));
                mask.Allow(RECORD_FIELD(count));
                break;
            case Operation::ContactRead:
                if (n >= 1) mask.AllowEntries<int32_t>(offsetof(DriverRequest, frameAddress), 1);
                if (n >= 1) mask.Allow(RECORD_FIELD(count));
                if (n >= 1 && after.frameAddress[0] != before.address) return what() + "frameAddress[0] is not the first contact";
                break;
            case Operation::BlockRead:
                mask.AllowEntries<int32_t>(offsetof(DriverRequest, frameAddress), n);
                mask.AllowEntries<uint8_t>(offsetof(DriverRequest, frameWords), n);
                break;
            default: break;
            }
            const std::string frames = CheckFrames(plan, after, o.send);
            if (!frames.empty()) return what() + frames;
        }
    } else if (o.result != expected) {
        return what() + "returned " + std::to_string(o.result) + ", want " + std::to_string(expected);
    }

    const long stray = mask.FirstStrayByte();
    if (stray >= 0) {
        const auto i = static_cast<size_t>(stray);
        char text[96];
        std::snprintf(text, sizeof text, "wrote byte 0x%03zX (%s): 0x%02X -> 0x%02X", i, FieldAt(i),
                      reinterpret_cast<const uint8_t *>(&before)[i], reinterpret_cast<const uint8_t *>(&after)[i]);
        return what() + text;
    }
    return "";
}

#undef RECORD_FIELD

// A positive reply to frame k of `r` as the PLC would send it: ACK, station,
// command, upper-case hex data characters drawn from `entropy`, ETX at
// replyLength - 1. Returns its length.
inline size_t PositiveReply(const DriverRequest &r, int k, const char *command, std::span<const uint8_t> entropy,
                            uint8_t *out)
{
    static const char hex[] = "0123456789ABCDEF";
    const size_t length = r.replyLength[k - 1];
    out[0] = 0x06;
    std::memcpy(out + 1, StationText(r.station).data(), 2);
    std::memcpy(out + 3, command, 3);
    for (size_t i = 6; i + 1 < length; ++i) out[i] = static_cast<uint8_t>(hex[entropy.empty() ? i % 16 : entropy[i % entropy.size()] % 16]);
    out[length - 1] = 0x03;
    return length;
}

}  // namespace recordrules
