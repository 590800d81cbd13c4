// Typed values on arbitrary input: the text a user types for a value, the
// words a PLC holds, and the numbers the C API and Python hand over.
//
// The first byte picks the type, the second the word order, byte swap and
// what the rest is:
//   text    a value typed for the type: refused (InvalidRequestError only),
//           or encoded to words that hold exactly the value typed, never a
//           wrapped one; its words decode, print and parse back to the same
//           words
//   words   words from the PLC: they decode and print, and a value that
//           prints as a number or text parses back to the same words
//   double, int64, uint64   a number: taken exactly when the type holds it
//           (an integer type only a whole one in its range; f32 what rounds
//           to a finite float), its words decoding to that number; refused
//           otherwise
// Anything else thrown, or a value not held exactly, aborts.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/typed_value.h"

namespace {

using namespace cnethost;

[[noreturn]] void Fail(const std::string &what, const std::string &input)
{
    std::fprintf(stderr, "typed value: %s: '%s'\n", what.c_str(), input.c_str());
    std::abort();
}

constexpr ValueType kTypes[] = {ValueType::U16, ValueType::I16,   ValueType::Hex,   ValueType::I32,
                                ValueType::U32, ValueType::F32,   ValueType::I64,   ValueType::F64,
                                ValueType::Bcd16, ValueType::Bcd32, ValueType::Str};

// Each integer type's values, written out here rather than asked of the
// code under test.
struct Range {
    __int128 low;
    __int128 high;
};

std::optional<Range> RangeOfType(ValueType type)
{
    switch (type) {
    case ValueType::U16:
    case ValueType::Hex: return Range{0, 65535};
    case ValueType::I16: return Range{-32768, 32767};
    case ValueType::I32: return Range{INT32_MIN, INT32_MAX};
    case ValueType::U32: return Range{0, UINT32_MAX};
    case ValueType::I64: return Range{INT64_MIN, INT64_MAX};
    case ValueType::Bcd16: return Range{0, 9999};
    case ValueType::Bcd32: return Range{0, 99999999};
    default: return std::nullopt;
    }
}

bool InRange(ValueType type, __int128 value)
{
    const std::optional<Range> range = RangeOfType(type);
    return range && value >= range->low && value <= range->high;
}

std::string Describe(const ValueFormat &format, const std::string &input)
{
    return std::string(ValueTypeName(format.type)) + (format.order == WordOrder::HighFirst ? " high-first" : "") +
           (format.byteSwap ? " swapped" : "") + " " + input;
}

// The value of a decimal text "[+-]digits", exactly.
std::optional<__int128> DecimalValue(const std::string &text)
{
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    while (at + 1 < text.size() && text[at] == '0') ++at;
    if (text.size() - at > 30) return std::nullopt;
    __int128 value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    return negative ? -value : value;
}

// A plain decimal ("-1.5e3", ".5", "1."), read by the C library, that the
// float type holds without overflow or underflow.
bool FitsFloatType(ValueType type, const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    const size_t digitsAt = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digitsAt >= text.size() || (text[digitsAt] < '0' && text[digitsAt] != '.') || text[digitsAt] > '9') return false;
    char *end = nullptr;
    errno = 0;
    if (type == ValueType::F32) {
        const float f = std::strtof(text.c_str(), &end);
        return errno == 0 && std::isfinite(f) && *end == '\0';
    }
    const double d = std::strtod(text.c_str(), &end);
    return errno == 0 && std::isfinite(d) && *end == '\0';
}

// The bits the words hold in the format's order and swap, low word first.
uint64_t RawBits(const ValueFormat &format, const std::vector<uint16_t> &words)
{
    uint64_t raw = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        uint16_t word = words[i];
        if (format.byteSwap) word = static_cast<uint16_t>((word << 8) | (word >> 8));
        const size_t significance = format.order == WordOrder::LowFirst ? i : words.size() - 1 - i;
        raw |= uint64_t{word} << (16 * significance);
    }
    return raw;
}

