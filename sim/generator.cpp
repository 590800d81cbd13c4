/*
 * Turns the words of a generator's settings into a checked Generator, writes one back as text, and
 * works out its value for an elapsed time. ParseGeneratorSettings looks up the kind first, since
 * Settings uses it to decide which words it accepts and how FROM and TO are read, and ends with
 * CheckGenerator. RunGenerator does not check again: it divides by the period and the step, so a
 * generator must meet CheckGenerator's rules before it runs. Only the walk uses the caller's
 * GeneratorState; the other kinds follow from the time alone.
 */
#include "sim/generator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "numbers/number_text.h"
#include "sim/number_text.h"
#include "sim/plc_memory.h"

namespace cnetsim {
namespace {

struct KindName {
    GeneratorKind kind;
    const char *name;
};
constexpr KindName kKinds[] = {{GeneratorKind::Counter, "counter"},
                               {GeneratorKind::Ramp, "ramp"},
                               {GeneratorKind::Sine, "sine"},
                               {GeneratorKind::Walk, "walk"},
                               {GeneratorKind::Toggle, "toggle"}};
constexpr std::chrono::microseconds kShortestPeriod = std::chrono::milliseconds(1);
constexpr std::chrono::microseconds kLongestPeriod = std::chrono::hours(24);
// Just under the largest finite float (about 3.4028e38), so a sine's value still fits when
// RunGenerator narrows it from double.
constexpr double kLargestFloat = 3.4e38;

[[noreturn]] void Bad(const std::string &problem) { throw std::invalid_argument(problem); }

// Takes hexadecimal and leading zeros but no sign. The step comes through here too, and as 0 is a
// word value, Read refuses a zero step itself.
double Word(const std::string &text, const char *what)
{
    const auto value =
        cnetnum::ParseUnsignedWhole(text, cnetnum::WholeGrammar{.sign = false, .hex = true, .leadingZeros = true});
    if (!value || *value > 0xFFFF) Bad(std::string(what) + " '" + text + "' is not a word value (0 to 65535)");
    return static_cast<double>(*value);
}

double Decimal(const std::string &text, const char *what)
{
    const auto value = cnetnum::ParseDecimal(text);
    if (!value || std::fabs(*value) > kLargestFloat) Bad(std::string(what) + " '" + text + "' is not a float value");
    return *value;
}

// The words after the kind: "A to B", "step N", "every DURATION", "seed N", in any order.
class Settings {
public:
    Settings(const std::vector<std::string> &words, Generator &generator) : words_(words), g_(generator) {}

    // Goes through the words once; each branch moves at_ past what it used. A step or seed that is
    // not given keeps the value the generator already had, while a missing range is reset by
    // Defaults.
    void Read()
    {
        bool range = false, every = false, step = false, seed = false;
        for (at_ = 1; at_ < words_.size();) {
            const std::string &word = words_[at_];
            if (word == "every") {
                Once(every, "every");
                g_.period = Period(Next());
            } else if (word == "step" && Takes("step")) {
                Once(step, "step");
                g_.step = static_cast<std::uint32_t>(Word(Next(), "step"));
                if (g_.step == 0) Bad("step must be 1 or more");
            } else if (word == "seed" && Takes("seed")) {
                Once(seed, "seed");
                const auto value = ParseWholeNumber(Next(), 0, UINT64_MAX);
                if (!value) Bad("seed '" + words_[at_ - 1] + "' is not a whole number");
                g_.seed = *value;
            } else if (at_ + 2 < words_.size() + 0 && words_[at_ + 1] == "to" && Takes("A to B")) {
                // In "counter 0 to 9" at_ is 1, so FROM is word 1, TO is word 3 and at_ becomes 4.
                // A range cut short, as in "counter 0 to", ends in the error below instead.
                Once(range, "A to B");
                g_.from = Value(words_[at_], "from");
                g_.to = Value(words_[at_ + 2], "to");
                at_ += 3;
            } else {
                Bad("'" + word + "' is not understood here (" + Expected() + ")");
            }
        }
        if (!every) Bad("a generator needs its period: every DURATION, e.g. every 1s");
        if (!range) Defaults();
        Check();
    }

private:
    // Steps over a setting and its value together: with "every" at word 4, at_ becomes 6 and word
    // 5 is returned.
    const std::string &Next()
    {
        if (at_ + 1 >= words_.size()) Bad("'" + words_[at_] + "' needs a value after it");
        at_ += 2;
        return words_[at_ - 1];
    }

    static void Once(bool &seen, const char *what)
    {
        if (seen) Bad(std::string(what) + " is given twice");
        seen = true;
    }

