#include "capi/operation_arguments.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include "capi/context.h"
#include "host/errors.h"

namespace cnetc {
namespace {

using cnethost::AreaKind;
using cnethost::InvalidRequestError;

constexpr int64_t kIntMax = std::numeric_limits<int>::max();

constexpr std::array<ArgumentRange, 13> kArguments{{
    {"station", "the station", 0, kMaxStation},
    {"response_timeout_ms", "the response time-out (ms)", 1, kMaxTimeoutMs},
    {"inter_byte_timeout_ms", "the inter-byte time-out (ms)", 0, kMaxTimeoutMs},
    {"late_limit_ms", "the late limit (ms)", 0, kMaxTimeoutMs},
    {"read_retries", "read retries", 0, kMaxRetries},
    {"write_retries", "write retries", 0, kMaxRetries},
    {"reconnect_attempts", "reconnect attempts", 0, kMaxRetries},
    {"confirm_reads", "confirm-reads", 0, 1},
    {"connect_timeout_ms", "the connect time-out (ms)", 0, kMaxTimeoutMs},
    {"baud", "the baud rate", 1, kIntMax},
    {"data_bits", "data bits", 5, 8},
    {"stop_bits", "stop bits", 1, 2},
    {"count", "count", 1, kLongestRun},
}};

}  // namespace

const ArgumentRange *FindArgument(std::string_view name)
{
    for (const ArgumentRange &argument : kArguments) {
        if (argument.name == name) return &argument;
    }
    return nullptr;
}

void CheckArgument(std::string_view name, int64_t value)
{
    const ArgumentRange *range = FindArgument(name);
    if (range == nullptr) throw std::logic_error("no argument called " + std::string(name));
    if (value < range->low || value > range->high) {
        throw InvalidRequestError(std::string(range->label) + " " + std::to_string(value) + " is out of range (" +
                                  std::to_string(range->low) + " to " + std::to_string(range->high) + ")");
    }
}

cnethost::Address ParseArgumentAddress(const char *address)
{
    Require(address, "the address");
    return cnethost::ParseAddress(address);
}

int32_t RunLength(size_t count)
{
    if (count == 0) throw InvalidRequestError("count must be at least 1");
    if (count > static_cast<size_t>(kLongestRun)) {
        throw InvalidRequestError("count " + std::to_string(count) + " is larger than any area (at most " +
                                  std::to_string(kLongestRun) + ")");
    }
    return static_cast<int32_t>(count);
}

void RequireKind(const cnethost::Address &address, AreaKind kind)
{
    const AreaKind actual = cnethost::KindOf(address.letter);
    if (actual == kind) return;
    const std::string where = cnethost::FormatAddress(address.letter, address.number);
    if (actual == AreaKind::Words) throw InvalidRequestError(where + " is in a word area (D R c t), not a bit area");
    throw InvalidRequestError(where + " is in a bit area (H K L M Y C T), not a word area");
}

}  // namespace cnetc
