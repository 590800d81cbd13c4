// Thousands of random requests and replies through DllFun. Every call is
// judged by the record rules: it returns what the contract says, writes no
// field its operation may not write, builds frames that tile exactly the
// send bytes it was given, and decodes exactly the reply's characters.
// Buffers end at guard pages, sized to what each call may touch, so an
// overrun faults at once; a crash names the call that caused it.

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>

#include "driver_fixture.h"
#include "support/guarded_memory.h"
#include "support/record_rules.h"

namespace drivertest {
namespace {

using namespace recordrules;

// Which call is running, for the report of a fault inside the driver.
volatile sig_atomic_t callNumber = -1;

void ReportFault(int signal)
{
    char text[80];
    const int n = std::snprintf(text, sizeof text, "\nproperty test: fault in call #%d\n", static_cast<int>(callNumber));
    if (n > 0) (void)!write(2, text, static_cast<size_t>(n));
    ::signal(signal, SIG_DFL);
    raise(signal);
}

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
    uint8_t Byte() { return static_cast<uint8_t>(engine_()); }
    template <typename T> T Pick(std::initializer_list<T> items) { return items.begin()[Below(static_cast<uint32_t>(items.size()))]; }

private:
    std::mt19937_64 engine_;
};

// The host's side of one call: guarded buffers laid out by the plan.
class GuardedHost {
public:
    GuardedHost() : request_(reinterpret_cast<DriverRequest *>(requestRegion_.Last(sizeof(DriverRequest)))) {}

    DriverRequest &Request() { return *request_; }

    // Calls DllFun on the current request with `blockRecord` (at least 9 +
    // 2 * 1600 bytes) and `reply`; returns what the rules found wrong.
    std::string Call(const Binding &binding, const uint8_t *blockRecord, std::span<const uint8_t> reply)
    {
        const DriverRequest before = *request_;
        const Plan plan = PlanCall(before, blockRecord, binding);
        uint8_t *send = sendRegion_.Last(plan.sendBytes);
        uint8_t *receive = receiveRegion_.Last(plan.receiveBytes);
        for (size_t i = 0; i < plan.receiveBytes; ++i) receive[i] = i < reply.size() ? reply[i] : 0;
        std::vector<uint8_t> receiveBefore(receive, receive + plan.receiveBytes);
        uint8_t *block = blockRegion_.Last(plan.blockBytes);
        blockRegion_.ReadOnly(false);
        std::memcpy(block, blockRecord, plan.blockBytes);
        blockRegion_.ReadOnly(true);

        bound = {binding.send ? send : nullptr, binding.request ? request_ : nullptr,
                 binding.receive ? receive : nullptr, binding.block ? reinterpret_cast<BlockRecord *>(block) : nullptr, 0};
        boundRecords = &bound;
        const int32_t result = LoadDllFun()(BindRecords);
        if (!binding.request) return result == CNETDRV_RESULT_UNBOUND ? "" : "no request bound, yet " + std::to_string(result);
        return CheckCall(plan, {before, *request_, result, {send, plan.sendBytes}, receiveBefore,
                                {receive, plan.receiveBytes}});
    }

private:
    guarded::Region requestRegion_{sizeof(DriverRequest)};
    guarded::Region sendRegion_{CNET_MAX_SEND_BYTES};
    guarded::Region receiveRegion_{CNET_MAX_REPLY_BYTES};
    guarded::Region blockRegion_{sizeof(BlockRecord)};
    DriverRequest *request_;
    HostRecords bound;
};

class Property : public ::testing::Test {
protected:
    void SetUp() override { previous_ = ::signal(SIGSEGV, ReportFault); }
    void TearDown() override
    {
        ::signal(SIGSEGV, previous_);
        callNumber = -1;
    }

