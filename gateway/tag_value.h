// A tag's value as it is published: a JSON number, boolean or string made
// from the words (or the bit) the PLC holds, through the tag's type and its
// scale and offset; and the way back for writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/config.h"

namespace cnetgw {

using Json = nlohmann::ordered_json;

// A value that a tag cannot be given, with the reason ("70000 does not fit
// i16 (-32768 to 32767)").
struct ValueRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Words that hold no value of the tag's type (a BCD nibble above 9): the
// reading is refused rather than turned into a number the PLC does not hold.
struct Reading {
    Json value;
    std::optional<std::string> problem;
    std::vector<uint16_t> words{};  // the PLC's words of a word tag, as read
};

// A str tag's text is escaped as the cnet tool shows it ("caf\\xE9"): JSON
// holds only UTF-8, and a PLC's bytes are whatever they are.
Reading DecodeTagWords(const TagConfig &tag, std::span<const uint16_t> words);
Reading DecodeTagBit(bool bit);

// The words to write for `requested` (a JSON number, boolean or string; a
// string is read as the tag's type reads text). Str values are padded with
// NUL to the tag's length. ValueRefused when it does not fit.
std::vector<uint16_t> EncodeTagWords(const TagConfig &tag, const Json &requested);
bool EncodeTagBit(const Json &requested);

// The values a word type holds, in its raw units; and a tag's, in its own
// units (through scale and offset).
std::pair<double, double> RawRange(cnethost::ValueType type);
std::pair<double, double> TagRange(const TagConfig &tag);

// A number written as text is refused past this many characters.
inline constexpr size_t kLongestNumberText = 64;

// Whether `now` differs from `before` enough to be published: numbers by
// more than the deadband (any change when it is 0), others on any change.
bool ChangedBeyondDeadband(const TagConfig &tag, const Json &before, const Json &now);

}  // namespace cnetgw
