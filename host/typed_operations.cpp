/*
 * Joins the value conversions to a Client's word reads and writes. An address text such as
 * D100:f32 becomes an address and a type. A read turns the count into words, fetches them with one
 * ReadWords and decodes them; a write encodes the values, checks the run and passes the words to
 * one WriteWords. Both make their checks before they call the client, so a refused request reads
 * or writes nothing.
 */
#include "host/typed_operations.h"

#include <algorithm>

#include "host/client.h"
#include "host/errors.h"

namespace cnethost {
namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

void RequireWordArea(char letter, std::string_view what)
{
    if (KindOf(letter) == AreaKind::Words) return;
    throw InvalidRequestError(std::string(what) + ": " + std::string(1, letter) +
                              " holds bits; typed values live in the word areas D R c t");
}

}  // namespace

TypedAddress ParseTypedAddress(std::string_view text)
{
    const size_t colon = text.find(':');
    TypedAddress at;
    at.address = ParseAddress(text.substr(0, colon));
    // Without a colon the defaults stay: u16, not typed, and no area check, so a bit address
    // passes here. "D100:" does not pass: its type name is empty and matches no row.
    if (colon == std::string_view::npos) return at;
    const std::string_view name = text.substr(colon + 1);
    const std::optional<ValueType> type = ValueTypeFromName(name);
    if (!type) {
        throw InvalidRequestError("unknown type " + Quoted(name) + " in " + Quoted(text) + ": use one of " +
                                  ValueTypeNames());
    }
    RequireWordArea(at.address.letter, "address " + Quoted(text));
    at.type = *type;
    at.typed = true;
    return at;
}

int32_t ValueRun::AddressOf(size_t i) const
{
    // For D100:f32, value 3 starts at 100 + 3 * 2 = 106.
    return first + static_cast<int32_t>(i) * WordsPerValue(format.type);
}

int32_t CheckValueRun(const TypedAddress &at, int64_t count)
{
    const Address &a = at.address;
    RequireWordArea(a.letter, FormatAddress(a.letter, a.number));
    if (count < 1) throw InvalidRequestError("count must be at least 1");
    // The count is cut to one more than the area's highest number before it is multiplied, so a
    // huge int64 count cannot overflow at four words a value. The next test compares the uncut
    // count.
    const int64_t words = WordsForCount(at.type, std::min<int64_t>(count, int64_t{MaxNumber(a.letter)} + 1));
    // Three f64 values from 100 take 12 words and end at 100 + 12 - 1 = 111, which may equal the
    // area's highest number but not pass it.
    if (count > MaxNumber(a.letter) + 1 || a.number + words - 1 > MaxNumber(a.letter)) {
        throw InvalidRequestError(std::to_string(count) + " " + std::string(ValueTypeName(at.type)) +
                                  (at.type == ValueType::Str ? " characters" : " values") + " from " +
                                  FormatAddress(a.letter, a.number) + " run past " +
                                  FormatAddress(a.letter, MaxNumber(a.letter)) + ", the end of the area");
    }
    return static_cast<int32_t>(words);
}

ValueRun ReadValues(Client &client, const TypedAddress &at, int32_t count, const WordLayout &layout)
{
    const int32_t words = CheckValueRun(at, count);
    ValueRun run;
    run.letter = at.address.letter;
    run.first = at.address.number;
    run.format = {at.type, layout.order, layout.byteSwap};
    run.words = client.ReadWords(run.letter, run.first, words).words;
    run.values = DecodeValues(run.format, run.words);
    if (at.type == ValueType::Str) {
        // Words hold characters in pairs: five characters take three words, six bytes, and the
        // sixth is cut here.
        std::string &text = std::get<std::string>(run.values.front());
        if (text.size() > static_cast<size_t>(count)) text.resize(static_cast<size_t>(count));
    }
    return run;
}

std::vector<TypedValue> ParseValues(ValueType type, std::span<const std::string> texts)
{
    if (texts.empty()) throw InvalidRequestError("no value to write");
    if (type == ValueType::Str && texts.size() != 1) {
        throw InvalidRequestError("str takes one text (quote it when it holds spaces), not " +
                                  std::to_string(texts.size()));
    }
    std::vector<TypedValue> values;
    values.reserve(texts.size());
    for (const std::string &text : texts) values.push_back(ParseValue(type, text));
    return values;
}

std::vector<uint16_t> EncodeValues(const ValueFormat &format, std::span<const TypedValue> values)
{
    std::vector<uint16_t> words;
    for (const TypedValue &value : values) {
        // One value that does not fit throws here, and the words gathered so far go with the
        // vector.
        const std::vector<uint16_t> encoded = EncodeValue(format, value);
        words.insert(words.end(), encoded.begin(), encoded.end());
    }
    return words;
}

size_t WriteValues(Client &client, const TypedAddress &at, std::span<const TypedValue> values,
                   const WordLayout &layout)
{
    if (values.empty()) throw InvalidRequestError("no value to write");
    // Encoding comes before the area check because the run's length is only known from the encoded
    // words: a text's depends on its characters.
    const std::vector<uint16_t> words = EncodeValues({at.type, layout.order, layout.byteSwap}, values);
    const Address &a = at.address;
    RequireWordArea(a.letter, FormatAddress(a.letter, a.number));
    CheckRun(a.letter, a.number, static_cast<int64_t>(words.size()));
    client.WriteWords(a.letter, a.number, words);
    return words.size();
}

}  // namespace cnethost
