// The checks made on the C arguments of settings, reads and writes before
// anything is changed or sent, and the one table of the ranges of number
// arguments (cnet_argument_range() hands it to bindings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/address.h"

namespace cnetc {

inline constexpr int kMaxStation = 31;
inline constexpr int kMaxTimeoutMs = 600000;
inline constexpr int kMaxRetries = 100;
// No area holds more units than this; CheckRun names the exact end.
inline constexpr int64_t kLongestRun = static_cast<int64_t>(cnethost::kMaxBitNumber) + 1;

struct ArgumentRange {
    std::string_view name;   // as cnet_argument_range() takes it: "station"
    std::string_view label;  // as messages name it: "the station"
    int64_t low;
    int64_t high;
};

// The range of the argument called `name`, or null for no such argument.
const ArgumentRange *FindArgument(std::string_view name);

// InvalidRequestError "the station 40 is out of range (0 to 31)" unless
// `value` lies in the range of the argument called `name`.
void CheckArgument(std::string_view name, int64_t value);

// The address text parsed, and `count` as the host library's run length:
// InvalidRequestError for a NULL or bad address, a count of 0 or one
// beyond any area.
cnethost::Address ParseArgumentAddress(const char *address);
int32_t RunLength(size_t count);

// InvalidRequestError unless the address lies in an area of `kind`.
void RequireKind(const cnethost::Address &address, cnethost::AreaKind kind);

}  // namespace cnetc
