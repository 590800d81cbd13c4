#include "gateway/tag_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "gateway/json_text.h"
#include "host/errors.h"
#include "numbers/number_text.h"

namespace cnetgw {
namespace {

using cnethost::ValueType;

Json FloatJson(double d, ValueType type)
{
    // JSON has no NaN or infinities; they are values a PLC can hold, so
    // they go out under the names JavaScript gives them.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (type == ValueType::F32) {
        // The shortest text of the float, not of the double it widens to:
        // 0.1f is published as 0.1, not 0.10000000149011612.
        return *cnetnum::ParseDecimal(cnethost::FormatValue({ValueType::F32}, d));
    }
    return d;
}

// A scaled value to 15 significant digits: 1852 * 0.1 is published as
// 185.2, not as the 185.20000000000002 that the multiplication gives.
double Tidy(double d)
{
    if (!std::isfinite(d)) return d;
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", d);
    return std::strtod(text, nullptr);
}

// A number as a message shows it: 3276.7, 99999, 1e+20.
std::string Shown(double d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", d);
    return text;
}

// What was asked, as a message quotes it.
std::string Asked(const Json &requested) { return Quoted(JsonText(requested)); }

// Refuses a raw value outside the type's range, in the tag's own units.
void CheckRange(const TagConfig &tag, double requested, double raw)
{
    const auto [rawLow, rawHigh] = RawRange(tag.format.type);
    if (raw >= rawLow && raw <= rawHigh) return;
    const auto [low, high] = TagRange(tag);
    if (requested > high || (requested >= low && raw > rawHigh)) {
        throw ValueRefused(Shown(requested) + " is above " + Shown(high) + ", the most " + tag.name + " holds");
    }
    throw ValueRefused(Shown(requested) + " is below " + Shown(low) + ", the least " + tag.name + " holds");
}

// Raw units for a published value: the inverse of scale and offset, whole
// for integer types (a value between two raw steps is refused, not rounded
// to a value the writer did not ask for), within the type's range.
cnethost::TypedValue RawFromNumber(const TagConfig &tag, double v, bool wasInteger, int64_t integer)
{
    const ValueType type = tag.format.type;
    if (!std::isfinite(v)) throw ValueRefused(Shown(v) + " is no value " + tag.name + " can hold");
    if (!tag.Scaled() && wasInteger && cnethost::IsInteger(type)) {
        if (type != ValueType::I64) CheckRange(tag, v, v);  // every int64 is an i64
        return integer;
    }
    const double raw = tag.Scaled() ? (v - tag.offset) / tag.scale : v;
    if (!cnethost::IsInteger(type)) {
        CheckRange(tag, v, raw);
        return raw;
    }
    const double whole = std::round(raw);
    if (!std::isfinite(raw) || std::fabs(raw - whole) > 1e-9 * std::max(1.0, std::fabs(raw))) {
        if (tag.Scaled()) {
            throw ValueRefused(Shown(v) + " falls between two steps of " + Shown(std::fabs(tag.scale)) + " of " +
                               tag.name);
        }
        throw ValueRefused(Shown(v) + " is not a whole number, which " + tag.name + " (" +
                           std::string(cnethost::ValueTypeName(type)) + ") holds");
    }
    CheckRange(tag, v, whole);
    return static_cast<int64_t>(whole);
}

cnethost::TypedValue RawFromRequest(const TagConfig &tag, const Json &requested)
{
    const ValueType type = tag.format.type;
    if (type == ValueType::Str) {
        if (!requested.is_string()) throw ValueRefused("a str tag takes text, not " + Asked(requested));
        return requested.get<std::string>();
    }
    if (requested.is_number_integer()) {
        if (requested.is_number_unsigned() && requested.get<uint64_t>() > INT64_MAX) {
            throw ValueRefused(JsonText(requested) + " is above the most " + tag.name + " holds");
        }
        const int64_t i = requested.get<int64_t>();
        return RawFromNumber(tag, static_cast<double>(i), true, i);
    }
    if (requested.is_number_float()) return RawFromNumber(tag, requested.get<double>(), false, 0);
    if (requested.is_string()) {
        const std::string text = requested.get<std::string>();
        if (text.size() > kLongestNumberText) throw ValueRefused("'" + Quoted(text) + "' is too long for a number");
        if (!tag.Scaled()) {
            try {
                const cnethost::TypedValue raw = cnethost::ParseValue(type, text);
                if (const auto *i = std::get_if<int64_t>(&raw)) CheckRange(tag, static_cast<double>(*i), static_cast<double>(*i));
                return raw;
            } catch (const cnethost::Error &e) {
                throw ValueRefused(e.what());  // the host quotes the text escaped and short
            }
        }
        if (auto d = cnetnum::ParseDecimal(text)) return RawFromNumber(tag, *d, false, 0);
        throw ValueRefused("'" + Quoted(text) + "' is not a number");
    }
    throw ValueRefused("a " + std::string(cnethost::ValueTypeName(type)) + " tag takes a number, not " + Asked(requested));
}

}  // namespace

