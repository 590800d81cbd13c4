// A [[tag]]'s values (an enumeration's names) and bit (one bit of a word
// tag), read after its address and type; each refusal goes to `problems`
// with the place of what it refuses.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <toml++/toml.h>

#include "gateway/config.h"
#include "gateway/toml_reader.h"

namespace cnetgw {

// values = {0 = "stopped", 1 = "running"}: whole-number keys within the
// type's range, each with a name of its own (non-empty UTF-8 text).
void ReadTagValues(const toml::node &values, TagConfig &tag, Problems &problems);

// bit = 3: a bit of the tag's integer, 0 up to the type's bits.
void ReadTagBit(const toml::node &bit, TagConfig &tag, Problems &problems);
// The same for a bit given some other way (address = "D100.3"); none: not
// a whole number.
void SetTagBit(std::optional<int64_t> bit, const SourcePlace &at, TagConfig &tag, Problems &problems);

// The keys that say nothing of an enumeration or a bit (unit, device_class;
// the numbers' keys are refused with the numbers) and writable on a bit of
// a word, refused where the map gives them;
// `placeOf` finds a key of the tag's table (none when it is absent).
void CheckValuesAndBit(const TagConfig &tag, const std::function<std::optional<SourcePlace>(std::string_view)> &placeOf,
                       Problems &problems);

}  // namespace cnetgw