    // A setting refused here ends in Read's "not understood" error, which lists what Expected
    // says, so the two switches must agree. Read does not ask about "every", which each kind
    // takes.
    bool Takes(std::string_view setting) const
    {
        switch (g_.kind) {
        case GeneratorKind::Counter: return setting != "seed";
        case GeneratorKind::Walk: return true;
        case GeneratorKind::Ramp:
        case GeneratorKind::Sine: return setting == "A to B";
        case GeneratorKind::Toggle: return false;
        }
        return false;
    }

    std::string Expected() const
    {
        switch (g_.kind) {
        case GeneratorKind::Counter: return "FROM to TO, step N, every DURATION";
        case GeneratorKind::Walk: return "FROM to TO, step N, every DURATION, seed N";
        case GeneratorKind::Ramp:
        case GeneratorKind::Sine: return "FROM to TO, every DURATION";
        case GeneratorKind::Toggle: return "every DURATION";
        }
        return "";
    }

    double Value(const std::string &text, const char *what) const
    {
        return g_.kind == GeneratorKind::Sine ? Decimal(text, what) : Word(text, what);
    }

    static std::chrono::microseconds Period(const std::string &text)
    {
        const auto period = cnetnum::ParseDuration(text, cnetnum::DurationUnit::Milliseconds);
        if (!period || *period < kShortestPeriod || *period > kLongestPeriod)
            Bad("period '" + text + "' is not a duration from 1ms to 24h, such as 500ms or 2s");
        return *period;
    }

    void Defaults()
    {
        g_.from = g_.kind == GeneratorKind::Sine ? -1 : 0;
        g_.to = g_.kind == GeneratorKind::Sine ? 1 : 65535;
    }

    void Check() const
    {
        // A ramp or sine may run downwards. The counter subtracts FROM from TO as unsigned
        // numbers, and the walk's std::clamp needs its low limit not above the high one.
        const bool ordered = g_.kind == GeneratorKind::Counter || g_.kind == GeneratorKind::Walk;
        if (ordered && g_.from > g_.to) Bad("FROM must not be above TO");
    }