int64_t IntegerOf(const TypedValue &value)
{
    if (const auto *i = std::get_if<int64_t>(&value)) return *i;
    if (const auto *u = std::get_if<uint64_t>(&value)) return static_cast<int64_t>(*u);
    return 0;
}

bool IsFloat(ValueType type) { return type == ValueType::F32 || type == ValueType::F64; }

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether a decoded value has a printed form that parses back to its
// words: not NaN or an infinity, not a nibble above 9, text of printable
// characters that fills its words (trailing NULs are dropped when read).
bool PrintsBack(const TypedValue &value, size_t words)
{
    if (const auto *d = std::get_if<double>(&value)) return std::isfinite(*d);
    if (std::holds_alternative<InvalidBcd>(value)) return false;
    if (const auto *text = std::get_if<std::string>(&value)) {
        if (text->empty() || (text->size() + 1) / 2 != words) return false;
        for (const char c : *text) {
            if (c < 0x20 || c > 0x7E) return false;
        }
    }
    return true;
}

// Decode, print, parse, encode: the words again.
void CheckRoundTrip(const ValueFormat &format, const std::vector<uint16_t> &words, const std::string &input)
{
    const TypedValue decoded = DecodeValue(format, words);
    const std::string printed = FormatValue(format, decoded);
    if (!PrintsBack(decoded, words.size())) return;
    std::vector<uint16_t> again;
    try {
        again = EncodeValue(format, ParseValue(format.type, printed));
    } catch (const InvalidRequestError &e) {
        Fail("prints as '" + printed + "', which is refused: " + e.what(), Describe(format, input));
    }
    if (again != words) Fail("prints as '" + printed + "', which parses to other words", Describe(format, input));
}

void CheckText(const ValueFormat &format, const std::string &text)
{
    const ValueType type = format.type;
    TypedValue parsed;
    try {
        parsed = ParseValue(type, text);
    } catch (const InvalidRequestError &) {
        // Refused is fine, unless the text is plainly a number the type holds.
        // (BCD takes no sign.)
        const std::optional<__int128> exact = DecimalValue(text);
        const bool signedBcd = (type == ValueType::Bcd16 || type == ValueType::Bcd32) && !text.empty() &&
                               (text[0] == '-' || text[0] == '+');
        if (exact && InRange(type, *exact) && !signedBcd) Fail("a number in range refused", Describe(format, text));
        if (IsFloat(type) && FitsFloatType(type, text)) Fail("a decimal the type holds refused", Describe(format, text));
        return;
    }
    std::vector<uint16_t> words;
    try {
        words = EncodeValue(format, parsed);
    } catch (const InvalidRequestError &e) {
        Fail(std::string("parsed but not encoded: ") + e.what(), Describe(format, text));
    }
    const size_t expected = type == ValueType::Str ? (text.size() + 1) / 2 : static_cast<size_t>(WordsPerValue(type));
    if (words.size() != expected) Fail("encoded to the wrong number of words", Describe(format, text));
    const TypedValue decoded = DecodeValue(format, words);
    if (RangeOfType(type)) {
        const __int128 held = IntegerOf(decoded);
        if (const std::optional<__int128> exact = DecimalValue(text)) {
            if (!InRange(type, *exact)) Fail("a number out of range taken", Describe(format, text));
            if (held != *exact) Fail("the words hold another number than typed", Describe(format, text));
        } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            const unsigned long long bits = std::strtoull(text.c_str() + 2, nullptr, 16);
            if (type != ValueType::Bcd16 && type != ValueType::Bcd32 && RawBits(format, words) != bits) {
                Fail("the words hold other bits than typed", Describe(format, text));
            }
        } else {
            Fail("an integer type took text that is no whole number", Describe(format, text));
        }
    } else if (IsFloat(type)) {
        const double held = std::get<double>(decoded);
        if (type == ValueType::F64 && !SameDouble(held, std::strtod(text.c_str(), nullptr))) {
            Fail("the words hold another double than typed", Describe(format, text));
        }
        if (type == ValueType::F32 && !SameFloat(static_cast<float>(held), std::strtof(text.c_str(), nullptr))) {
            Fail("the words hold another float than the nearest to the text", Describe(format, text));
        }
    } else if (std::get<std::string>(decoded) != text) {
        Fail("the words hold other text", Describe(format, text));
    }
    CheckRoundTrip(format, words, text);
}

