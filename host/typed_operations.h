// Typed values in PLC word areas (D R c t), read and written through a
// Client: the conversions of typed_value.h on top of ReadWords and
// WriteWords, for every program that wants numbers rather than words.
//
//   auto run = cnethost::ReadValues(plc, cnethost::ParseTypedAddress("D100:f32"), 4, {});
//   // run.values[i] holds the float in D(100 + 2i) and D(101 + 2i)
//   cnethost::WriteValues(plc, cnethost::ParseTypedAddress("D200:str"), {std::string("PUMP-1")}, {});
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/address.h"
#include "host/typed_value.h"

namespace cnethost {

class Client;

// An address and the type of the values that start there: "D100:f32".
// A bare address ("D100") is u16, with `typed` false.
struct TypedAddress {
    Address address;
    ValueType type = ValueType::U16;
    bool typed = false;
};

// InvalidRequestError for a bad address (as ParseAddress), an unknown type
// name (listing the names), or a type after a bit or contact address.
TypedAddress ParseTypedAddress(std::string_view text);

// How the words of a value are laid out; the type comes from the address.
struct WordLayout {
    WordOrder order = WordOrder::LowFirst;
    bool byteSwap = false;
};

struct ValueRun {
    char letter = 'D';
    int32_t first = 0;
    ValueFormat format;
    std::vector<uint16_t> words;      // every word read, words[i] from first + i
    std::vector<TypedValue> values;   // text: one value of the characters asked

    // The address of values[i]'s first word.
    int32_t AddressOf(size_t i) const;
};

// Words that `count` values of `type` take from `first` on (text: `count`
// characters), checked against the area: InvalidRequestError when they
// run past its end or the area is not a word area.
int32_t CheckValueRun(const TypedAddress &at, int64_t count);

// `count` values (text: `count` characters, shorter if the text in the PLC
// ends earlier with NUL characters).
ValueRun ReadValues(Client &client, const TypedAddress &at, int32_t count, const WordLayout &layout);

// User texts parsed for `type`: InvalidRequestError naming the first that
// does not fit. Text takes exactly one value.
std::vector<TypedValue> ParseValues(ValueType type, std::span<const std::string> texts);

// The words of every value in address order, all checked before any is
// returned (InvalidRequestError as EncodeValue).
std::vector<uint16_t> EncodeValues(const ValueFormat &format, std::span<const TypedValue> values);

// Every value encoded and checked, the run checked against the area, then
// written by one WriteWords; returns the number of words written.
size_t WriteValues(Client &client, const TypedAddress &at, std::span<const TypedValue> values,
                   const WordLayout &layout);

}  // namespace cnethost
