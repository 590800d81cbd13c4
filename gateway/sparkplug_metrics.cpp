/*
 * Converts between the gateway's JSON values and Sparkplug metrics. On the way out the tag's
 * configuration fixes the data type, and the value is put in the protobuf field for that type; on
 * the way in the metric's own type, or a fallback, decides which field is read and how its bits
 * are taken. Signed numbers travel in unsigned fields, so both directions must agree on two's
 * complement.
 */
#include "gateway/sparkplug_metrics.h"

#include "gateway/json_text.h"
#include "gateway/tag_types.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace cnetgw {

using cnethost::ValueType;

spb::DataType SparkplugType(const TagConfig &tag)
{
    if (tag.Boolean()) return spb::Boolean;
    // An enumeration's value is its name: Sparkplug has no enumerated type,
    // and a host shows and writes (DCMD) the same text every other surface
    // does; the number stays on Modbus.
    if (tag.Enumerated()) return spb::String;
    // Scaling can give fractions, so the raw integer type would not hold the result. The order of
    // the tests matters: booleans and enumerations are settled before this one.
    if (tag.Scaled() && !TextTag(tag)) return spb::Double;
    return GatewayTraits(tag.format.type).sparkplug;
}

namespace {

// Takes the two infinities by their text, as JSON numbers cannot express them. Other text, null,
// arrays and objects become NaN, not zero.
double Number(const Json &value)
{
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        if (text == "Infinity") return std::numeric_limits<double>::infinity();
        if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

int64_t Integer(const Json &value)
{
    // Tested first because is_number_integer also holds for unsigned numbers. The cast keeps the
    // bits of values above the signed range, and the caller's cast back to unsigned restores them.
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return value.get<int64_t>();
    // Rounds to nearest, halves away from zero: 2.5 gives 3.
    if (value.is_number_float()) return static_cast<int64_t>(std::llround(value.get<double>()));
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        // A hex tag's value, published as its text: "0x1A2B".
        const auto &text = value.get_ref<const std::string &>();
        // Stays 0 for text without the prefix or without hex digits after it; "0x1A2B" gives 6699.
        uint64_t bits = 0;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
        }
        return static_cast<int64_t>(bits);
    }
    return 0;
}

// A signed integer of `bits` bits as a sender put it in a wider field:
// sign-extended to the field's width, or the pattern of its own width.
std::optional<int64_t> SignedFrom(uint64_t raw, int bits, int fieldBits)
{
    // For 16 bits span is 65536: 5 stays 5, and 65535 becomes 65535 - 65536 = -1. Sign-extended to
    // a 32-bit field, -1 arrives as 4294967295 and the last range brings it back to -1. 70000 fits
    // neither form and gives nothing.
    const uint64_t span = uint64_t{1} << bits;
    if (raw < span / 2) return static_cast<int64_t>(raw);
    if (raw < span) return static_cast<int64_t>(raw) - static_cast<int64_t>(span);
    // Shifting by 64 is undefined, so the full field is written out. Cast to signed it is -1, and
    // the subtraction below then leaves raw's own signed reading.
    const uint64_t field = fieldBits == 64 ? ~uint64_t{0} : (uint64_t{1} << fieldBits) - 1;
    if (raw <= field && raw >= field - span / 2 + 1) return static_cast<int64_t>(raw) - static_cast<int64_t>(field) - 1;
    return std::nullopt;
}

// Meant for the three signed types up to 32 bits; whatever is not Int8 or Int16 counts as 32.
int Width(spb::DataType type) { return type == spb::Int8 ? 8 : type == spb::Int16 ? 16 : 32; }

}  // namespace

int32_t QualityCode(Quality quality)
{
    switch (quality) {
    case Quality::Good: return 192;
    case Quality::Stale: return 500;
    case Quality::Bad: return 0;
    }
    return 0;
}

void SetQuality(spb::Payload::Metric &metric, Quality quality)
{
    // Keys and values are parallel lists, so position i in one belongs to i in the other. An
    // existing entry is overwritten in place: setting the quality again on the same metric adds no
    // second one.
    auto &props = *metric.mutable_properties();
    for (int i = 0; i < props.keys_size(); ++i) {
        if (props.keys(i) == "Quality") {
            props.mutable_values(i)->set_int_value(static_cast<uint32_t>(QualityCode(quality)));
            return;
        }
    }
    props.add_keys("Quality");
    auto &value = *props.add_values();
    value.set_type(spb::Int32);
    value.set_int_value(static_cast<uint32_t>(QualityCode(quality)));
}