namespace {

Reading DecodeWords(const TagConfig &tag, std::span<const uint16_t> words)
{
    const ValueType type = tag.format.type;
    const cnethost::TypedValue v = cnethost::DecodeValue(tag.format, words);
    if (const auto *bad = std::get_if<cnethost::InvalidBcd>(&v)) {
        return {nullptr, "the words hold no BCD number: " + cnethost::FormatValue(tag.format, *bad)};
    }
    if (const auto *text = std::get_if<std::string>(&v)) return {Json(EscapedText(*text)), std::nullopt};
    if (type == ValueType::Hex) return {cnethost::FormatValue(tag.format, v), std::nullopt};
    double d = 0;
    if (const auto *i = std::get_if<int64_t>(&v)) {
        if (!tag.Scaled()) return {*i, std::nullopt};
        d = static_cast<double>(*i);
    } else if (const auto *u = std::get_if<uint64_t>(&v)) {
        if (!tag.Scaled()) return {*u, std::nullopt};
        d = static_cast<double>(*u);
    } else {
        d = std::get<double>(v);
        if (!tag.Scaled()) return {FloatJson(d, type), std::nullopt};
    }
    return {FloatJson(Tidy(d * tag.scale + tag.offset), ValueType::F64), std::nullopt};
}

// One bit of the tag's integer (two's complement for the signed types).
Reading DecodeWordBit(const TagConfig &tag, std::span<const uint16_t> words)
{
    const cnethost::TypedValue v = cnethost::DecodeValue(tag.format, words);
    uint64_t bits = 0;
    if (const auto *i = std::get_if<int64_t>(&v)) bits = static_cast<uint64_t>(*i);
    else if (const auto *u = std::get_if<uint64_t>(&v)) bits = *u;
    else return {nullptr, "the words hold no integer to take bit " + std::to_string(*tag.bit) + " of"};
    return {((bits >> *tag.bit) & 1) != 0, std::nullopt};
}

// The name the map gives the PLC's number. A number the map does not name
// is a problem, not a value: no name is made up for it, and the bare number
// would break the promise, made to every consumer, that the value is one
// of the names.
Reading DecodeEnumeration(const TagConfig &tag, std::span<const uint16_t> words)
{
    const cnethost::TypedValue v = cnethost::DecodeValue(tag.format, words);
    if (const auto *bad = std::get_if<cnethost::InvalidBcd>(&v)) {
        return {nullptr, "the words hold no BCD number: " + cnethost::FormatValue(tag.format, *bad)};
    }
    const auto *n = std::get_if<int64_t>(&v);
    if (!n) return {nullptr, "the words hold no integer for the names of the map"};
    const auto it = tag.values.find(*n);
    if (it == tag.values.end()) return {nullptr, "value " + std::to_string(*n) + " has no name in the map"};
    return {it->second, std::nullopt};
}

// The names to choose from, as a refusal lists them: "stopped" (0), ...
std::string Choices(const TagConfig &tag)
{
    constexpr size_t kListed = 12;
    std::string text;
    size_t listed = 0;
    for (const auto &[number, name] : tag.values) {
        if (listed++ == kListed) return text + ", ... (" + std::to_string(tag.values.size()) + " in all)";
        text += (text.empty() ? "" : ", ") + ("\"" + Quoted(name) + "\" (" + std::to_string(number) + ")");
    }
    return text;
}

// A name of the map, or a number it names, as the words of that number.
std::vector<uint16_t> EncodeEnumeration(const TagConfig &tag, const Json &requested)
{
    std::optional<int64_t> number;
    if (requested.is_string()) {
        const std::string &text = requested.get_ref<const std::string &>();
        for (const auto &[n, name] : tag.values) {
            if (name == text) number = n;
        }
    } else if (requested.is_number_integer() && !(requested.is_number_unsigned() && requested.get<uint64_t>() > INT64_MAX)) {
        if (tag.values.count(requested.get<int64_t>())) number = requested.get<int64_t>();
    }
    if (!number) throw ValueRefused(Asked(requested) + " is not one of the values of " + tag.name + ": " + Choices(tag));
    return cnethost::EncodeValue(tag.format, *number);
}

}  // namespace

