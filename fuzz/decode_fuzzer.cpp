// A build, then decode calls with arbitrary replies, as a host drives an
// operation. The build's parameters come from the input's head; then each
// step names a frame (the next one, the same again, or any number) and
// gives its reply: raw bytes, or a well-formed positive reply with input
// digits, optionally with one byte changed. Every buffer ends at a guard
// page and is exactly as long as the call may touch: the send buffer holds
// the frames, the receive buffer the reply the build said to expect. The
// record rules judge every call; a decoded contact frame must also report
// its own first contact, and decoded words the digits of the reply.
//
// Input: mode device station address(4, LE) count(2, LE) bitValue(1)
//        blockDevice wordCount(2, BE) startAddress(4, BE) fill seed,
//        then steps: control [frame] [length digits... | raw reply] [position value]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cnetdrv.h"
#include "guarded_records.h"
#include "support/record_rules.h"

namespace {

using namespace recordrules;

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Little(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(Byte()) << 8 * i;
        return v;
    }
    uint32_t Big(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | Byte();
        return v;
    }
    // Up to `n` bytes (fewer at the end of the input).
    std::span<const uint8_t> Bytes(size_t n)
    {
        const size_t take = std::min(n, size_ - std::min(at_, size_));
        const std::span<const uint8_t> bytes(data_ + at_, take);
        at_ += take;
        return bytes;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// One call with the request as it stands; buffers placed by the plan.
int32_t CallChecked(DriverRequest *request, std::span<const uint8_t> blockBytes, std::span<const uint8_t> reply)
{
    const DriverRequest before = *request;
    const Plan plan = PlanCall(before, blockBytes.data(), Binding{});
    uint8_t *send = sendRegion.Last(plan.sendBytes);
    uint8_t *receive = receiveRegion.Last(plan.receiveBytes);
    for (size_t i = 0; i < plan.receiveBytes; ++i) receive[i] = i < reply.size() ? reply[i] : 0;
    uint8_t receiveBefore[CNET_MAX_REPLY_BYTES];
    std::memcpy(receiveBefore, receive, plan.receiveBytes);
    uint8_t *block = blockRegion.Last(plan.blockBytes);
    if (plan.blockBytes > 0) {  // only block modes read it; others get no bytes at all
        blockRegion.ReadOnly(false);
        std::memcpy(block, blockBytes.data(), plan.blockBytes);
        blockRegion.ReadOnly(true);
    }

    bound = {send, request, receive, reinterpret_cast<BlockRecord *>(block)};
    const int32_t result = CallBound();
    const std::string wrong = CheckCall(plan, {before, *request, result, {send, plan.sendBytes},
                                               {receiveBefore, plan.receiveBytes}, {receive, plan.receiveBytes}});
    if (!wrong.empty()) Fail("DllFun broke the record rules: " + wrong);
    return result;
}

double BitValueOf(uint8_t selector)
{
    static const double values[] = {1.0, 0.0, -0.0, 0.5, std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(), 2.0, 1e-300};
    return values[selector % 8];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const uint8_t mode = in.Byte(), device = in.Byte(), station = in.Byte();
    const auto address = static_cast<int32_t>(in.Little(4));
    const auto count = static_cast<uint16_t>(in.Little(2));
    const double bitValue = BitValueOf(in.Byte());
    const uint8_t blockDevice = in.Byte();
    const uint32_t wordCount = in.Big(2), startAddress = in.Big(4);
    const uint8_t fill = in.Byte(), seed = in.Byte();

    // The host's record: leftovers of earlier operations everywhere, then
    // the fields of this one.
    auto *request = reinterpret_cast<DriverRequest *>(requestRegion.Last(sizeof(DriverRequest)));
    std::memset(request, fill, sizeof(DriverRequest));
    request->mode = mode, request->device = device, request->station = station;
    request->address = address, request->count = count, request->bitValue = bitValue;
    for (int i = 0; i < 2 * CNET_MAX_WRITE_WORDS; ++i) request->writeData[i] = static_cast<uint8_t>(seed * 31 + i * 7);

    static uint8_t block[sizeof(BlockRecord)];
    block[0] = static_cast<uint8_t>(wordCount >> 8), block[1] = static_cast<uint8_t>(wordCount);
    block[2] = fill, block[3] = blockDevice, block[4] = fill;
    for (int i = 0; i < 4; ++i) block[5 + i] = static_cast<uint8_t>(startAddress >> (24 - 8 * i));
    for (size_t i = 9; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(seed + i * 13);

    const Plan build = PlanCall(*request, block, Binding{});
    if (build.op == Operation::Decode) return 0;  // no build to follow up
    if (CallChecked(request, block, {}) != CNETDRV_RESULT_OK || build.frames == 0) return 0;
    const int frames = request->frameCount;
    const char *command = ReplyCommandOf(build.op);

    int frame = 0;
    for (int step = 0; step < 2 * CNET_MAX_FRAMES + 8 && !in.Empty(); ++step) {
        const uint8_t control = in.Byte();
        switch (control & 3) {
        case 0: case 1: ++frame; break;   // the next frame, as a host goes
        case 2: break;                    // the same frame again
        case 3: frame = in.Byte(); break; // any frame number at all
        }
        request->mode = MODE_DECODE;
        request->currentFrame = static_cast<uint8_t>(frame);
        const bool valid = frame >= 1 && frame <= frames;

        uint8_t reply[CNET_MAX_REPLY_BYTES] = {};
        size_t length = valid ? request->replyLength[frame - 1] : 0;
        if (control & 4) {
            if (valid) PositiveReply(*request, frame, command, in.Bytes(in.Byte()), reply);
        } else {
            const std::span<const uint8_t> raw = in.Bytes(length);
            std::copy(raw.begin(), raw.end(), reply);
        }
        if ((control & 8) && length > 0) {
            const size_t position = in.Byte() % length;
            reply[position] = in.Byte();
        }

        const int32_t contactsBefore = request->frameAddress[0];
        const int32_t result = CallChecked(request, block, {reply, length});
        if (result == CNETDRV_RESULT_OK && build.op == Operation::ContactRead) {
            // The host never touched address: the decode alone names the frame.
            const auto first = static_cast<int32_t>(static_cast<uint32_t>(address) + 8u * (frame - 1));
            if (request->address != first || contactsBefore != address) Fail("contact frame reports the wrong first contact");
        }
        if ((control & 4) && valid && !(control & 8) && result != CNETDRV_RESULT_OK) Fail("a well-formed reply was refused");
    }
    return 0;
}