    // A request as a careless host might hand it over: every byte random
    // (stale tables, reserved bytes, replyValid), then the fields that pick
    // the operation drawn so that every builder, every limit and every
    // refusal comes up often.
    void RandomRequest(DriverRequest &r)
    {
        auto *bytes = reinterpret_cast<uint8_t *>(&r);
        for (size_t i = 0; i < sizeof r; ++i) bytes[i] = random.Byte();
        r.mode = random.Chance(0.9) ? random.Pick<uint8_t>({0, 1, 3, 4, 5, 6, 10, 13}) : random.Byte();
        r.device = random.Chance(0.9) ? static_cast<uint8_t>("CHKLMTYDRct"[random.Below(11)]) : random.Byte();
        r.count = static_cast<uint16_t>(random.Chance(0.9) ? random.Pick<uint32_t>({0, 1, 2, 16, 17, 32, 33, 100, 101, 255, 256,
                                                                                   320, 321, 510, 511, random.Below(700)})
                                                           : random.Below(65536));
        if (random.Chance(0.7)) r.address = static_cast<int32_t>(random.Below(100000));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.bitValue = random.Chance(0.8) ? random.Pick<double>({1.0, 0.0, -0.0}) : random.Pick<double>({0.5, nan, 2.0, -1.0});
    }

    void RandomBlock()
    {
        for (uint8_t &b : block) b = random.Byte();
        const uint32_t words = random.Chance(0.9) ? random.Pick<uint32_t>({0, 1, 16, 17, 258, 1600, 1601, random.Below(1700)})
                                                  : random.Below(65536);
        block[0] = static_cast<uint8_t>(words >> 8), block[1] = static_cast<uint8_t>(words);
        block[3] = random.Chance(0.85) ? random.Pick<uint8_t>({'D', 'R'}) : random.Byte();
    }

    Binding RandomBinding()
    {
        Binding b;
        b.send = !random.Chance(0.04);
        b.receive = !random.Chance(0.04);
        b.block = !random.Chance(0.04);
        b.request = !random.Chance(0.01);
        return b;
    }

    std::string Judge(const std::string &wrong, int call) const
    {
        return wrong.empty() ? "" : "call #" + std::to_string(call) + ": " + wrong;
    }

