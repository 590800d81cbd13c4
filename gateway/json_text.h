// Text from outside (a PLC's str words, a payload, a topic, a request) on
// its way into JSON, which holds only UTF-8: shown the way the cnet tool
// shows it, printable ASCII as it is, a backslash doubled, every other
// byte as \xHH; in messages, only a short prefix of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cnetgw {

// "caf\xE9", "a\\b".
std::string EscapedText(std::string_view bytes);

// The escaped text of at most the first `longest` bytes, "..." after it
// when there was more: what a message quotes of what it refuses.
std::string Quoted(std::string_view bytes, std::size_t longest = 40);

// Well-formed UTF-8 without NUL.
bool IsUtf8Text(std::string_view bytes);

// The JSON text of `value`; a string that is not UTF-8 (none should be)
// has its bad bytes replaced rather than ending the serialisation.
std::string JsonText(const nlohmann::json &value);
std::string JsonText(const nlohmann::ordered_json &value);

}  // namespace cnetgw
