// The memory file: a small line-based text that a test or a user writes by
// hand to set up a scenario, and that the simulator writes back on exit.
//
//   # comment
//   size D 2000              area D holds words 0 to 1999 (0: the PLC lacks D)
//   D100 = 0x1234 0x5678 42  words D100, D101, D102 (0x hexadecimal, else decimal)
//   M2.5 = 1                 bit 5 of word M2 (0 to 15, or one hexadecimal digit)
//   T5 = 300                 current value of timer 5
//   contact T5 = 1 0 1       contacts of timers 5, 6 and 7
//   end                      nothing follows
//
// A file the simulator saved starts with kSavedHeader and ends with "end":
// one without its end was cut short (a full disk, a crash) and is refused
// rather than loaded with data missing. Hand-written files need neither.

#include <cctype>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "numbers/number_text.h"
#include "sim/plc_memory.h"

namespace cnetsim {
namespace {

constexpr const char *kSavedHeader = "# cnet-sim memory, saved whole: the last line is 'end'";
constexpr std::size_t kWordsPerLine = 8;
constexpr std::size_t kContactsPerLine = 16;
constexpr std::uint64_t kMaxAreaWords = 10'000'000;  // far beyond any CPU; keeps a bad file from eating memory

// Carries a message that does not yet say where the problem is. MemoryFileLoader::Line adds the
// line number and ParseGenerator adds the generator text. It does not derive from std::exception,
// so a new caller of these helpers must catch it by name.
struct BadLine {
    std::string message;
};
[[noreturn]] void Bad(std::string message) { throw BadLine{std::move(message)}; }

// Splits on white space after cutting everything from the first '#'. Each '=' is padded with
// spaces first, so "D100=5" and "D100 = 5" both give "D100", "=", "5". A trailing '\r' counts as
// white space and disappears, so CRLF files read alike.
std::vector<std::string> Tokens(std::string line)
{
    line = line.substr(0, line.find('#'));
    std::string spaced;
    for (char c : line) spaced += c == '=' ? std::string(" = ") : std::string(1, c);
    std::istringstream in(spaced);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    return tokens;
}

std::optional<unsigned> HexDigitValue(char c)
{
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= '0' && lower <= '9') return static_cast<unsigned>(lower - '0');
    if (lower >= 'a' && lower <= 'f') return static_cast<unsigned>(lower - 'a' + 10);
    return std::nullopt;
}

// Decimal (leading zeros allowed), or hexadecimal after "0x"; at most `max`.
std::uint64_t Number(const std::string &text, std::uint64_t max, const char *what)
{
    // Text that does not parse and a value above max end in the same message, so `what` should
    // name the range where that helps, as "bit (0 to 15)" does.
    const std::optional<std::uint64_t> value =
        cnetnum::ParseUnsignedWhole(text, cnetnum::WholeGrammar{.sign = false, .hex = true, .leadingZeros = true});
    if (!value || *value > max) Bad("'" + text + "' is not a " + what);
    return *value;
}

char Area(const std::string &text)
{
    // Lower case is accepted: "d100" means D100. Empty text becomes '?', which is refused like any
    // other unknown letter.
    const char area = static_cast<char>(std::toupper(static_cast<unsigned char>(text.empty() ? '?' : text[0])));
    if (!Memory::HasArea(area)) Bad("'" + text + "' names no area (P M K L F D S T C)");
    return area;
}

struct Place {
    char area;
    std::uint32_t index;
    std::optional<unsigned> bit;
};

// "D100", "M2.5", "M2.F"
Place ParsePlace(const std::string &text)
{
    // Area runs first and refuses empty text, so the substr(1, ...) below starts within the
    // string. In "M2.5" the dot is at 2, so the number is the single character "2".
    Place place{Area(text), 0, std::nullopt};
    const std::size_t dot = text.find('.');
    const std::string number = text.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    if (number.empty()) Bad("'" + text + "' is not a place such as D100 or M2.5");
    // The limit makes the cast to 32 bits lossless. Whether the area really holds that word is
    // left to Check.
    place.index = static_cast<std::uint32_t>(Number(number, 0xFFFFFFFF, "word number"));
    if (dot == std::string::npos) return place;
    const std::string bit = text.substr(dot + 1);
    // A single character is read as a hexadecimal digit and anything longer as a number: "M2.F" is
    // bit 15, and "M2.10" is bit ten, not sixteen.
    const std::optional<unsigned> hexDigit = bit.size() == 1 ? HexDigitValue(bit[0]) : std::nullopt;
    place.bit = hexDigit ? *hexDigit : static_cast<unsigned>(Number(bit, 15, "bit (0 to 15)"));
    return place;
}

// Memory makes the same check but throws std::out_of_range, which MemoryFileLoader::Line does not
// catch. Checking here first gives the user a message with its line number.
void Check(const Memory &memory, char area, std::uint64_t index, const char *what)
{
    if (index >= memory.Size(area))
        Bad(std::string(what) + " " + area + std::to_string(index) + " is beyond the area's " +
            std::to_string(memory.Size(area)) + " words");
}

// Tells "D200 = counter ..." from "D200 = 0x10": a generator kind begins with a letter, a number
// with a digit.
bool NamesGenerator(const std::string &token) { return !token.empty() && std::isalpha(static_cast<unsigned char>(token[0])); }

// "D200 = counter ...", "contact T5 = toggle ..."
Generator GeneratorFrom(const std::vector<std::string> &tokens, std::size_t first)
{
    // The callers have made sure that a place, "=" and a kind stand at `first` and after it, so
    // the iterator arithmetic below stays within the tokens. `first` is 1 just when the word
    // "contact" leads the line.
    const Place place = ParsePlace(tokens[first]);
    Generator generator;
    generator.area = place.area;
    generator.index = place.index;
    generator.bit = place.bit;
    generator.contact = first == 1;
    try {
        // Passes on everything from the kind onwards: "D200 = counter every 1s" hands over
        // "counter", "every", "1s".
        ParseGeneratorSettings({tokens.begin() + static_cast<std::ptrdiff_t>(first) + 2, tokens.end()}, generator);
    } catch (const std::invalid_argument &problem) {
        Bad(problem.what());
    }
    return generator;
}

void ApplyValues(Memory &memory, const std::vector<std::string> &tokens, std::size_t first)
{
    if (tokens.size() < first + 3 || tokens[first + 1] != "=") Bad("expected 'PLACE = VALUE ...'");
    if (NamesGenerator(tokens[first + 2])) {
        const Generator generator = GeneratorFrom(tokens, first);
        // A sine generator takes two words, so its second one must fit too: with 2000 words in D,
        // a sine at D1999 is refused because of D2000.
        Check(memory, generator.area, generator.index + (generator.kind == GeneratorKind::Sine ? 1 : 0),
              generator.contact ? "contact" : "word");
        return memory.AddGenerator(generator);
    }
    const Place place = ParsePlace(tokens[first]);
    // Leaves out the place and "=", and "contact" if present: "contact T5 = 1 0 1" has 6 tokens,
    // so 6 - 1 - 2 = 3 values.
    const std::size_t count = tokens.size() - first - 2;
    const bool contact = first == 1;
    if (contact && (place.area != 'T' && place.area != 'C')) Bad("only T and C have contacts");
    if (place.bit && (contact || place.area == 'D' || place.area == 'S' || place.area == 'T' || place.area == 'C'))
        Bad("only P M K L F have bits within words");
    if (place.bit && count != 1) Bad("a bit takes one value");
    // Each value is checked just before it is stored, so a line can fail halfway. With 2000 words,
    // "D1998 = 1 2 3" sets D1998 and D1999 and then fails at D2000. A caller that needs all or
    // nothing loads into a copy, as LoadMemoryFile does.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string &text = tokens[first + 2 + i];
        const std::uint64_t index = place.index + i;
        Check(memory, place.area, index, contact ? "contact" : "word");
        const auto at = static_cast<std::uint32_t>(index);
        if (contact) {
            memory.SetContact(place.area, at, Number(text, 1, "contact value (0 or 1)") != 0);
        } else if (place.bit) {
            memory.SetBit(place.area, at, *place.bit, Number(text, 1, "bit value (0 or 1)") != 0);
        } else {
            memory.SetWord(place.area, at, static_cast<std::uint16_t>(Number(text, 0xFFFF, "word value")));
        }
    }
}

