// Typed values over words, through the host library's typed operations.
// Every value to write is encoded before the first frame is sent, so a
// value out of range writes nothing.

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capi/context.h"
#include "capi/operation_arguments.h"
#include "capi/value_types.h"
#include "host/errors.h"
#include "host/typed_operations.h"

using namespace cnetc;
using cnethost::InvalidRequestError;
using cnethost::TypedValue;
using cnethost::ValueType;

namespace {

// The layout bits that LayoutOf() understands; a new flag must be added here too, or it will be
// refused.
constexpr int kKnownFlags = CNET_HIGH_WORD_FIRST | CNET_BYTE_SWAP;

cnethost::WordLayout LayoutOf(int flags)
{
    // Stray bits are refused rather than ignored, so a caller's mistake cannot silently give
    // values in the wrong layout.
    if ((flags & ~kKnownFlags) != 0) throw InvalidRequestError("unknown layout flags " + std::to_string(flags));
    cnethost::WordLayout layout;
    // Flags of 0 mean low word first with no byte swap.
    layout.order = (flags & CNET_HIGH_WORD_FIRST) != 0 ? cnethost::WordOrder::HighFirst
                                                       : cnethost::WordOrder::LowFirst;
    layout.byteSwap = (flags & CNET_BYTE_SWAP) != 0;
    return layout;
}

// The address text with the type the call names.
cnethost::TypedAddress TypedAddressOf(const char *address, int type)
{
    // The type is checked before the address, so when both are bad the error names the type.
    const std::optional<ValueType> known = ValueTypeOf(type);
    if (!known) throw InvalidRequestError("type " + std::to_string(type) + " is no cnet_type");
    const cnethost::Address at = ParseArgumentAddress(address);
    // Typed values are made of words, so an address in a bit or contact area is refused here for
    // every typed call.
    RequireKind(at, cnethost::AreaKind::Words);
    return {at, *known, true};
}

std::string TypeName(ValueType type) { return std::string(cnethost::ValueTypeName(type)); }

void RequireInteger(ValueType type)
{
    // Keeps floating-point and text types away from the int64 calls, so AsInt64() is not handed a
    // double or a string.
    if (!cnethost::IsInteger(type)) {
        throw InvalidRequestError(TypeName(type) + " is not an integer type: use the double or string calls");
    }
}

void RequireExactInDouble(ValueType type)
{
    if (type == ValueType::Str) throw InvalidRequestError("str holds text: use the string calls");
    // A double holds integers exactly only up to 2^53: 9007199254740993 would come back as
    // 9007199254740992. Refusing the type avoids a rounded value that looks right.
    if (type == ValueType::I64) throw InvalidRequestError("i64 values do not all fit a double: use cnet_read_int64");
}

double AsDouble(const TypedValue &value)
{
    // The alternative held depends on the decoded type, so each numeric one is tried in turn. NaN
    // is left for a value that is no number, which lets a caller find the bad elements in the
    // array.
    if (const auto *d = std::get_if<double>(&value)) return *d;
    if (const auto *i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
    if (const auto *u = std::get_if<uint64_t>(&value)) return static_cast<double>(*u);
    return std::nan("");  // invalid BCD
}

int64_t AsInt64(const TypedValue &value)
{
    // Unlike the NaN of AsDouble(), the 0 for invalid BCD looks like a real value, so callers have
    // to heed CNET_EBADVALUE.
    if (const auto *i = std::get_if<int64_t>(&value)) return *i;
    if (const auto *u = std::get_if<uint64_t>(&value)) return static_cast<int64_t>(*u);
    return 0;  // invalid BCD
}

// Reads `count` values into values[]; CNET_EBADVALUE (the others stored)
// when words hold no BCD number, naming the first such address.
template <typename T, typename Convert>
int ReadInto(cnet *ctx, const cnethost::TypedAddress &at, int flags, T *values, size_t count, Convert convert)
{
    // Count and buffer are both checked before anything is read, so a bad argument costs no
    // traffic. LayoutOf() is also evaluated before ReadValues() starts.
    const int32_t n = RunLength(count);
    Require(values, "the values buffer");
    const cnethost::ValueRun run = cnethost::ReadValues(*ctx->client, at, n, LayoutOf(flags));
    // The loop below indexes run.values up to `count`, so a different size must stop here. The
    // exception ends as CNET_EINTERNAL.
    if (run.values.size() != count) throw std::logic_error("the host library decoded another number of values");
    std::string invalid;
    for (size_t i = 0; i < count; ++i) {
        values[i] = convert(run.values[i]);
        // Only the first bad value is described, but the loop goes on. If the second and fourth of
        // four are invalid, all four elements are stored and the message names the address of the
        // second.
        if (invalid.empty() && std::holds_alternative<cnethost::InvalidBcd>(run.values[i])) {
            invalid = cnethost::FormatAddress(run.letter, run.AddressOf(i)) + " holds " +
                      cnethost::FormatValue(run.format, run.values[i]) + ", not a " + TypeName(run.format.type) +
                      " number";
        }
    }
    // Calling Fail() directly keeps its message, because Guarded() clears the last error before
    // the body and not after it.
    return invalid.empty() ? n : Fail(ctx, CNET_EBADVALUE, invalid);
}

template <typename T>
int WriteFrom(cnet *ctx, const cnethost::TypedAddress &at, int flags, const T *values, size_t count)
{
    const int32_t n = RunLength(count);
    Require(values, "the values buffer");
    // Done before the copy below, so a refused run is not copied from the caller's array.
    cnethost::CheckValueRun(at, n);
    // Each element becomes a TypedValue holding the caller's own type, int64_t or double;
    // conversion to the PLC's type is left to WriteValues().
    const std::vector<TypedValue> typed(values, values + count);
    cnethost::WriteValues(*ctx->client, at, typed, LayoutOf(flags));
    return n;
}

}  // namespace

extern "C" {

int cnet_read_int64(cnet_t *ctx, const char *address, int type, int flags, int64_t *values, size_t count)
{
    // Talking() resets the cancel request when the body ends, even if an argument check failed and
    // nothing was sent.
    return Talking(ctx, [&] {
        const cnethost::TypedAddress at = TypedAddressOf(address, type);
        // Follows TypedAddressOf() because it needs the checked type, and precedes ReadInto() so
        // that a wrong type is refused before any traffic.
        RequireInteger(at.type);
        return ReadInto(ctx, at, flags, values, count, AsInt64);
    });
}

int cnet_write_int64(cnet_t *ctx, const char *address, int type, int flags, const int64_t *values, size_t count)
{
    return Talking(ctx, [&] {
        const cnethost::TypedAddress at = TypedAddressOf(address, type);
        RequireInteger(at.type);
        return WriteFrom(ctx, at, flags, values, count);
    });
}

int cnet_read_double(cnet_t *ctx, const char *address, int type, int flags, double *values, size_t count)
{
    return Talking(ctx, [&] {
        const cnethost::TypedAddress at = TypedAddressOf(address, type);
        // Narrower than the check in cnet_write_double(): i64 may be written from doubles but not
        // read into them.
        RequireExactInDouble(at.type);
        return ReadInto(ctx, at, flags, values, count, AsDouble);
    });
}

int cnet_write_double(cnet_t *ctx, const char *address, int type, int flags, const double *values, size_t count)
{
    return Talking(ctx, [&] {
        const cnethost::TypedAddress at = TypedAddressOf(address, type);
        // Only text is refused. The encoding in WriteValues() decides whether a given double suits
        // the type.
        if (at.type == ValueType::Str) throw InvalidRequestError("str holds text: use cnet_write_string");
        return WriteFrom(ctx, at, flags, values, count);
    });
}

int cnet_read_string(cnet_t *ctx, const char *address, int flags, size_t chars, char *text, size_t text_size)
{
    return Talking(ctx, [&] {
        const cnethost::TypedAddress at = TypedAddressOf(address, CNET_STR);
        // For text the run length counts characters, not values, and the whole run decodes to a
        // single string.
        const int32_t n = RunLength(chars);
        Require(text, "the text buffer");
        // Checked before the read, so a buffer that is too small costs no traffic: 10 characters
        // need 11 bytes, and 10 give CNET_ESIZE. RunLength() has already bounded `chars`, so
        // adding 1 cannot overflow.
        if (text_size < chars + 1) {
            return Fail(ctx, CNET_ESIZE,
                        "the text buffer holds " + std::to_string(text_size) + " bytes; " + std::to_string(chars) +
                            " characters and the NUL need " + std::to_string(chars + 1));
        }
        const cnethost::ValueRun run = cnethost::ReadValues(*ctx->client, at, n, LayoutOf(flags));
        // Trailing NULs are taken as padding and removed below: "AB" followed by two NULs is
        // stored as "AB" and returns 2. A NUL between characters stays and counts in the returned
        // length.
        std::string value = std::get<std::string>(run.values.at(0));
        while (!value.empty() && value.back() == '\0') value.pop_back();
        // Together with the buffer check above, this guarantees that the copy and its NUL fit in
        // the caller's buffer.
        if (value.size() > chars) throw std::logic_error("the host library read more text than asked for");
        std::copy(value.begin(), value.end(), text);
        text[value.size()] = '\0';
        return static_cast<int>(value.size());
    });
}

int cnet_write_string(cnet_t *ctx, const char *address, int flags, const char *text)
{
    return Talking(ctx, [&] {
        const cnethost::TypedAddress at = TypedAddressOf(address, CNET_STR);
        Require(text, "the text");
        // The text ends at its first NUL, as usual for a C string, so NULs inside it cannot be
        // written with this call.
        const TypedValue value{std::string(text)};
        // The string is passed as a run of one value, and the number WriteValues() reports is
        // returned as it is.
        return static_cast<int>(cnethost::WriteValues(*ctx->client, at, {&value, 1}, LayoutOf(flags)));
    });
}

}  // extern "C"