    const std::vector<std::string> &words_;
    Generator &g_;
    std::size_t at_ = 1;
};

std::string Number(double value, GeneratorKind kind)
{
    if (kind != GeneratorKind::Sine) return std::to_string(static_cast<std::uint32_t>(value));
    return DecimalText(value);
}

std::uint64_t Mix(std::uint64_t x)  // splitmix64: a good draw from any counter
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Moves the walk on from where `state` stands to `steps`, so a later read pays only for the
// periods in between. Each draw depends on the seed and the step number alone, so starting over
// reaches the same values.
std::int64_t WalkAt(const Generator &g, GeneratorState &state, std::uint64_t steps)
{
    const auto low = static_cast<std::int64_t>(g.from), high = static_cast<std::int64_t>(g.to);
    // A fresh state, or a time earlier than the one reached, starts over midway: 0 to 9 starts at
    // (0 + 9) / 2 = 4.
    if (state.value < 0 || steps < state.steps) state = {0, (low + high) / 2};
    // A step of 2 gives a span of 5: a remainder of 0 to 4, less 2, is a move of -2 to 2.
    const std::uint64_t span = 2 * static_cast<std::uint64_t>(g.step) + 1;
    for (; state.steps < steps; ++state.steps) {
        // The step number is mixed before it meets the seed. With a plain xor of the two, seeds 0
        // and 1 would draw the same numbers in swapped pairs.
        const auto move = static_cast<std::int64_t>(Mix(g.seed ^ Mix(state.steps)) % span) - g.step;
        state.value = std::clamp<std::int64_t>(state.value + move, low, high);
    }
    return state.value;
}

bool IsWord(double value) { return value >= 0 && value <= 65535 && value == std::floor(value); }

bool IsBitArea(char area) { return std::string_view("PMKLF").find(area) != std::string_view::npos; }

}  // namespace

void CheckGenerator(const Generator &g)
{
    if (g.period < kShortestPeriod || g.period > kLongestPeriod) Bad("a period is 1ms to 24h");
    const bool sine = g.kind == GeneratorKind::Sine;
    // Written as a negated <= so that NaN, which compares false, is refused too.
    if (sine && !(std::fabs(g.from) <= kLargestFloat && std::fabs(g.to) <= kLargestFloat))
        Bad("a sine lies within the float range");
    if (!sine && !(IsWord(g.from) && IsWord(g.to))) Bad("FROM and TO are word values, 0 to 65535");
    const bool ordered = g.kind == GeneratorKind::Counter || g.kind == GeneratorKind::Walk;
    if (ordered && g.from > g.to) Bad("FROM must not be above TO");
    if (g.step < 1 || g.step > 65535) Bad("a step is 1 to 65535");
    const bool toggle = g.kind == GeneratorKind::Toggle;
    if (g.bit && (g.contact || !IsBitArea(g.area) || *g.bit > 15)) Bad("a bit is 0 to 15 of a word of P M K L F");
    if (g.contact && g.area != 'T' && g.area != 'C') Bad("only T and C have contacts");
    // Refuses a toggle without a bit or contact, and any other kind with one. RunGenerator counts
    // on this when it reads *g.bit.
    if (toggle != (g.bit || g.contact)) Bad("a toggle, and only a toggle, sits on a bit or a contact");
}

// The caller sets the place (area, index, bit, contact) first, because the kind is checked against
// it. Settings are stored as they are read, so after an exception the generator may hold some of
// the new ones.
void ParseGeneratorSettings(const std::vector<std::string> &words, Generator &generator)
{
    if (words.empty()) Bad("expected a generator kind");
    const KindName *kind = nullptr;
    for (const KindName &k : kKinds)
        if (words[0] == k.name) kind = &k;
    if (!kind) Bad("'" + words[0] + "' is not a generator (counter, ramp, sine, walk, toggle)");
    generator.kind = kind->kind;
    const bool onBit = generator.bit.has_value() || generator.contact;
    if (generator.kind == GeneratorKind::Toggle && !onBit)
        Bad("toggle needs a bit (such as M10.3) or a contact (contact T5)");
    if (generator.kind != GeneratorKind::Toggle && onBit) Bad(words[0] + " needs a word, not a bit or a contact");
    Settings(words, generator).Read();
    CheckGenerator(generator);
}

// Writes step and seed even at their defaults, but only for the kinds that take them, since
// Settings would refuse them elsewhere.
std::string DescribeGenerator(const Generator &g)
{
    std::string text = g.contact ? "contact " : "";
    text += g.area + std::to_string(g.index);
    if (g.bit) text += "." + std::to_string(*g.bit);
    for (const KindName &k : kKinds)
        if (k.kind == g.kind) text += std::string(" = ") + k.name;
    if (g.kind != GeneratorKind::Toggle) text += " " + Number(g.from, g.kind) + " to " + Number(g.to, g.kind);
    if (g.kind == GeneratorKind::Counter || g.kind == GeneratorKind::Walk) text += " step " + std::to_string(g.step);
    text += " every " + cnetnum::FormatDuration(g.period);
    if (g.kind == GeneratorKind::Walk) text += " seed " + std::to_string(g.seed);
    return text;
}

void RunGenerator(const Generator &g, GeneratorState &state, std::chrono::microseconds elapsed, Memory &memory)
{
    // A time before the start counts as the start; otherwise the cast to unsigned steps could give
    // a huge number.
    const std::int64_t t = std::max<std::int64_t>(elapsed.count(), 0);
    const std::int64_t period = g.period.count();
    const auto steps = static_cast<std::uint64_t>(t / period);
    // At 2.5 s with a period of 1 s, steps is 2 and phase is 0.5. Phase stays below 1.
    const double phase = static_cast<double>(t % period) / static_cast<double>(period);
    switch (g.kind) {
    case GeneratorKind::Counter: {
        const auto from = static_cast<std::uint64_t>(g.from);
        // 0 to 10 step 3 has 10 / 3 + 1 = 4 values: 0, 3, 6, 9, then 0 again. TO itself comes up
        // only when the step divides the range evenly.
        const std::uint64_t values = (static_cast<std::uint64_t>(g.to) - from) / g.step + 1;
        memory.SetWord(g.area, g.index, static_cast<std::uint16_t>(from + steps % values * g.step));
        return;
    }
    case GeneratorKind::Ramp:
        // With FROM above TO the difference is negative and the ramp falls: 100 to 0 at phase 0.25
        // gives 75.
        memory.SetWord(g.area, g.index, static_cast<std::uint16_t>(std::lround(g.from + (g.to - g.from) * phase)));
        return;
    case GeneratorKind::Sine: {
        const double mid = (g.from + g.to) / 2, amplitude = (g.to - g.from) / 2;
        const auto bits = std::bit_cast<std::uint32_t>(
            static_cast<float>(mid + amplitude * std::sin(2 * std::numbers::pi * phase)));
        // 1.0 as a float is 0x3F800000, so 0x0000 goes to the index and 0x3F80 to the word after
        // it.
        memory.SetWord(g.area, g.index, static_cast<std::uint16_t>(bits));
        memory.SetWord(g.area, g.index + 1, static_cast<std::uint16_t>(bits >> 16));
        return;
    }
    case GeneratorKind::Walk:
        memory.SetWord(g.area, g.index, static_cast<std::uint16_t>(WalkAt(g, state, steps)));
        return;
    case GeneratorKind::Toggle:
        if (g.contact) {
            // Off in the first period and on in the second: with 500ms it turns on at 500 ms and
            // off at 1 s.
            memory.SetContact(g.area, g.index, steps % 2 == 1);
        } else {
            memory.SetBit(g.area, g.index, *g.bit, steps % 2 == 1);
        }
        return;
    }
}

}  // namespace cnetsim
