// The tag map the gateway's fuzz targets write through: one writable tag
// of every kind (scaled and not), one that is read only, and after it two
// enumerations (one with a name that reads as another of its numbers) and
// a bit of a word.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <cmath>
#include <optional>
#include <vector>

#include "gateway/config_loader.h"
#include "gateway/json_text.h"
#include "gateway/tag_value.h"
#include "gateway/write_job.h"
#include "gateway/write_path.h"

namespace gateway_fuzz {

inline const char *const kMap = R"([gateway]
name = "fuzz"
[mqtt]
payload = "sparkplug"
store_max_bytes = 0                # the fuzz targets leave no file behind
[[link]]
name = "l"
sim = true
stations = [1]
[[tag]]
name = "u16"
link = "l"
address = "D0"
writable = true
[[tag]]
name = "press/setpoint"
link = "l"
address = "D1"
type = "i16"
scale = 0.1
offset = 5
writable = true
[[tag]]
name = "i32"
link = "l"
address = "D2"
type = "i32"
writable = true
[[tag]]
name = "u32"
link = "l"
address = "D4"
type = "u32"
writable = true
[[tag]]
name = "i64"
link = "l"
address = "D6"
type = "i64"
writable = true
[[tag]]
name = "f32"
link = "l"
address = "D10"
type = "f32"
writable = true
[[tag]]
name = "f64"
link = "l"
address = "D12"
type = "f64"
writable = true
[[tag]]
name = "hex"
link = "l"
address = "D16"
type = "hex"
writable = true
[[tag]]
name = "bcd16"
link = "l"
address = "D17"
type = "bcd16"
writable = true
[[tag]]
name = "bcd32"
link = "l"
address = "D18"
type = "bcd32"
writable = true
[[tag]]
name = "text"
link = "l"
address = "D20"
type = "str"
length = 6
writable = true
[[tag]]
name = "coil"
link = "l"
address = "M5"
writable = true
[[tag]]
name = "ro"
link = "l"
address = "D30"
[[tag]]
name = "mode"
link = "l"
address = "D40"
values = {0 = "stopped", 1 = "running", 2 = "fault"}
writable = true
[[tag]]
name = "step"
link = "l"
address = "D42"
type = "i32"
values = {-1 = "none", 70000 = "far", 1 = "7"}
writable = true
[[tag]]
name = "alarm"
link = "l"
address = "D44"
bit = 3
)";

[[noreturn]] inline void Fail(const std::string &what, const std::string &input)
{
    std::fprintf(stderr, "%s: '%.200s'\n", what.c_str(), input.c_str());
    std::abort();
}

inline const cnetgw::GatewayConfig &Config()
{
    static const cnetgw::GatewayConfig config = cnetgw::ParseConfig(kMap, "fuzz.toml");
    return config;
}

// A result the write path gave: it serialises as it is (every text in it
// UTF-8), says one of three outcomes, and quotes only a little.
inline void CheckResult(const cnetgw::Json &result, const std::string &input)
{
    std::string text;
    try {
        text = result.dump();
    } catch (const std::exception &e) {
        Fail(std::string("a result that does not serialise: ") + e.what(), input);
    }
    const std::string outcome = result.value("result", "");
    if (outcome != "ok" && outcome != "error" && outcome != "unknown") Fail("a result without an outcome: " + text, input);
    if (text.size() > 2000) Fail("a result quoting too much: " + text.substr(0, 200), input);
}

// What went to the PLC is what was asked: the tag named (of `map`),
// writable, and the words holding the value requested (to the tag's step).
inline std::optional<std::string> WriteProblem(const cnetgw::WriteJob &job, size_t tag, const cnetgw::Json &asked,
                                               const cnetgw::GatewayConfig &map = Config())
{
    using cnethost::ValueType;
    const cnetgw::TagConfig &config = map.tags.at(tag);
    if (job.tag != tag) return "a write to another tag";
    if (!config.writable) return "a write to a tag not writable";
    if (config.bit) return "a write to a bit of a word";
    if (config.Enumerated()) {
        // The number of the name asked, or the number asked when the map names it.
        std::optional<int64_t> number;
        for (const auto &[n, name] : config.values) {
            if (asked.is_string() && asked.get<std::string>() == name) number = n;
        }
        if (asked.is_number_integer() && !(asked.is_number_unsigned() && asked.get<uint64_t>() > INT64_MAX) &&
            config.values.count(asked.get<int64_t>())) {
            number = asked.get<int64_t>();
        }
        if (!number) return "an enumeration written with a value the map does not name";
        if (job.words != cnethost::EncodeValue(config.format, *number)) return "an enumeration written with another number";
        return std::nullopt;
    }
    if (config.isBit) {
        // ON and OFF too: what a Home Assistant switch sends.
        const bool ok = asked == true || asked == false || asked == 0 || asked == 1 || asked == "0" || asked == "1" ||
                        asked == "true" || asked == "false" || asked == "ON" || asked == "OFF";
        if (!ok || job.bit != (asked == true || asked == 1 || asked == "1" || asked == "true" || asked == "ON"))
            return "a bit written that was not asked";
        return std::nullopt;
    }
    if (static_cast<int32_t>(job.words.size()) != config.Words()) return "words of another size";
    if (config.format.type == ValueType::Str) {
        std::string bytes;
        for (uint16_t w : job.words) bytes += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
        while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
        if (!asked.is_string() || bytes != asked.get<std::string>()) return "text written that was not asked";
        return std::nullopt;
    }
    const cnetgw::Reading reading = cnetgw::DecodeTagWords(config, job.words);
    if (reading.problem) return "words written that hold no value: " + *reading.problem;
    // Read back and asked again, the same words go out.
    if (cnetgw::EncodeTagWords(config, reading.value) != job.words) return "words that do not read back";
    if (asked.is_number() && reading.value.is_number()) {
        const double want = asked.get<double>(), got = reading.value.get<double>();
        const double step = cnethost::IsInteger(config.format.type) ? std::fabs(config.scale) / 2 : 0;
        const double tolerance = std::max(step, std::fabs(want) * 1e-6) + 1e-9;
        if (!(std::fabs(want - got) <= tolerance)) return "a number written that was not asked";
    }
    return std::nullopt;
}

inline void CheckWritten(const cnetgw::WriteJob &job, size_t tag, const cnetgw::Json &asked, const std::string &input)
{
    if (auto problem = WriteProblem(job, tag, asked)) Fail(*problem, input);
}

}  // namespace gateway_fuzz
