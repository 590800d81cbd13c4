/*
 * Converts between user text, typed values and the 16-bit words that hold them. ParseValue and
 * EncodeValue lead from text to words, DecodeValue and FormatValue back again. The table kTypes
 * gives every type its name, width and limits, and the integer checks take their ranges from it.
 * Numbers pass through a 64-bit raw pattern, which Split and Assemble cut and join by word order
 * and byte swap; text goes straight to bytes. Input that does not fit throws InvalidRequestError,
 * while words with a bad BCD digit decode to InvalidBcd instead.
 */
#include "host/typed_value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "host/errors.h"
#include "numbers/number_text.h"

namespace cnethost {
namespace {

constexpr double kFloatLargest = 3.4028234663852886e38;
constexpr double kDoubleLargest = std::numeric_limits<double>::max();
// Fills the limits of the float and text rows, which have no integer range. Its low of 0 also
// makes IsSigned false for them.
constexpr IntegerLimits kNone{0, 0};

// Traits indexes this table by enumerator, so the rows must follow the order of ValueType.
constexpr std::array<TypeTraits, kValueTypeCount> kTypes{{
    {ValueType::U16, "u16", 1, true, {0, 0xFFFF}, 0},
    {ValueType::I16, "i16", 1, true, {-32768, 32767}, 0},
    {ValueType::Hex, "hex", 1, true, {0, 0xFFFF}, 0},
    {ValueType::I32, "i32", 2, true, {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}, 0},
    {ValueType::U32, "u32", 2, true, {0, std::numeric_limits<uint32_t>::max()}, 0},
    {ValueType::F32, "f32", 2, false, kNone, kFloatLargest},
    {ValueType::I64, "i64", 4, true, {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}, 0},
    {ValueType::F64, "f64", 4, false, kNone, kDoubleLargest},
    {ValueType::Bcd16, "bcd16", 1, true, {0, 9999}, 0},
    {ValueType::Bcd32, "bcd32", 2, true, {0, 99999999}, 0},
    {ValueType::Str, "str", 1, false, kNone, 0},
}};

// Catches a missing row too: the array would then end in a zeroed row, whose type reads as U16 and
// not as its index.
constexpr bool RowsInOrder()
{
    for (size_t i = 0; i < kTypes.size(); ++i) {
        if (static_cast<size_t>(kTypes[i].type) != i) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "a type's row is at its enumerator's place");

struct IntegerRange {
    int64_t low;
    int64_t high;
    int bits;  // a hexadecimal text gives the raw bits of this many
};

IntegerRange RangeOf(ValueType type)
{
    // Only meaningful for integer types: the float and text rows would give a range of 0 to 0.
    const TypeTraits &traits = Traits(type);
    return {traits.limits.low, traits.limits.high, 16 * traits.words};
}

std::string RangeText(ValueType type)
{
    const IntegerRange range = RangeOf(type);
    return std::to_string(range.low) + " to " + std::to_string(range.high);
}

// Text from outside in a message, as cnet shows text: printable ASCII as it
// is, a backslash doubled, every other byte as \xNN; only the first 32
// bytes of a long one.
std::string Quoted(std::string_view text)
{
    // Counts input bytes, not output: 32 escaped bytes still make 128 characters.
    constexpr size_t kShown = 32;
    std::string quoted = "'";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            quoted += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            quoted += static_cast<char>(byte);
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            quoted += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
        }
    }
    return quoted + (text.size() > kShown ? "...'" : "'");
}

// "value '70000' does not fit i16 (-32768 to 32767)"
[[noreturn]] void Refuse(std::string_view text, ValueType type, std::string_view why, std::string_view detail = {})
{
    throw InvalidRequestError("value " + Quoted(text) + " " + std::string(why) + " " +
                              std::string(ValueTypeName(type)) + (detail.empty() ? "" : " ") + std::string(detail));
}

// Like Refuse it does not return, which is why callers can use an optional right after testing it.
[[noreturn]] void RefuseRange(std::string_view text, ValueType type)
{
    Refuse(text, type, "does not fit", "(" + RangeText(type) + ")");
}

// "0x" with no digit after it is not hexadecimal text, and neither is a text with a sign before
// the prefix; both go on to the decimal path.
bool IsHexText(std::string_view text) { return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

// "123", "-123", "+123": the decimal whole-number grammar, whatever the size.
bool IsDecimalDigits(std::string_view text)
{
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Hexadecimal gives the raw bits, so 0xFFFF is a valid i16 (-1).
int64_t SignExtend(uint64_t raw, int bits, bool isSigned)
{
    if (!isSigned || bits == 64) return static_cast<int64_t>(raw);
    // Flipping the sign bit and subtracting it again carries it into the upper bits. For 16 bits,
    // 0xFFFF becomes 0x7FFF - 0x8000 = -1, and 0x7FFF becomes 0xFFFF - 0x8000 = 32767. Raw must
    // have no bits above the given width. At 64 bits the plain cast already gives the signed
    // value.
    const uint64_t signBit = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((raw ^ signBit) - signBit);
}

bool IsSigned(ValueType type) { return Traits(type).limits.low < 0; }

bool IsBcd(ValueType type) { return type == ValueType::Bcd16 || type == ValueType::Bcd32; }

// Chooses among BCD digits, a hexadecimal bit pattern and a decimal number. The result holds an
// int64_t on every path, which IntegerOf relies on when it unpacks it.
TypedValue ParseIntegerText(ValueType type, std::string_view text)
{
    const IntegerRange range = RangeOf(type);
    if (IsBcd(type)) {
        // BCD is decimal digits by nature: neither a sign nor hexadecimal.
        const std::optional<uint64_t> digits = cnetnum::ParseUnsignedWhole(text, {.sign = false, .hex = false});
        if (!digits) Refuse(text, type, "is not a decimal number for");
        if (*digits > static_cast<uint64_t>(range.high)) RefuseRange(text, type);
        return static_cast<int64_t>(*digits);
    }
    if (IsHexText(text)) {
        const std::optional<uint64_t> raw = cnetnum::ParseUnsignedWhole(text);
        // A shift by 64 is undefined, so the 64-bit limit is written out. For i16 the limit is
        // 0xFFFF: that text gives -1, and 0x10000 has too many bits.
        const uint64_t limit = range.bits == 64 ? ~uint64_t{0} : (uint64_t{1} << range.bits) - 1;
        if (!raw) Refuse(text, type, "is not a number for");
        if (*raw > limit) Refuse(text, type, "has more bits than");
        return SignExtend(*raw, range.bits, IsSigned(type));
    }
    const std::optional<int64_t> value = cnetnum::ParseWhole(text);
    if (!value) {
        // Digits beyond 64 bits are still a whole number: one too large.
        if (IsDecimalDigits(text)) RefuseRange(text, type);
        // A number in another notation, such as one with a fraction, gets a message of its own, so
        // the user learns that the form is wrong and not the size.
        if (cnetnum::ParseDecimal(text)) Refuse(text, type, "is not written as whole-number digits for");
        Refuse(text, type, "is not a number for");
    }
    if (*value < range.low || *value > range.high) RefuseRange(text, type);
    return *value;
}

// A double rounds to a finite float below this magnitude: halfway between
// the largest float (2^128 - 2^104) and the next step up, which rounds to
// infinity (ties go to the even significand, and the largest float's is odd).
constexpr double kFloatOverflow = 0x1.ffffffp127;

// False for NaN and the infinities as well, so a caller that lets those through must test for them
// first, as FloatOf does.
bool RoundsToFiniteFloat(double value) { return std::fabs(value) < kFloatOverflow; }

// The float nearest to the decimal text itself: reading it as a double
// first and rounding that could land on a float halfway point and round
// the other way, so that a printed float would not read back to its bits.
std::optional<float> NearestFloat(std::string_view text, double asDouble)
{
    // from_chars accepts no leading plus, so the sign is taken off here and put back at the end.
    // The text must not be empty, since front() needs a character.
    const bool negative = text.front() == '-';
    if (negative || text.front() == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    // The same error covers both ends of the range, and the double tells them apart: 1e39 is
    // refused, 1e-50 becomes 0. The double still carries the sign, so the result needs no
    // negation.
    if (error == std::errc::result_out_of_range) {
        // Too small for a float rounds to zero (or a subnormal); too large
        // does not fit.
        if (std::fabs(asDouble) >= 1.0) return std::nullopt;
        return static_cast<float>(asDouble);
    }
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

TypedValue ParseFloatText(ValueType type, std::string_view text)
{
    const std::optional<double> value = cnetnum::ParseDecimal(text);
    if (!value) Refuse(text, type, "is not a number for");
    if (type != ValueType::F32) return *value;
    const std::optional<float> nearest = NearestFloat(text, *value);
    if (!nearest) Refuse(text, type, "does not fit", "(at most 3.4028235e+38)");
    // Widening a float to double is exact, so the cast back to float in EncodeValue gives the same
    // bits.
    return static_cast<double>(*nearest);
}

TypedValue ParseText(std::string_view text)
{
    if (text.empty()) throw InvalidRequestError("an empty text has no characters to write");
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E) throw InvalidRequestError("text " + Quoted(text) + " is not printable ASCII");
    }
    return std::string(text);
}

uint16_t SwapBytes(uint16_t word) { return static_cast<uint16_t>((word << 8) | (word >> 8)); }

// Swapping twice restores the word, so encoding and decoding share this one function.
uint16_t StoredWord(const ValueFormat &format, uint16_t word) { return format.byteSwap ? SwapBytes(word) : word; }

// Words in address order <-> the value's bits, low word first.
uint64_t Assemble(const ValueFormat &format, std::span<const uint16_t> words)
{
    uint64_t raw = 0;
    const size_t n = words.size();
    for (size_t i = 0; i < n; ++i) {
        // The words 0x5678 0x1234 give 0x12345678 with LowFirst and 0x56781234 with HighFirst.
        // Four words are the most that fit: a fifth would need a shift by 64.
        const size_t significance = format.order == WordOrder::LowFirst ? i : n - 1 - i;
        raw |= uint64_t{StoredWord(format, words[i])} << (16 * significance);
    }
    return raw;
}

// The inverse of Assemble for the same format. 0x12345678 with HighFirst gives 0x1234 0x5678, and
// with byte swap as well 0x3412 0x7856. Bits above the last word are dropped without an error, so
// range checks belong before this call.
std::vector<uint16_t> Split(const ValueFormat &format, uint64_t raw, int wordCount)
{
    std::vector<uint16_t> words(static_cast<size_t>(wordCount));
    for (int i = 0; i < wordCount; ++i) {
        const int significance = format.order == WordOrder::LowFirst ? i : wordCount - 1 - i;
        words[static_cast<size_t>(i)] = StoredWord(format, static_cast<uint16_t>(raw >> (16 * significance)));
    }
    return words;
}

uint64_t ToBcd(uint64_t value)
{
    uint64_t bcd = 0;
    // Takes the decimal digits from the lowest up, four bits each: 1234 puts 4 at bit 0, 3 at bit
    // 4, 2 at bit 8 and 1 at bit 12, which is 0x1234. Zero skips the loop and stays 0. The value
    // must not be negative, as its cast to unsigned would give a huge number.
    for (int shift = 0; value != 0; shift += 4, value /= 10) bcd |= (value % 10) << shift;
    return bcd;
}

TypedValue FromBcd(uint64_t raw, int digits)
{
    int64_t value = 0;
    // Reads from the highest digit down: 0x1234 builds 1, 12, 123, 1234. With 0x12A4 the third
    // digit is 10, so the whole raw pattern is returned as InvalidBcd for FormatValue to show.
    for (int i = digits - 1; i >= 0; --i) {
        const uint64_t nibble = (raw >> (4 * i)) & 0xF;
        if (nibble > 9) return InvalidBcd{static_cast<uint32_t>(raw)};
        value = value * 10 + static_cast<int64_t>(nibble);
    }
    return value;
}

int64_t CheckedInteger(ValueType type, int64_t whole)
{
    if (whole < RangeOf(type).low || whole > RangeOf(type).high) {
        throw InvalidRequestError(std::to_string(whole) + " does not fit " + std::string(ValueTypeName(type)) + " (" +
                                  RangeText(type) + ")");
    }
    return whole;
}

// The integer a value stands for, whichever alternative holds it.
int64_t IntegerOf(ValueType type, const TypedValue &value)
{
    // Text is parsed by the same rules as ParseValue, so "0xFFFF" for an i16 means -1 here too.
    if (const auto *text = std::get_if<std::string>(&value)) return std::get<int64_t>(ParseIntegerText(type, *text));
    if (const auto *u = std::get_if<uint64_t>(&value)) {
        // Compared while still unsigned: cast first, a value above 2^63 - 1 would turn negative.
        // There is no lower test, because no integer type has a low limit above 0.
        if (*u > static_cast<uint64_t>(RangeOf(type).high)) {
            throw InvalidRequestError(std::to_string(*u) + " does not fit " + std::string(ValueTypeName(type)) +
                                      " (" + RangeText(type) + ")");
        }
        return static_cast<int64_t>(*u);
    }
    if (const auto *d = std::get_if<double>(&value)) {
        // NaN and the infinities stop here, before any cast. 5.0 passes and 5.5 is refused.
        if (!std::isfinite(*d) || std::trunc(*d) != *d) {
            throw InvalidRequestError(std::string(ValueTypeName(type)) + " takes whole numbers, not " +
                                      FormatValue({ValueType::F64}, *d));
        }
        // Every whole double in [-2^63, 2^63) converts to int64 exactly;
        // outside it the conversion is undefined, so compare first.
        constexpr double kTwoTo63 = 0x1p63;
        if (*d < -kTwoTo63 || *d >= kTwoTo63) {
            throw InvalidRequestError(FormatValue({ValueType::F64}, *d) + " does not fit " +
                                      std::string(ValueTypeName(type)) + " (" + RangeText(type) + ")");
        }
        return CheckedInteger(type, static_cast<int64_t>(*d));
    }
    // Without this case the std::get below would throw std::bad_variant_access, not the
    // InvalidRequestError that callers expect.
    if (std::holds_alternative<InvalidBcd>(value)) {
        throw InvalidRequestError("an invalid BCD value cannot be written");
    }
    return CheckedInteger(type, std::get<int64_t>(value));
}

// Accepts every alternative except InvalidBcd, integers included, and gives a double even for f32;
// EncodeValue does the narrowing.
double FloatOf(ValueType type, const TypedValue &value)
{
    double d = 0;
    if (const auto *text = std::get_if<std::string>(&value)) {
        d = std::get<double>(ParseFloatText(type, *text));
    } else if (const auto *f = std::get_if<double>(&value)) {
        d = *f;
    } else if (const auto *i = std::get_if<int64_t>(&value)) {
        d = static_cast<double>(*i);
    } else if (const auto *u = std::get_if<uint64_t>(&value)) {
        d = static_cast<double>(*u);
    } else {
        throw InvalidRequestError("an invalid BCD value cannot be written");
    }
    // NaN and the infinities pass, as a float can hold them. A finite 1e39 is refused, since
    // narrowing would not keep it finite.
    if (type == ValueType::F32 && std::isfinite(d) && !RoundsToFiniteFloat(d)) {
        throw InvalidRequestError(FormatValue({ValueType::F64}, d) + " does not fit f32 (at most 3.4028235e+38)");
    }
    return d;
}

std::vector<uint16_t> EncodeText(const ValueFormat &format, const TypedValue &value)
{
    const auto *text = std::get_if<std::string>(&value);
    if (text == nullptr) throw InvalidRequestError("str takes text");
    const std::string checked = std::get<std::string>(ParseText(*text));
    // Rounds up for an odd length, and the words start at zero, so the last high byte stays NUL:
    // "ABC" gives 0x4241 0x0043.
    std::vector<uint16_t> words((checked.size() + 1) / 2);
    for (size_t i = 0; i < checked.size(); ++i) {
        const auto byte = static_cast<uint16_t>(static_cast<unsigned char>(checked[i]));
        words[i / 2] |= static_cast<uint16_t>(i % 2 == 0 ? byte : byte << 8);
    }
    // The swap comes last, on complete words. The format's word order plays no part in text, here
    // or in DecodeText.
    for (uint16_t &word : words) word = StoredWord(format, word);
    return words;
}

// Takes the low byte of each word first, as EncodeText packs them: 0x4241 0x0043 gives "ABC" and
// its padding is dropped. Only NULs at the end go; one between characters stays in the string.
std::string DecodeText(const ValueFormat &format, std::span<const uint16_t> words)
{
    std::string text;
    for (const uint16_t stored : words) {
        const uint16_t word = StoredWord(format, stored);
        text += static_cast<char>(word & 0xFF);
        text += static_cast<char>(word >> 8);
    }
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Upper-case hexadecimal, zero-padded to `width` digits.
std::string HexDigits(uint64_t value, size_t width)
{
    // Sixteen digits hold any 64-bit value, so to_chars has room for every input. It writes
    // lower-case letters, hence the pass through toupper. A number longer than the width is not
    // cut.
    std::array<char, 16> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value, 16).ptr;
    std::string digits(text.data(), end);
    for (char &c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// The float overload matters for f32: the float nearest to 0.1 prints as 0.1, while the same value
// as a double prints as 0.10000000149011612.
std::string ShortestText(double value, bool asFloat)
{
    std::array<char, 64> text{};
    const auto result = asFloat ? std::to_chars(text.data(), text.data() + text.size(), static_cast<float>(value))
                                : std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

}  // namespace

const TypeTraits &Traits(ValueType type)
{
    const auto row = static_cast<size_t>(type);
    // A number cast to ValueType that names no row gets the u16 row, so the index cannot leave the
    // table. A negative one becomes a huge size_t and ends there too.
    return row < kTypes.size() ? kTypes[row] : kTypes[0];
}

std::span<const TypeTraits> AllTypes() { return kTypes; }

std::optional<ValueType> ValueTypeFromName(std::string_view name)
{
    for (const TypeTraits &traits : kTypes) {
        // The match is exact: "F32" and an empty name find nothing.
        if (traits.name == name) return traits.type;
    }
    return std::nullopt;
}

std::string_view ValueTypeName(ValueType type) { return Traits(type).name; }

std::string ValueTypeNames()
{
    std::string names;
    for (const TypeTraits &traits : kTypes) {
        if (!names.empty()) names += ' ';
        names += traits.name;
    }
    return names;
}

int WordsPerValue(ValueType type) { return Traits(type).words; }

int64_t WordsForCount(ValueType type, int64_t count)
{
    // Two characters share a word, so an odd count rounds up: 5 characters take 3 words.
    if (type == ValueType::Str) return (count + 1) / 2;
    return count * WordsPerValue(type);
}

bool IsInteger(ValueType type) { return Traits(type).integer; }

IntegerLimits IntegerLimitsOf(ValueType type) { return Traits(type).limits; }

TypedValue ParseValue(ValueType type, std::string_view text)
{
    if (type == ValueType::Str) return ParseText(text);
    if (type == ValueType::F32 || type == ValueType::F64) return ParseFloatText(type, text);
    return ParseIntegerText(type, text);
}

// Reduces the value to a raw bit pattern and lets Split lay it out. The range checks in IntegerOf
// and FloatOf run first, because Split and the float cast would otherwise change a value that does
// not fit.
std::vector<uint16_t> EncodeValue(const ValueFormat &format, const TypedValue &value)
{
    const ValueType type = format.type;
    const int words = WordsPerValue(type);
    switch (type) {
    case ValueType::Str: return EncodeText(format, value);
    case ValueType::F32: return Split(format, std::bit_cast<uint32_t>(static_cast<float>(FloatOf(type, value))), 2);
    case ValueType::F64: return Split(format, std::bit_cast<uint64_t>(FloatOf(type, value)), 4);
    case ValueType::Bcd16:
    case ValueType::Bcd32: return Split(format, ToBcd(static_cast<uint64_t>(IntegerOf(type, value))), words);
    default: break;
    }
    const int64_t whole = IntegerOf(type, value);
    // Negative numbers need no case of their own: -1 as uint64_t is all ones, and Split keeps the
    // low words, so an i16 gives 0xFFFF.
    return Split(format, static_cast<uint64_t>(whole), words);
}

TypedValue DecodeValue(const ValueFormat &format, std::span<const uint16_t> words)
{
    const ValueType type = format.type;
    if (type == ValueType::Str) return DecodeText(format, words);
    // Extra words are ignored, and the minimum keeps first() within a span that is too short.
    const uint64_t raw = Assemble(format, words.first(std::min<size_t>(words.size(), WordsPerValue(type))));
    switch (type) {
    case ValueType::I16: return SignExtend(raw, 16, true);
    case ValueType::I32: return SignExtend(raw, 32, true);
    case ValueType::I64: return static_cast<int64_t>(raw);
    case ValueType::F32: return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
    case ValueType::F64: return std::bit_cast<double>(raw);
    case ValueType::Bcd16: return FromBcd(raw, 4);
    case ValueType::Bcd32: return FromBcd(raw, 8);
    // Covers u16, hex and u32, whose raw pattern has at most 32 bits and so stays non-negative as
    // an int64_t.
    default: return static_cast<int64_t>(raw);
    }
}

std::vector<TypedValue> DecodeValues(const ValueFormat &format, std::span<const uint16_t> words)
{
    // Text gives exactly one string, even from no words at all. ReadValues counts on that when it
    // takes the first value.
    if (format.type == ValueType::Str) return {DecodeValue(format, words)};
    const size_t per = static_cast<size_t>(WordsPerValue(format.type));
    std::vector<TypedValue> values;
    // Words left over at the end that do not make a whole value are dropped: five words of f32
    // give two values.
    for (size_t at = 0; at + per <= words.size(); at += per) values.push_back(DecodeValue(format, words.subspan(at, per)));
    return values;
}

// The alternative held by the value picks the form, not the format's type. The format only sets
// the digits of an invalid BCD, float or double precision, and hexadecimal for integers.
std::string FormatValue(const ValueFormat &format, const TypedValue &value)
{
    if (const auto *text = std::get_if<std::string>(&value)) return *text;
    if (const auto *bad = std::get_if<InvalidBcd>(&value)) {
        return "invalid-bcd:0x" + HexDigits(bad->raw, format.type == ValueType::Bcd32 ? 8 : 4);
    }
    if (const auto *d = std::get_if<double>(&value)) {
        if (std::isnan(*d)) return "nan";
        if (std::isinf(*d)) return *d < 0 ? "-inf" : "inf";
        return ShortestText(*d, format.type == ValueType::F32);
    }
    if (const auto *u = std::get_if<uint64_t>(&value)) return std::to_string(*u);
    const int64_t whole = std::get<int64_t>(value);
    // The cut to 16 bits keeps four digits even for a negative number: -1 shows as 0xFFFF.
    if (format.type == ValueType::Hex) return "0x" + HexDigits(static_cast<uint16_t>(whole), 4);
    return std::to_string(whole);
}

}  // namespace cnethost
