// Values wider or other than one 16-bit word, as integrators keep them in
// PLC word areas: signed and unsigned integers of one, two and four words,
// IEEE floats, BCD, and ASCII text two characters a word.
//
// A value of several words lies in consecutive words. This PLC family keeps
// the low word at the lower address (WordOrder::LowFirst); devices that
// came from elsewhere often keep the high word first. Byte swap exchanges
// the two bytes inside every word, for data whose bytes were packed the
// other way round. Text keeps its first character in the low byte of the
// first word, so "PUMP-1" is 0x5550 0x504D 0x312D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cnethost {

enum class ValueType { U16, I16, Hex, I32, U32, F32, I64, F64, Bcd16, Bcd32, Str };
inline constexpr size_t kValueTypeCount = 11;
enum class WordOrder { LowFirst, HighFirst };

struct ValueFormat {
    ValueType type = ValueType::U16;
    WordOrder order = WordOrder::LowFirst;
    bool byteSwap = false;

    bool operator==(const ValueFormat &) const = default;
};

// Words that do not hold a BCD number (a nibble above 9): shown, never
// turned into a number that the PLC does not hold.
struct InvalidBcd {
    uint32_t raw = 0;
    bool operator==(const InvalidBcd &) const = default;
};

// int64_t for the integer types and BCD, uint64_t for none today but kept
// for unsigned 64-bit data, double for the floats, std::string for text.
using TypedValue = std::variant<int64_t, uint64_t, double, std::string, InvalidBcd>;

struct IntegerLimits {
    int64_t low;
    int64_t high;
};

// What a value type is, one row per type. A new type is a row here (at the
// end: front ends number the types by their rows, the C API among them)
// and its conversions below.
struct TypeTraits {
    ValueType type;
    std::string_view name;  // what users type after the address ("D100:f32")
    int words;              // of one value; for text, of one pair of characters
    bool integer;           // whole numbers only (hex and BCD too)
    IntegerLimits limits;   // integer types: the values they take (BCD: what its digits hold)
    double largest;         // floats: the largest finite magnitude they hold
};

const TypeTraits &Traits(ValueType type);
// Every type, in its row's order: u16 i16 hex i32 u32 f32 i64 f64 bcd16 bcd32 str.
std::span<const TypeTraits> AllTypes();

// "u16" ... "str"; the names users type after the address ("D100:f32").
std::optional<ValueType> ValueTypeFromName(std::string_view name);
std::string_view ValueTypeName(ValueType type);
// Every name, in the rows' order, for help texts: "u16 i16 hex ...".
std::string ValueTypeNames();

// Words of one value; for text, of one pair of characters.
int WordsPerValue(ValueType type);
// Words that `count` values take; for text `count` is characters.
int64_t WordsForCount(ValueType type, int64_t count);
bool IsInteger(ValueType type);

// The values an integer type takes (BCD: what its digits hold), as
// EncodeValue checks them; for a front end that checks before it converts.
IntegerLimits IntegerLimitsOf(ValueType type);

// The text a user typed for a value of this type, range-checked:
// InvalidRequestError naming the text and the type ("70000 does not fit
// i16 (-32768 to 32767)"). Integers take the shared whole-number grammar
// (decimal or 0x hex), floats a decimal, BCD decimal digits, text ASCII.
TypedValue ParseValue(ValueType type, std::string_view text);

// The words that hold `value` in `format`, in address order. Range-checked
// as ParseValue is (a double given for an integer type must be whole).
std::vector<uint16_t> EncodeValue(const ValueFormat &format, const TypedValue &value);

// One value from exactly WordsPerValue(type) words (text: any number of
// words; trailing NUL characters are dropped).
TypedValue DecodeValue(const ValueFormat &format, std::span<const uint16_t> words);

// Every value that `words` hold, WordsPerValue at a time (text: one string).
std::vector<TypedValue> DecodeValues(const ValueFormat &format, std::span<const uint16_t> words);

// "1234", "-5", "0x00FF", "3.5" (shortest text that reads back to the same
// float), "PUMP-1", "invalid-bcd:0x12A4".
std::string FormatValue(const ValueFormat &format, const TypedValue &value);

}  // namespace cnethost