Reading DecodeTagWords(const TagConfig &tag, std::span<const uint16_t> words)
{
    Reading reading = tag.bit ? DecodeWordBit(tag, words)
                      : tag.Enumerated() ? DecodeEnumeration(tag, words)
                                         : DecodeWords(tag, words);
    if (!reading.problem) reading.words.assign(words.begin(), words.end());
    return reading;
}

Reading DecodeTagBit(bool bit) { return {bit, std::nullopt, {}}; }

std::pair<double, double> RawRange(ValueType type)
{
    const cnethost::TypeTraits &traits = cnethost::Traits(type);
    if (!traits.integer) return {-traits.largest, traits.largest};
    // The largest double not above the top: an i64's top, 2^63 - 1, is no
    // double, and 2^63 is one more than it holds.
    double high = static_cast<double>(traits.limits.high);
    if (high >= 0x1p63) high = std::nextafter(high, 0.0);
    return {static_cast<double>(traits.limits.low), high};
}

std::pair<double, double> TagRange(const TagConfig &tag)
{
    auto [low, high] = RawRange(tag.format.type);
    if (!tag.Scaled()) return {low, high};
    low = Tidy(low * tag.scale + tag.offset);
    high = Tidy(high * tag.scale + tag.offset);
    if (low > high) std::swap(low, high);
    return {low, high};
}


std::vector<uint16_t> EncodeTagWords(const TagConfig &tag, const Json &requested)
{
    if (tag.bit) throw ValueRefused("tag " + tag.name + " is a bit of a word, which is read only");
    try {
        if (tag.Enumerated()) return EncodeEnumeration(tag, requested);
        const cnethost::TypedValue raw = RawFromRequest(tag, requested);
        if (tag.format.type == ValueType::Str) {
            const std::string &text = std::get<std::string>(raw);
            if (static_cast<int>(text.size()) > tag.length) {
                throw ValueRefused("'" + Quoted(text) + "' is longer than the " + std::to_string(tag.length) +
                                   " characters " + tag.name + " holds");
            }
            std::vector<uint16_t> words = cnethost::EncodeValue(tag.format, raw);
            words.resize(static_cast<size_t>(tag.Words()), 0);
            return words;
        }
        return cnethost::EncodeValue(tag.format, raw);
    } catch (const cnethost::Error &e) {
        throw ValueRefused(e.what());  // the host quotes the text escaped and short
    }
}

bool EncodeTagBit(const Json &requested)
{
    if (requested.is_boolean()) return requested.get<bool>();
    if (requested.is_number_integer() && (requested == 0 || requested == 1)) return requested == 1;
    if (requested.is_string()) {
        const std::string t = requested.get<std::string>();
        // ON and OFF: what Home Assistant's switches send.
        if (t == "1" || t == "true" || t == "ON") return true;
        if (t == "0" || t == "false" || t == "OFF") return false;
    }
    throw ValueRefused("a bool tag takes true, false, 1, 0, ON or OFF, not " + Asked(requested));
}

bool ChangedBeyondDeadband(const TagConfig &tag, const Json &before, const Json &now)
{
    if (before.is_number() && now.is_number() && tag.deadband > 0) {
        return std::fabs(now.get<double>() - before.get<double>()) > tag.deadband;
    }
    return before != now;
}

}  // namespace cnetgw
