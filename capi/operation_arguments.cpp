/*
 * Turns raw C arguments into host-library values, or throws InvalidRequestError with a text that
 * names the offending value. The exported functions call these checks inside Guarded(), which
 * makes the error CNET_EINVAL and keeps the text as the last error. They touch no connection, so
 * they can run in any order before a request is built.
 */
#include "capi/operation_arguments.h"

#include <string>

#include "capi/context.h"
#include "host/errors.h"

namespace cnetc {

using cnethost::AreaKind;
using cnethost::InvalidRequestError;

void CheckRange(int value, int low, int high, const char *what)
{
    if (value < low || value > high) {
        throw InvalidRequestError(std::string(what) + " " + std::to_string(value) + " is out of range (" +
                                  std::to_string(low) + " to " + std::to_string(high) + ")");
    }
}

cnethost::Address ParseArgumentAddress(const char *address)
{
    Require(address, "the address");
    return cnethost::ParseAddress(address);
}

int32_t RunLength(size_t count)
{
    // A zero count is refused rather than treated as an empty success.
    if (count == 0) throw InvalidRequestError("count must be at least 1");
    // No area holds more than this many units; CheckRun names the exact end.
    constexpr size_t kLongest = static_cast<size_t>(cnethost::kMaxBitNumber) + 1;
    // The comparison is made in size_t, before the cast below, so a huge count cannot wrap into a
    // small or negative run length.
    if (count > kLongest) throw InvalidRequestError("count " + std::to_string(count) + " is larger than any area");
    return static_cast<int32_t>(count);
}

void RequireKind(const cnethost::Address &address, AreaKind kind)
{
    // The letter alone fixes the kind; the number is used just for the message.
    const AreaKind actual = cnethost::KindOf(address.letter);
    if (actual == kind) return;
    const std::string where = cnethost::FormatAddress(address.letter, address.number);
    if (actual == AreaKind::Words) throw InvalidRequestError(where + " is in a word area (D R c t), not a bit area");
    throw InvalidRequestError(where + " is in a bit area (H K L M Y C T), not a word area");
}

}  // namespace cnetc
