/*
 * Bends the reply to one request as the firing fault rules say, and returns the bytes to send with
 * the gap before each part. Shape picks rules through Matches and Fires, sorts them by Stage,
 * changes the reply, renders it once, then works on bytes and timing. Each rule keeps its own
 * generator and counters from call to call, so other rules don't disturb its pattern.
 */
#include "sim/fault_injector.h"

#include <algorithm>

namespace cnetsim {
namespace {

// A uniform draw in [0, 1) that is the same on every platform for a seed
// (the standard distributions are not).
double Draw(std::mt19937_64 &random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// Rules act in a fixed order, whatever the order they were added in: first
// what the PLC answers, then what the line does to the bytes, then timing.
int Stage(FaultKind kind)
{
    // Shape relies on these numbers: 0 and 1 run before rendering, and 2 and 3 use the first part
    // unchecked, so they must come before 4, which empties the parts.
    switch (kind) {
    case FaultKind::NegativeReply: return 0;
    case FaultKind::WrongStation: return 1;
    case FaultKind::CorruptByte: return 2;
    case FaultKind::Truncate: return 3;
    case FaultKind::NoReply: return 4;
    case FaultKind::Split: return 5;
    case FaultKind::Delay: return 6;
    }
    return 7;
}

void CorruptOneByte(Bytes &bytes, std::mt19937_64 &random)
{
    if (bytes.size() < 2) return;
    // Never the first byte, so the host still sees an answer begin.
    const std::size_t position = 1 + random() % (bytes.size() - 1);
    // XOR with a value from 1 to 255 always changes the byte.
    bytes[position] ^= static_cast<std::uint8_t>(1 + random() % 255);
}

void SplitInTwo(ShapedAnswer &answer, std::chrono::microseconds gap)
{
    // A silenced or already split answer stays as it is.
    if (answer.parts.size() != 1 || answer.parts[0].bytes.size() < 2) return;
    Bytes &whole = answer.parts[0].bytes;
    const auto half = static_cast<std::ptrdiff_t>(whole.size() / 2);
    // Five bytes become two and three. The tail is copied before the resize cuts it off; whole
    // must not be used after push_back, which may move the parts.
    Bytes second(whole.begin() + half, whole.end());
    whole.resize(static_cast<std::size_t>(half));
    answer.parts.push_back({gap, std::move(second)});
}

}  // namespace

void FaultInjector::Add(const FaultRule &rule) { rules_.push_back({rule, std::mt19937_64(rule.seed)}); }

void FaultInjector::Clear() { rules_.clear(); }

bool FaultInjector::Matches(const Armed &armed, std::uint8_t station, std::string_view command) const
{
    const FaultRule &rule = armed.rule;
    if (rule.matchStation && *rule.matchStation != station) return false;
    return rule.matchCommand.empty() || rule.matchCommand == command;
}

bool FaultInjector::Fires(Armed &armed)
{
    const FaultRule &rule = armed.rule;
    // With every=3 and limit=2 a rule fires on its 3rd and 6th match; after that it neither counts
    // nor draws.
    if (rule.limit != 0 && armed.fired >= rule.limit) return false;
    ++armed.seen;
    const bool fires = rule.probability > 0 ? Draw(armed.random) < rule.probability
                                            : armed.seen % std::max<std::uint32_t>(rule.every, 1) == 0;
    if (fires) ++armed.fired;
    return fires;
}

ShapedAnswer FaultInjector::Shape(Reply reply, std::string_view command)
{
    std::vector<Armed *> firing;
    // Rules match the station in the reply before WrongStation changes it.
    for (Armed &armed : rules_)
        if (Matches(armed, reply.header.station, command) && Fires(armed)) firing.push_back(&armed);
    // Stable, so rules of one kind keep the order they were added in: of two station rules, the
    // later wins.
    std::stable_sort(firing.begin(), firing.end(),
                     [](const Armed *a, const Armed *b) { return Stage(a->rule.kind) < Stage(b->rule.kind); });

    ShapedAnswer answer;
    std::size_t stage = 0;
    // Stages 0 and 1 change the reply itself; the rest work on its bytes.
    for (; stage < firing.size() && Stage(firing[stage]->rule.kind) <= 1; ++stage) {
        const FaultRule &rule = firing[stage]->rule;
        if (rule.kind == FaultKind::NegativeReply) reply = NegativeReply(reply.header, rule.code);
        if (rule.kind == FaultKind::WrongStation) reply.header.station = rule.station;
        answer.applied.push_back(DescribeFaultRule(rule));
    }
    answer.parts.push_back({std::chrono::microseconds(0), Render(reply)});
    for (; stage < firing.size(); ++stage) {
        Armed &armed = *firing[stage];
        const FaultRule &rule = armed.rule;
        answer.applied.push_back(DescribeFaultRule(rule));
        switch (rule.kind) {
        case FaultKind::CorruptByte: CorruptOneByte(answer.parts[0].bytes, armed.random); break;
        case FaultKind::Truncate: {
            Bytes &bytes = answer.parts[0].bytes;
            bytes.resize(std::max<std::size_t>(bytes.size() / 2, 1));
            break;
        }
        case FaultKind::NoReply: answer.parts.clear(); break;
        case FaultKind::Split: SplitInTwo(answer, rule.delay); break;
        case FaultKind::Delay:
            // Several delays add up. After a split only the first gap grows, which shifts both
            // parts.
            if (!answer.parts.empty()) answer.parts[0].gap += rule.delay;
            break;
        default: break;
        }
    }
    return answer;
}

}  // namespace cnetsim
