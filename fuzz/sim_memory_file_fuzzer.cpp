// The simulator's memory-file loader on arbitrary text. Load may refuse a
// file only with std::runtime_error; a file it accepts must save, and the
// saved text must load back into the same memory (every area's size and
// word, every contact, every generator) and save to the same text. Each
// generator line must also read back from its own printed form.
//
// Input: the file's text. Files that size an area beyond 4096 words are
// skipped, so that each input stays cheap.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "sim/plc_memory.h"

namespace {

using cnetsim::Memory;

[[noreturn]] void Fail(const std::string &what, const std::string &text)
{
    std::fprintf(stderr, "memory file: %s\n--- file ---\n%s\n---\n", what.c_str(), text.c_str());
    std::abort();
}

bool SizesLarge(const std::string &text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string keyword, area, words_;
        if (words >> keyword >> area >> words_ && keyword == "size" && words_.size() > 4) return true;
    }
    return false;
}

std::string Saved(const Memory &memory)
{
    std::ostringstream out;
    memory.Save(out);
    return out.str();
}

void ExpectSame(const Memory &a, const Memory &b, const std::string &text)
{
    for (char area : Memory::kAreas) {
        if (a.Size(area) != b.Size(area)) Fail(std::string("size of ") + area + " changed on reload", text);
        for (std::uint32_t i = 0; i < a.Size(area); ++i) {
            if (a.Word(area, i) != b.Word(area, i)) Fail(std::string("a word of ") + area + " changed on reload", text);
            if ((area == 'T' || area == 'C') && a.Contact(area, i) != b.Contact(area, i))
                Fail(std::string("a contact of ") + area + " changed on reload", text);
        }
    }
    if (a.Generators() != b.Generators()) Fail("the generators changed on reload", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (SizesLarge(text)) return 0;
    Memory memory(64);
    try {
        std::istringstream in(text);
        memory.Load(in);
    } catch (const std::runtime_error &) {
        return 0;  // refused, with a message
    } catch (const std::exception &e) {
        Fail(std::string("Load threw other than std::runtime_error: ") + e.what(), text);
    }
    const std::string saved = Saved(memory);
    Memory reloaded(7);
    try {
        std::istringstream in(saved);
        reloaded.Load(in);
    } catch (const std::exception &e) {
        Fail(std::string("the saved file does not load: ") + e.what(), saved);
    }
    ExpectSame(memory, reloaded, saved);
    if (Saved(reloaded) != saved) Fail("the reloaded memory saves differently", saved);
    for (const cnetsim::Generator &generator : memory.Generators()) {
        const std::string line = cnetsim::DescribeGenerator(generator);
        try {
            if (!(cnetsim::ParseGenerator(line) == generator)) Fail("a generator reads back differently: " + line, text);
        } catch (const std::invalid_argument &e) {
            Fail("a generator's own line is refused: " + line + ": " + e.what(), text);
        }
    }
    return 0;
}