// Lines take effect in the order they are read, so a "size" line has to come before the values
// that need the larger area.
void ApplyLine(Memory &memory, const std::vector<std::string> &tokens)
{
    if (tokens.empty()) return;
    if (tokens[0] == "size") {
        if (tokens.size() != 3) Bad("expected 'size AREA WORDS'");
        memory.Resize(Area(tokens[1]), static_cast<std::uint32_t>(Number(tokens[2], kMaxAreaWords, "number of words (at most 10000000)")));
    } else {
        ApplyValues(memory, tokens, tokens[0] == "contact" ? 1 : 0);
    }
}

std::string HexWord(std::uint16_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x0000";
    // Fills the digits from the right, at positions 5 down to 2: 0x12AB writes 'B', 'A', '2', '1'.
    for (int i = 5; i >= 2; --i, value = static_cast<std::uint16_t>(value >> 4)) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// Writes runs of nonzero words and leaves zeros out, which relies on the reader starting from
// zeroed words. If D10 to D13 hold 5, 6, 0, 7, the lines are "D10 = 0x0005 0x0006" and "D13 =
// 0x0007".
void SaveWords(const Memory &memory, char area, std::ostream &out)
{
    const std::uint32_t size = memory.Size(area);
    for (std::uint32_t i = 0; i < size;) {
        if (memory.Word(area, i) == 0) {
            ++i;
            continue;
        }
        out << area << i << " =";
        // Moves `i` along with `n`, which is why the outer loop has no step of its own. The size
        // test must come before Word, which throws past the end.
        for (std::size_t n = 0; n < kWordsPerLine && i < size && memory.Word(area, i) != 0; ++n, ++i)
            out << ' ' << HexWord(memory.Word(area, i));
        out << '\n';
    }
}

void SaveContacts(const Memory &memory, char area, std::ostream &out)
{
    // The word count also bounds the contacts, because Memory keeps both at the same length for T
    // and C.
    const std::uint32_t size = memory.Size(area);
    for (std::uint32_t i = 0; i < size;) {
        if (!memory.Contact(area, i)) {
            ++i;
            continue;
        }
        out << "contact " << area << i << " =";
        for (std::size_t n = 0; n < kContactsPerLine && i < size && memory.Contact(area, i); ++n, ++i) out << " 1";
        out << '\n';
    }
}

}  // namespace

