// A tag as a Sparkplug B metric: its datatype and the value field that
// carries it, as Sparkplug hosts (and the reference encoders) read them.
//   bit -> Boolean, a scaled number -> Double, and otherwise its type's
//   row in gateway/tag_types.h: str -> String, f32 -> Float, f64 -> Double,
//   u16, hex, bcd16 -> UInt16, i16 -> Int16, i32 -> Int32,
//   u32, bcd32 -> UInt32, i64 -> Int64.
// Int8/16/32 and UInt8/16 ride in int_value (signed ones as their 32-bit
// pattern), UInt32/Int64/UInt64 in long_value. A tag's quality is the
// metric's Quality property: 192 good, 500 stale, 0 bad.
#pragma once

#include <cstdint>
#include <optional>

#include "gateway/config.h"
#include "gateway/tag_store.h"
#include "gateway/tag_value.h"
#include "proto/sparkplug_b.pb.h"

namespace cnetgw {

namespace spb = org::eclipse::tahu::protobuf;

spb::DataType SparkplugType(const TagConfig &tag);

// Puts `value` (a published tag value: number, boolean, string, or the
// texts "NaN", "Infinity", "-Infinity" of a float) into the metric's value
// field for `type`; a null value is is_null.
void SetMetricValue(spb::Payload::Metric &metric, spb::DataType type, const Json &value);

// The value a metric carries, as a JSON value the write path takes; read by
// the metric's datatype, or `fallback` when it has none. Nothing when it
// carries no value of a type a tag can take. A negative Int8/16/32 is taken
// in each form encoders send it: sign-extended (to 32 or 64 bits), or as the
// two's complement of its own width (65529 for an Int16 of -7).
std::optional<Json> MetricValue(const spb::Payload::Metric &metric, spb::DataType fallback);

int32_t QualityCode(Quality quality);
// Sets the metric's Quality property (replacing one it has).
void SetQuality(spb::Payload::Metric &metric, Quality quality);

// Milliseconds since the epoch, the unit of every Sparkplug timestamp.
uint64_t SparkplugTime(WallTime time);

}  // namespace cnetgw
