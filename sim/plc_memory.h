// PLC memory of one station: the word areas P M K L F D S T C, and one
// contact bit per timer (T) and counter (C).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "sim/generator.h"

namespace cnetsim {

inline constexpr std::size_t kMaxMemoryFileLine = 1 << 20;
inline constexpr std::uint64_t kMaxMemoryFileBytes = std::uint64_t{1} << 30;

// Memory has value semantics: copying it copies every area.
class Memory {
public:
    static constexpr std::uint32_t kDefaultWords = 100000;  // words 0 to 99999
    // The areas in the order P M K L F (the bit areas) D S T C. An array
    // holding its letters, not a view of a string literal: each file may
    // have its own copy of a literal, and begin and end must agree.
    static constexpr std::array<char, 9> kAreas{'P', 'M', 'K', 'L', 'F', 'D', 'S', 'T', 'C'};

    explicit Memory(std::uint32_t wordsPerArea = kDefaultWords);

    static bool HasArea(char area);  // P M K L F D S T C, upper case
    // Words of the area; 0 for an area not held. An area resized to 0 is
    // one the PLC lacks: requests naming it are answered 1132.
    std::uint32_t Size(char area) const;
    // Keeps the words (and contacts) below the new size; new ones are 0.
    void Resize(char area, std::uint32_t words);

    // Throw std::out_of_range beyond the area's size or for an area not held.
    std::uint16_t Word(char area, std::uint32_t index) const;
    void SetWord(char area, std::uint32_t index, std::uint16_t value);
    bool Bit(char area, std::uint32_t word, unsigned bit) const;  // P M K L F, bit 0 to 15
    void SetBit(char area, std::uint32_t word, unsigned bit, bool value);
    bool Contact(char area, std::uint32_t number) const;          // T C
    void SetContact(char area, std::uint32_t number, bool value);

    // The readable memory file (see docs/sim.md): load throws std::runtime_error
    // with the line number on a bad line, a line longer than
    // kMaxMemoryFileLine, more than kMaxMemoryFileBytes, or a saved file cut
    // short. Load changes only what the file names (and, when it throws,
    // may have applied the lines before the bad one: LoadMemoryFile in
    // sim/memory_files.h loads all or nothing); Save writes every area's
    // size and every non-zero value, and an end line.
    void Load(std::istream &in);
    void Save(std::ostream &out) const;

    // Generators (sim/generator.h). One on the same place as an earlier one
    // replaces it. Throws std::out_of_range if the place (both words of a
    // sine) is not held. Resize drops those that no longer fit.
    void AddGenerator(const Generator &generator);
    std::vector<Generator> Generators() const;
    // Writes every generator's value at `elapsed` since the simulator started.
    void RunGenerators(std::chrono::microseconds elapsed);

private:
    std::vector<std::uint16_t> &WordsOf(char area);
    const std::vector<std::uint16_t> &WordsOf(char area) const;
    std::vector<bool> &ContactsOf(char area);
    const std::vector<bool> &ContactsOf(char area) const;

    std::array<std::vector<std::uint16_t>, kAreas.size()> words_;
    std::array<std::vector<bool>, 2> contacts_;  // T, C
    struct Running {
        Generator generator;
        GeneratorState state;
    };
    std::vector<Running> generators_;
    bool Fits(const Generator &generator) const;
};

// Applies a memory file line by line, as it is read.
class MemoryFileLoader {
public:
    explicit MemoryFileLoader(Memory &memory);
    void Line(std::string_view line);  // without its newline
    [[noreturn]] void TooLong() const;  // the next line runs past kMaxMemoryFileLine
    void Finish() const;                // all lines given: a saved file must have ended

private:
    Memory &memory_;
    std::size_t number_ = 0;
    bool saved_ = false;
    bool ended_ = false;
};

}  // namespace cnetsim