void SetMetricValue(spb::Payload::Metric &metric, spb::DataType type, const Json &value)
{
    // A missing value is flagged as null with no value field set, so a host does not mistake it
    // for zero.
    if (value.is_null()) {
        metric.set_is_null(true);
        return;
    }
    switch (type) {
    // Values that are not boolean go through the integer conversion, rounding included: 0.4 counts
    // as false, 1 as true.
    case spb::Boolean: metric.set_boolean_value(value.is_boolean() ? value.get<bool>() : Integer(value) != 0); break;
    case spb::String: metric.set_string_value(value.is_string() ? value.get<std::string>() : JsonText(value)); break;
    case spb::Float: metric.set_float_value(static_cast<float>(Number(value))); break;
    case spb::Double: metric.set_double_value(Number(value)); break;
    case spb::Int8:
    case spb::Int16:
    case spb::Int32:
    case spb::UInt8:
    // A negative number wraps to 32 bits, -1 to 4294967295, the sign-extended form that
    // MetricValue reads back.
    case spb::UInt16: metric.set_int_value(static_cast<uint32_t>(Integer(value))); break;
    // The remaining types use the long field, UInt32 among them, since MetricValue accepts either
    // field for it. Negative numbers wrap to 64 bits.
    default:
        if (value.is_number_unsigned()) metric.set_long_value(value.get<uint64_t>());
        else metric.set_long_value(static_cast<uint64_t>(Integer(value)));
        break;
    }
}

// Returns nothing for a null metric, a type not handled here, a value field that does not suit the
// type, or a float that is not finite.
std::optional<Json> MetricValue(const spb::Payload::Metric &metric, spb::DataType fallback)
{
    if (metric.is_null()) return std::nullopt;
    // A metric may come without its datatype; the caller then supplies the type it expects.
    const auto type = metric.has_datatype() ? static_cast<spb::DataType>(metric.datatype()) : fallback;
    switch (type) {
    case spb::Int8:
    case spb::Int16:
    case spb::Int32: {
        // A number that is neither form goes on as it is, for the write
        // path to refuse as out of the tag's range.
        if (metric.has_int_value()) {
            const auto v = SignedFrom(metric.int_value(), Width(type), 32);
            return v ? Json(*v) : Json(metric.int_value());
        }
        if (metric.has_long_value()) {
            const auto v = SignedFrom(metric.long_value(), Width(type), 64);
            return v ? Json(*v) : Json(metric.long_value());
        }
        return std::nullopt;
    }
    case spb::UInt8:
    case spb::UInt16:
    case spb::UInt32:
    case spb::UInt64:
        // Senders differ in which integer field they fill, so both are tried.
        if (metric.has_int_value()) return Json(metric.int_value());
        if (metric.has_long_value()) return Json(metric.long_value());
        return std::nullopt;
    case spb::Int64:
        if (metric.has_long_value()) return Json(static_cast<int64_t>(metric.long_value()));
        // The cast to 32 bits comes first so that the sign carries over: 4294967295 becomes -1,
        // not a large positive number.
        if (metric.has_int_value()) return Json(static_cast<int32_t>(metric.int_value()));
        return std::nullopt;
    case spb::Float:
        // JSON has no number for NaN or infinity, so such a value ends here.
        if (!metric.has_float_value() || !std::isfinite(metric.float_value())) return std::nullopt;
        return Json(static_cast<double>(metric.float_value()));
    case spb::Double:
        if (!metric.has_double_value() || !std::isfinite(metric.double_value())) return std::nullopt;
        return Json(metric.double_value());
    case spb::Boolean:
        if (metric.has_boolean_value()) return Json(metric.boolean_value());
        return std::nullopt;
    case spb::String:
    case spb::Text:
        if (metric.has_string_value()) return Json(metric.string_value());
        return std::nullopt;
    default: return std::nullopt;
    }
}

// Whole milliseconds, the rest cut off. The result is unsigned, so the time must not lie before
// the epoch.
uint64_t SparkplugTime(WallTime time)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace cnetgw
