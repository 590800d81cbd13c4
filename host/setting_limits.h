// The range of every number a user sets: time-outs, intervals, back-offs,
// retries, counts. One row per setting, read by cnet's options, the
// gateway's map and the C API's setters, so a setting takes the same
// values and is refused in the same words wherever it is typed.
//
// A duration is held in whole milliseconds and no row reaches past a day
// (but the Sparkplug store's age, only ever taken from the wall clock's
// milliseconds): whatever the program later adds or multiplies it by
// (deadlines on the steady clock in nanoseconds, three response time-outs,
// a doubling back-off) stays far from overflowing.
//
// Adding a setting is adding a row below and checking against it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/address.h"

namespace cnethost {

enum class LimitUnit { Milliseconds, Count };

struct SettingLimit {
    std::string_view what;        // the setting in a sentence: "the response time-out"
    LimitUnit unit;
    int64_t least;                // milliseconds, or the count
    int64_t most;
    // 0 is taken although below `least`: it means something of its own
    // (off, or a default), told where the setting is described.
    bool zeroAllowed = false;
    std::string_view countUnit{}; // "words": said after a count's range
};

namespace limits {

using LU = LimitUnit;
inline constexpr int64_t kSecond = 1000;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;
inline constexpr int64_t kDay = 24 * kHour;

// The line.
inline constexpr SettingLimit kStation{"the station", LU::Count, 0, 31};
inline constexpr SettingLimit kResponseTimeout{"the response time-out", LU::Milliseconds, 1, 10 * kMinute};
inline constexpr SettingLimit kInterByteTimeout{"the inter-byte time-out", LU::Milliseconds, 1, 10 * kMinute, true};
inline constexpr SettingLimit kLateLimit{"the late limit", LU::Milliseconds, 1, 10 * kMinute, true};
inline constexpr SettingLimit kConnectTimeout{"the connect time-out", LU::Milliseconds, 1, 10 * kMinute, true};
inline constexpr SettingLimit kReadRetries{"read retries", LU::Count, 0, 100};
inline constexpr SettingLimit kWriteRetries{"write retries", LU::Count, 0, 100};
inline constexpr SettingLimit kReconnectAttempts{"reconnect attempts", LU::Count, 0, 100};
inline constexpr SettingLimit kLinkBackOff{"the link back-off", LU::Milliseconds, 10, kHour};
// A frame's turnaround, as the gateway's frame plan weighs it.
inline constexpr SettingLimit kTurnaround{"the turnaround", LU::Milliseconds, 0, 10 * kMinute};
inline constexpr SettingLimit kBaud{"the baud rate", LU::Count, 50, 4'000'000};
inline constexpr SettingLimit kDataBits{"data bits", LU::Count, 5, 8};
inline constexpr SettingLimit kStopBits{"stop bits", LU::Count, 1, 2};

// Polling.
inline constexpr SettingLimit kScanInterval{"the scan interval", LU::Milliseconds, 50, kDay};
// cnet poll: below 100 ms is raised to 100 ms, with a note.
inline constexpr SettingLimit kPollInterval{"the poll interval", LU::Milliseconds, 0, kDay};
inline constexpr SettingLimit kPollRounds{"poll rounds", LU::Count, 0, 1'000'000'000};
inline constexpr SettingLimit kBlockGap{"the block gap", LU::Count, 0, 60, false, "words"};
// Words, bits or typed values in one request: no area holds more units.
inline constexpr SettingLimit kRunLength{"the count", LU::Count, 1, kMaxBitNumber + 1};
inline constexpr SettingLimit kTextLength{"the text length", LU::Count, 1, 120, false, "characters"};

// The gateway's publishing and its broker.
inline constexpr SettingLimit kPublishEvery{"the publish interval", LU::Milliseconds, kSecond, kDay};
inline constexpr SettingLimit kLinksEvery{"the link counters interval", LU::Milliseconds, kSecond, kDay};
inline constexpr SettingLimit kWriteMaxAge{"the longest a write may wait", LU::Milliseconds, 100, 10 * kMinute};
// MQTT carries the keep-alive in a 16-bit count of seconds.
inline constexpr SettingLimit kKeepAlive{"the MQTT keep-alive", LU::Milliseconds, 5 * kSecond, 65535 * kSecond};
inline constexpr SettingLimit kMqttReconnect{"the MQTT reconnect delay", LU::Milliseconds, 100, kHour};
inline constexpr SettingLimit kMqttPort{"the MQTT port", LU::Count, 1, 65535};
inline constexpr SettingLimit kQos{"the QoS", LU::Count, 0, 2};
// Sparkplug store and forward: 0 bytes stores nothing.
inline constexpr SettingLimit kStoreMaxBytes{"the store's size", LU::Count, 4096, int64_t{1} << 40, true, "bytes"};
inline constexpr SettingLimit kStoreMaxAge{"the store's age", LU::Milliseconds, kSecond, 30 * kDay};
// The gateway's write log, rotated by size.
inline constexpr SettingLimit kWriteLogMaxSize{"the write log's size", LU::Count, 4096, int64_t{1} << 40, false, "bytes"};
inline constexpr SettingLimit kWriteLogKeep{"rotated write logs kept", LU::Count, 1, 100};
// The gateway's Modbus TCP server.
inline constexpr SettingLimit kModbusConnections{"Modbus connections at once", LU::Count, 1, 1000};
inline constexpr SettingLimit kModbusQueued{"Modbus requests waiting", LU::Count, 1, 1000};
inline constexpr SettingLimit kModbusRequestTimeout{"the Modbus request time-out", LU::Milliseconds, 10, 10 * kMinute};
inline constexpr SettingLimit kModbusUnit{"a Modbus unit id", LU::Count, 0, 255};
inline constexpr SettingLimit kModbusRegister{"a holding register", LU::Count, 0, 65535};
inline constexpr SettingLimit kModbusRangeCount{"a Modbus range", LU::Count, 1, 65536, false, "registers"};
inline constexpr SettingLimit kModbusRangeAge{"a Modbus range's max age", LU::Milliseconds, 1, kHour, true};

}  // namespace limits

// A value checked against a row: the whole milliseconds or the count, or
// why it was refused.
struct LimitedValue {
    int64_t value = 0;
    std::string problem;

    explicit operator bool() const { return problem.empty(); }
    std::chrono::milliseconds Duration() const { return std::chrono::milliseconds(value); }
};

// "1 ms to 10 min", "0, or 1 ms to 10 min", "0 to 60 words".
std::string RangeText(const SettingLimit &limit);

// "<shown> is out of range for <what> (<range>)": the one refusal every
// surface gives.
std::string OutOfRange(const SettingLimit &limit, std::string_view shown);

// A number already read (milliseconds for a duration), as a C argument or
// a map's integer is. Shown in the refusal as "250 ms" or "250".
LimitedValue CheckValue(const SettingLimit &limit, int64_t value);

// Text as typed, by the grammar of numbers/number_text.h: a duration
// ("500ms", "1.5s"; a bare number is milliseconds) rounded to whole
// milliseconds, or a whole number ("42", "0x1F"). A value too large for
// any clock is refused like any other out of range, never wrapped.
LimitedValue CheckText(const SettingLimit &limit, std::string_view text);

// InvalidRequestError with OutOfRange's words unless the value is in range.
void RequireInRange(const SettingLimit &limit, int64_t value);

}  // namespace cnethost