void CheckWords(const ValueFormat &format, const uint8_t *data, size_t size)
{
    const size_t count = format.type == ValueType::Str ? std::min<size_t>(size / 2, 8)
                                                       : static_cast<size_t>(WordsPerValue(format.type));
    if (count == 0 || size < 2 * count) return;
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    CheckRoundTrip(format, words, "words");
}

// What EncodeValue must do with a number: nothing (refuse), or hold it.
template <typename Number>
void CheckNumber(const ValueFormat &format, Number number, bool takeable, const std::string &shown)
{
    const ValueType type = format.type;
    std::vector<uint16_t> words;
    try {
        words = EncodeValue(format, TypedValue(number));
    } catch (const InvalidRequestError &) {
        if (takeable) Fail("a number the type holds refused", Describe(format, shown));
        return;
    }
    if (!takeable) Fail("a number the type does not hold taken", Describe(format, shown));
    const TypedValue decoded = DecodeValue(format, words);
    if (RangeOfType(type)) {
        if (static_cast<__int128>(IntegerOf(decoded)) != static_cast<__int128>(number)) {
            Fail("the words hold another number", Describe(format, shown));
        }
    } else if (type == ValueType::F64) {
        if (!SameDouble(std::get<double>(decoded), static_cast<double>(number)) && !std::isnan(static_cast<double>(number))) {
            Fail("the words hold another double", Describe(format, shown));
        }
    } else if (type == ValueType::F32) {
        // Every number reaches a float through a double, as the C API's does.
        const float expected = static_cast<float>(static_cast<double>(number));
        if (!SameFloat(static_cast<float>(std::get<double>(decoded)), expected) && !std::isnan(expected)) {
            Fail("the words hold another float", Describe(format, shown));
        }
    }
}

bool DoubleTakeable(ValueType type, double d)
{
    if (type == ValueType::Str) return false;
    if (type == ValueType::F64) return true;
    if (type == ValueType::F32) return !std::isfinite(d) || std::fabs(d) < 0x1.ffffffp127;
    if (!std::isfinite(d) || std::trunc(d) != d || d < -0x1p63 || d >= 0x1p63) return false;
    return InRange(type, static_cast<__int128>(d));
}

void CheckNumbers(const ValueFormat &format, const uint8_t *data, size_t size, int kind)
{
    if (size < 8) return;
    uint64_t bits = 0;
    std::memcpy(&bits, data, sizeof bits);
    const ValueType type = format.type;
    char shown[64];
    if (kind == 0) {
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        std::snprintf(shown, sizeof shown, "%.17g", d);
        CheckNumber(format, d, DoubleTakeable(type, d), shown);
    } else if (kind == 1) {
        const auto i = static_cast<int64_t>(bits);
        std::snprintf(shown, sizeof shown, "%lld", static_cast<long long>(i));
        CheckNumber(format, i, type != ValueType::Str && (IsFloat(type) || InRange(type, i)), shown);
    } else {
        std::snprintf(shown, sizeof shown, "%llu", static_cast<unsigned long long>(bits));
        CheckNumber(format, bits, type != ValueType::Str && (IsFloat(type) || InRange(type, bits)), shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 130) return 0;
    const ValueFormat format{kTypes[data[0] % std::size(kTypes)], (data[1] & 1) ? WordOrder::HighFirst : WordOrder::LowFirst,
                             (data[1] & 2) != 0};
    const int mode = (data[1] >> 2) % 5;
    const uint8_t *rest = data + 2;
    const size_t length = size - 2;
    try {
        if (mode == 0) {
            CheckText(format, std::string(reinterpret_cast<const char *>(rest), length));
        } else if (mode == 1) {
            CheckWords(format, rest, length);
        } else {
            CheckNumbers(format, rest, length, mode - 2);
        }
    } catch (const std::exception &e) {
        Fail(std::string("threw ") + e.what(), Describe(format, "input"));
    }
    return 0;
}
