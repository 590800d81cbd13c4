// Generators: values that move on their own, as a running PLC program would
// move them, so that demos and tests see changing data. Each sits on one
// place of one station's memory and has a period. They are worked out from
// the time alone (elapsed since the simulator started), when a request is
// carried out: no thread, and the same time always gives the same values.
//
//   counter  a word: from, from + step, ... up to `to`, then from again; one step a period
//   ramp     a word: from `from` to `to` evenly over each period, then again
//   sine     a float over two words (low word at the place, high word after it):
//            between `from` and `to`, one cycle a period
//   walk     a word: a random walk within from..to, one step of at most `step`
//            a period, drawn from `seed`; it starts midway
//   toggle   a bit of P M K L F, or a contact of T or C: flips every period
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cnetsim {

class Memory;

enum class GeneratorKind { Counter, Ramp, Sine, Walk, Toggle };

struct Generator {
    GeneratorKind kind = GeneratorKind::Counter;
    char area = 'D';
    std::uint32_t index = 0;      // the word, or the contact
    std::optional<unsigned> bit;  // toggle on a bit of P M K L F
    bool contact = false;         // toggle on a contact of T or C
    double from = 0;              // whole words 0 to 65535, except for sine
    double to = 65535;
    std::uint32_t step = 1;       // counter, walk: 1 to 65535
    std::chrono::microseconds period{1'000'000};  // 1 ms to 1 day
    std::uint64_t seed = 1;       // walk

    bool operator==(const Generator &) const = default;
    bool SamePlace(const Generator &other) const
    {
        return area == other.area && index == other.index && bit == other.bit && contact == other.contact;
    }
};

// What a walk has reached, so the next read need not start from the beginning.
struct GeneratorState {
    std::uint64_t steps = 0;
    std::int64_t value = -1;  // -1: not started
};

// "D200 = counter 0 to 9 step 1 every 1s", "contact T5 = toggle every 500ms"
// (a memory-file line; see docs/sim.md). Throws std::invalid_argument naming the
// problem. The place is checked against the kind, not against any memory.
Generator ParseGenerator(std::string_view line);
// The line ParseGenerator reads back to the same generator.
std::string DescribeGenerator(const Generator &generator);

// Throws std::invalid_argument unless the generator is one ParseGenerator
// could have made: a period of 1 ms to 24 h, whole word values for all but
// sine, FROM not above TO for counter and walk, a step of 1 or more, a
// toggle on a bit of P M K L F (0 to 15) or a contact of T or C.
void CheckGenerator(const Generator &generator);

// The kind and its settings, the words after "PLACE =", onto `generator`.
void ParseGeneratorSettings(const std::vector<std::string> &words, Generator &generator);

// Writes the generator's value at `elapsed` into the memory.
void RunGenerator(const Generator &generator, GeneratorState &state, std::chrono::microseconds elapsed, Memory &memory);

}  // namespace cnetsim
