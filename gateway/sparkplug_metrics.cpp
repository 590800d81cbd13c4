#include "gateway/sparkplug_metrics.h"

#include "gateway/json_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace cnetgw {

using cnethost::ValueType;

spb::DataType SparkplugType(const TagConfig &tag)
{
    if (tag.isBit) return spb::Boolean;
    if (tag.format.type == ValueType::Str) return spb::String;
    if (tag.Scaled()) return spb::Double;
    switch (tag.format.type) {
    case ValueType::U16:
    case ValueType::Hex:
    case ValueType::Bcd16: return spb::UInt16;
    case ValueType::I16: return spb::Int16;
    case ValueType::I32: return spb::Int32;
    case ValueType::U32:
    case ValueType::Bcd32: return spb::UInt32;
    case ValueType::I64: return spb::Int64;
    case ValueType::F32: return spb::Float;
    case ValueType::F64: return spb::Double;
    case ValueType::Str: return spb::String;
    }
    return spb::Unknown;
}

namespace {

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
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) return static_cast<int64_t>(std::llround(value.get<double>()));
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        // A hex tag's value, published as its text: "0x1A2B".
        const auto &text = value.get_ref<const std::string &>();
        uint64_t bits = 0;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
        }
        return static_cast<int64_t>(bits);
    }
    return 0;
}

}  // namespace

void SetMetricValue(spb::Payload::Metric &metric, spb::DataType type, const Json &value)
{
    if (value.is_null()) {
        metric.set_is_null(true);
        return;
    }
    switch (type) {
    case spb::Boolean: metric.set_boolean_value(value.is_boolean() ? value.get<bool>() : Integer(value) != 0); break;
    case spb::String: metric.set_string_value(value.is_string() ? value.get<std::string>() : JsonText(value)); break;
    case spb::Float: metric.set_float_value(static_cast<float>(Number(value))); break;
    case spb::Double: metric.set_double_value(Number(value)); break;
    case spb::Int8:
    case spb::Int16:
    case spb::Int32:
    case spb::UInt8:
    case spb::UInt16: metric.set_int_value(static_cast<uint32_t>(Integer(value))); break;
    default:
        if (value.is_number_unsigned()) metric.set_long_value(value.get<uint64_t>());
        else metric.set_long_value(static_cast<uint64_t>(Integer(value)));
        break;
    }
}

std::optional<Json> MetricValue(const spb::Payload::Metric &metric, spb::DataType fallback)
{
    if (metric.is_null()) return std::nullopt;
    const auto type = metric.has_datatype() ? static_cast<spb::DataType>(metric.datatype()) : fallback;
    switch (type) {
    case spb::Int8:
    case spb::Int16:
    case spb::Int32:
        if (metric.has_int_value()) return Json(static_cast<int32_t>(metric.int_value()));
        if (metric.has_long_value()) return Json(static_cast<int64_t>(metric.long_value()));
        return std::nullopt;
    case spb::UInt8:
    case spb::UInt16:
    case spb::UInt32:
    case spb::UInt64:
        if (metric.has_int_value()) return Json(metric.int_value());
        if (metric.has_long_value()) return Json(metric.long_value());
        return std::nullopt;
    case spb::Int64:
        if (metric.has_long_value()) return Json(static_cast<int64_t>(metric.long_value()));
        if (metric.has_int_value()) return Json(static_cast<int32_t>(metric.int_value()));
        return std::nullopt;
    case spb::Float:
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

uint64_t SparkplugTime(WallTime time)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace cnetgw