    Random random{20240501};
    GuardedHost host;
    uint8_t block[sizeof(BlockRecord)];
    void (*previous_)(int) = SIG_DFL;
};

TEST_F(Property, RandomBuildsWriteOnlyTheFieldsOfTheirOperation)
{
    for (int call = 0; call < 12000; ++call) {
        callNumber = call;
        RandomRequest(host.Request());
        RandomBlock();
        ASSERT_EQ(Judge(host.Call(RandomBinding(), block, {}), call), "");
    }
}

// Each build is followed by decode calls in the host's order, with now and
// then a repeat or a frame number outside the build; the replies are the
// right ones, ones with a byte changed, negative ones and noise.
TEST_F(Property, RandomRepliesDecodeOnlyTheirFrameOrAreRefusedTouchingOnlyReplyValid)
{
    int call = 0;
    int decoded = 0, refused = 0;
    for (int operation = 0; operation < 6000; ++operation) {
        DriverRequest &r = host.Request();
        RandomRequest(r);
        if (r.mode == MODE_DECODE) r.mode = MODE_READ;
        RandomBlock();
        const Plan build = PlanCall(r, block, Binding{});
        callNumber = ++call;
        ASSERT_EQ(Judge(host.Call(Binding{}, block, {}), call), "");
        if (build.result != CNETDRV_RESULT_OK || build.frames == 0) continue;

        const int32_t firstContact = r.address;
        int next = 1, frame = 0;
        for (int step = 0; step < std::min(build.frames + 2, 12); ++step) {
            if (random.Chance(0.85)) frame = next++;                            // the host's order
            else if (random.Chance(0.5)) frame = static_cast<int>(random.Below(256));  // any number at all
            // else: the same frame again
            r.mode = MODE_DECODE;
            r.currentFrame = static_cast<uint8_t>(frame);
            uint8_t reply[CNET_MAX_REPLY_BYTES] = {};
            const bool valid = frame >= 1 && frame <= build.frames;
            const size_t length = valid ? r.replyLength[frame - 1] : 0;
            uint8_t digits[16];
            for (uint8_t &d : digits) d = random.Byte();
            const uint32_t kind = random.Below(10);
            if (valid && kind < 7) PositiveReply(r, frame, ReplyCommandOf(build.op), digits, reply);
            if (valid && kind >= 5 && kind < 7) reply[random.Below(static_cast<uint32_t>(length))] = random.Byte();
            if (kind == 7) std::memcpy(reply, Cnet("<NAK>01RSB1232<ETX>").data(), 11);
            if (kind >= 8)
                for (size_t i = 0; i < length; ++i) reply[i] = random.Byte();

            callNumber = ++call;
            ASSERT_EQ(Judge(host.Call(Binding{}, block, {reply, length}), call), "");
            (r.replyValid ? decoded : refused)++;
            if (r.replyValid && build.op == Operation::ContactRead) {
                ASSERT_EQ(r.address, static_cast<int32_t>(static_cast<uint32_t>(firstContact) + 8u * (frame - 1)))
                    << "call #" << call << ": a decoded contact frame names its own first contact";
            }
        }
    }
    // Both outcomes came up often, so neither half of the rules went untried.
    EXPECT_GT(decoded, 3000);
    EXPECT_GT(refused, 3000);
}

// The rules are only worth their salt if they object to a stray byte.
TEST_F(Property, TheRulesCatchAStrayWriteAndAWrongDecode)
{
    DriverRequest before{};
    before.mode = MODE_READ, before.device = 'D', before.station = 1, before.address = 100, before.count = 10;
    const uint8_t head[4] = {};
    const Plan plan = PlanCall(before, head, Binding{});
    ASSERT_EQ(plan.op, Operation::WordRead);

    DriverRequest after = before;  // as a word read leaves it
    const std::string frame = Cnet("<ENQ>01RSB08%DW001000A<EOT>");
    after.sendLength[0] = 19, after.sendOffset[0] = 0, after.replyLength[0] = 51;
    after.replyDataOffset[0] = 10, after.replyDataLength[0] = 40, after.frameAddress[0] = 100;
    after.frameCount = 1, after.currentFrame = 0, after.decodeKind = DECODE_WORDS;
    const auto *send = reinterpret_cast<const uint8_t *>(frame.data());
    EXPECT_EQ(CheckCall(plan, {before, after, CNETDRV_RESULT_OK, {send, 19}, {}, {}}), "");

    DriverRequest stray = after;
    stray.reserved45E[3] = 1;
    EXPECT_NE(CheckCall(plan, {before, stray, CNETDRV_RESULT_OK, {send, 19}, {}, {}}).find("reserved45E"), std::string::npos);
    stray = after;
    stray.frameWords[0] = 10;  // a word read has no business here
    EXPECT_NE(CheckCall(plan, {before, stray, CNETDRV_RESULT_OK, {send, 19}, {}, {}}).find("frameWords"), std::string::npos);

    DriverRequest decode = after;
    decode.mode = MODE_DECODE, decode.currentFrame = 1;
    const std::string reply = Cnet("<ACK>01RSB0114" "00010002000300040005000600070008000900FF<ETX>");
    const auto *r = reinterpret_cast<const uint8_t *>(reply.data());
    std::vector<uint8_t> right(r, r + reply.size());
    const uint8_t words[20] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 0xFF};
    std::copy(std::begin(words), std::end(words), right.begin());
    DriverRequest decoded = decode;
    decoded.replyValid = 1, decoded.replyDataLength[0] = 20;
    const Plan decodePlan = PlanCall(decode, head, Binding{});
    EXPECT_EQ(CheckCall(decodePlan, {decode, decoded, CNETDRV_RESULT_OK, {}, {r, reply.size()}, right}), "");
    std::vector<uint8_t> swapped = right;
    std::swap(swapped[0], swapped[1]);  // low byte first: the bit-area order, wrong for D words
    EXPECT_NE(CheckCall(decodePlan, {decode, decoded, CNETDRV_RESULT_OK, {}, {r, reply.size()}, swapped}).find("decoded bytes"),
              std::string::npos);
}

}  // namespace
}  // namespace drivertest