// Takes the same syntax as a generator line in a file but refuses plain values such as "D200 = 5".
// No memory is at hand here, so whether the place exists is settled later, in
// Memory::AddGenerator.
Generator ParseGenerator(std::string_view line)
{
    const std::vector<std::string> tokens = Tokens(std::string(line));
    const std::size_t first = !tokens.empty() && tokens[0] == "contact" ? 1 : 0;
    try {
        if (tokens.size() < first + 3 || tokens[first + 1] != "=" || !NamesGenerator(tokens[first + 2]))
            Bad("expected 'PLACE = KIND ...', e.g. 'D200 = counter every 1s'");
        return GeneratorFrom(tokens, first);
    } catch (const BadLine &bad) {
        throw std::invalid_argument("generator '" + std::string(line) + "': " + bad.message);
    }
}

MemoryFileLoader::MemoryFileLoader(Memory &memory) : memory_(memory) {}

void MemoryFileLoader::Line(std::string_view line)
{
    ++number_;
    // The header counts on the first line alone. The "\r" form recognises a saved file whose line
    // ends became CRLF.
    if (number_ == 1) saved_ = line == kSavedHeader || line == std::string(kSavedHeader) + "\r";
    try {
        const std::vector<std::string> tokens = Tokens(std::string(line));
        // This test precedes the one for `ended_`, so blank lines and comments may still follow
        // "end".
        if (tokens.empty()) return;
        if (ended_) Bad("nothing may follow 'end'");
        if (tokens.size() == 1 && tokens[0] == "end") {
            ended_ = true;
            return;
        }
        ApplyLine(memory_, tokens);
    } catch (const BadLine &bad) {
        throw std::runtime_error("line " + std::to_string(number_) + ": " + bad.message);
    }
}

// Called while the long line is still being gathered, before Line has counted it, hence number_ +
// 1.
void MemoryFileLoader::TooLong() const
{
    throw std::runtime_error("line " + std::to_string(number_ + 1) + ": longer than " +
                             std::to_string(kMaxMemoryFileLine) + " bytes");
}

// Must be called once the input is used up, since nothing else notices a missing "end".
void MemoryFileLoader::Finish() const
{
    if (saved_ && !ended_)
        throw std::runtime_error("cut short: the simulator saved this file, and its last line 'end' is missing");
}

void Memory::Load(std::istream &in)
{
    MemoryFileLoader loader(*this);
    std::string line;
    std::uint64_t total = 0;
    // Reads single characters from the stream buffer, so both limits apply before the text is
    // stored, even if no newline ever comes. A stream without a buffer reads as empty.
    for (std::streambuf *buffer = in.rdbuf(); buffer;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) break;
        if (++total > kMaxMemoryFileBytes)
            throw std::runtime_error("longer than " + std::to_string(kMaxMemoryFileBytes) + " bytes");
        // Testing for the newline first lets a line of exactly kMaxMemoryFileLine bytes through.
        if (c == '\n') {
            loader.Line(line);
            line.clear();
        } else if (line.size() == kMaxMemoryFileLine) {
            loader.TooLong();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line without a newline still counts.
    if (!line.empty()) loader.Line(line);
    loader.Finish();
}

// The sizes go first because, on loading, a word or generator beyond the area's current size is
// refused. "end" goes last, so its presence shows that everything before it was written.
void Memory::Save(std::ostream &out) const
{
    out << kSavedHeader << '\n';
    for (char area : kAreas) out << "size " << area << ' ' << Size(area) << '\n';
    for (char area : kAreas) SaveWords(*this, area, out);
    for (char area : {'T', 'C'}) SaveContacts(*this, area, out);
    for (const Generator &generator : Generators()) out << DescribeGenerator(generator) << '\n';
    out << "end\n";
}

}  // namespace cnetsim
