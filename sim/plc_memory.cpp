/*
 * Holds the simulated PLC's words, timer and counter contacts, and running generators. An area
 * letter is turned into an index into the word or contact tables, and every access checks area and
 * index, throwing std::out_of_range instead of growing the area. Resize and AddGenerator together
 * keep one rule: each stored generator fits its area. RunGenerators depends on that when it lets
 * generators write back into this memory.
 */
#include "sim/plc_memory.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace cnetsim {
namespace {

constexpr std::size_t kNoArea = Memory::kAreas.size();

// An unknown letter makes find return the end, so the result equals kNoArea.
std::size_t AreaIndex(char area)
{
    return static_cast<std::size_t>(std::find(Memory::kAreas.begin(), Memory::kAreas.end(), area) - Memory::kAreas.begin());
}

// The first five areas, P M K L F, are the bit areas: their bits are addressed within words.
bool IsBitArea(char area) { return AreaIndex(area) < 5; }

// Timers and counters have a contact table of their own, in this order. kNoArea here means the
// area has no contacts, even if it exists.
std::size_t ContactIndex(char area) { return area == 'T' ? 0 : area == 'C' ? 1 : kNoArea; }

[[noreturn]] void Outside(char area, std::uint64_t index, const char *what)
{
    throw std::out_of_range(std::string(what) + " " + std::to_string(index) + " of area '" + area +
                            "' is not held");
}

}  // namespace

Memory::Memory(std::uint32_t wordsPerArea)
{
    for (auto &words : words_) words.assign(wordsPerArea, 0);
    for (auto &contacts : contacts_) contacts.assign(wordsPerArea, false);
}

bool Memory::HasArea(char area) { return AreaIndex(area) != kNoArea; }

std::uint32_t Memory::Size(char area) const
{
    // An unknown area counts as holding 0 words, so a check against its size refuses every index.
    return HasArea(area) ? static_cast<std::uint32_t>(WordsOf(area).size()) : 0;
}

void Memory::Resize(char area, std::uint32_t words)
{
    if (!HasArea(area)) throw std::out_of_range(std::string("no area '") + area + "' to resize");
    // Growing adds zeros and keeps the old values; shrinking drops the tail. Contacts follow to
    // the same length, which SaveContacts relies on.
    WordsOf(area).resize(words, 0);
    if (ContactIndex(area) != kNoArea) ContactsOf(area).resize(words, false);
    // Comes after the resize because Fits looks at the new size. A generator left beyond the end
    // would make its next write throw.
    std::erase_if(generators_, [this](const Running &running) { return !Fits(running.generator); });
}

bool Memory::Fits(const Generator &generator) const
{
    // The 64-bit count makes the sum below 64-bit too, so index 0xFFFFFFFF does not wrap to 0.
    // With 2000 words, a sine at 1999 needs 2001 and does not fit.
    const std::uint64_t words = generator.kind == GeneratorKind::Sine ? 2 : 1;
    return generator.index + words <= Size(generator.area);
}

void Memory::AddGenerator(const Generator &generator)
{
    CheckGenerator(generator);
    if (!Fits(generator))
        Outside(generator.area, generator.index + (generator.kind == GeneratorKind::Sine ? 1 : 0),
                generator.contact ? "contact" : "word");
    // A new generator replaces the one at the same place and starts with fresh state, at the end
    // of the running order.
    std::erase_if(generators_, [&](const Running &running) { return running.generator.SamePlace(generator); });
    generators_.push_back({generator, {}});
}

std::vector<Generator> Memory::Generators() const
{
    std::vector<Generator> generators;
    for (const Running &running : generators_) generators.push_back(running.generator);
    return generators;
}

void Memory::RunGenerators(std::chrono::microseconds elapsed)
{
    // Generators run in the order they were added, each keeping its state between calls.
    // RunGenerator gets this memory while the loop walks generators_, so it must not add
    // generators or resize areas.
    for (Running &running : generators_) RunGenerator(running.generator, running.state, elapsed, *this);
}

std::vector<std::uint16_t> &Memory::WordsOf(char area)
{
    const std::size_t index = AreaIndex(area);
    if (index == kNoArea) Outside(area, 0, "area");
    return words_[index];
}

const std::vector<std::uint16_t> &Memory::WordsOf(char area) const
{
    // The cast is sound because the other overload only looks the vector up and changes nothing.
    return const_cast<Memory *>(this)->WordsOf(area);
}

std::vector<bool> &Memory::ContactsOf(char area)
{
    const std::size_t index = ContactIndex(area);
    if (index == kNoArea) throw std::out_of_range(std::string("area '") + area + "' has no contacts");
    return contacts_[index];
}

const std::vector<bool> &Memory::ContactsOf(char area) const { return const_cast<Memory *>(this)->ContactsOf(area); }

std::uint16_t Memory::Word(char area, std::uint32_t index) const
{
    const auto &words = WordsOf(area);
    if (index >= words.size()) Outside(area, index, "word");
    return words[index];
}

void Memory::SetWord(char area, std::uint32_t index, std::uint16_t value)
{
    auto &words = WordsOf(area);
    if (index >= words.size()) Outside(area, index, "word");
    words[index] = value;
}

bool Memory::Bit(char area, std::uint32_t word, unsigned bit) const
{
    if (!IsBitArea(area)) throw std::out_of_range(std::string("area '") + area + "' has no bits");
    if (bit > 15) throw std::out_of_range("bit " + std::to_string(bit) + " is not within a word");
    // The shift binds tighter than '&': bit 5 of 0x0024 is 0x0024 >> 5 = 1, and 1 & 1 = 1.
    return (Word(area, word) >> bit & 1) != 0;
}

void Memory::SetBit(char area, std::uint32_t word, unsigned bit, bool value)
{
    Bit(area, word, bit);  // checks the area, the word and the bit
    const auto mask = static_cast<std::uint16_t>(1u << bit);
    const std::uint16_t old = Word(area, word);
    // The other 15 bits stay as they were: clearing bit 5 of 0x0024 leaves 0x0004.
    SetWord(area, word, static_cast<std::uint16_t>(value ? old | mask : old & ~mask));
}

bool Memory::Contact(char area, std::uint32_t number) const
{
    const auto &contacts = ContactsOf(area);
    if (number >= contacts.size()) Outside(area, number, "contact");
    return contacts[number];
}

void Memory::SetContact(char area, std::uint32_t number, bool value)
{
    auto &contacts = ContactsOf(area);
    if (number >= contacts.size()) Outside(area, number, "contact");
    contacts[number] = value;
}

}  // namespace cnetsim
