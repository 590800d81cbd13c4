/*
 * Tests a name rule by rule and returns the first objection, worded to follow the name in a
 * message, with some rules applied only to tags or only to links.
 */
#include "gateway/topic_names.h"

namespace cnetgw {
namespace {

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> TopicNameProblem(std::string_view name, TopicNameUse use)
{
    if (name.empty()) return "is empty";
    if (name.size() > 200) return "is longer than 200 characters";
    for (const char c : name) {
        if (c == '+' || c == '#') return "holds the MQTT wildcard '" + std::string(1, c) + "'";
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
    }
    if (use == TopicNameUse::Link && name.find('/') != std::string_view::npos) return "holds '/'";
    if (name.front() == '/' || name.back() == '/' || name.find("//") != std::string_view::npos) {
        return "has an empty topic level";
    }
    if (name.front() == '$') return "starts with '$', which brokers keep for their own topics";
    // The tails begin with '/', so "pump/set" is refused while "offset" passes; the bare "set" has
    // no slash and needs its own comparison.
    if (use == TopicNameUse::Tag &&
        (name == "set" || EndsWith(name, "/set") || EndsWith(name, "/set/result"))) {
        return "ends in 'set' or 'set/result', the topics of another tag's writes";
    }
    return std::nullopt;
}

}  // namespace cnetgw
