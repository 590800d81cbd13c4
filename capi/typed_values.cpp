// Typed values over words: the host library's typed_value conversions on
// top of word reads and writes. Every value to write is encoded before the
// first frame is sent, so a value out of range writes nothing.

#include <cmath>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "capi/context.h"
#include "capi/operation_arguments.h"
#include "capi/value_types.h"
#include "host/errors.h"
#include "host/typed_value.h"

using namespace cnetc;
using cnethost::InvalidRequestError;
using cnethost::TypedValue;
using cnethost::ValueFormat;
using cnethost::ValueType;

namespace {

constexpr int kKnownFlags = CNET_HIGH_WORD_FIRST | CNET_BYTE_SWAP;
ValueType TypeOf(int type)
{
    const std::optional<ValueType> known = ValueTypeOf(type);
    if (!known) throw InvalidRequestError("type " + std::to_string(type) + " is no cnet_type");
    return *known;
}

ValueFormat FormatOf(int type, int flags)
{
    if ((flags & ~kKnownFlags) != 0) throw InvalidRequestError("unknown layout flags " + std::to_string(flags));
    ValueFormat format;
    format.type = TypeOf(type);
    format.order = (flags & CNET_HIGH_WORD_FIRST) != 0 ? cnethost::WordOrder::HighFirst
                                                       : cnethost::WordOrder::LowFirst;
    format.byteSwap = (flags & CNET_BYTE_SWAP) != 0;
    return format;
}

std::string TypeName(const ValueFormat &format) { return std::string(cnethost::ValueTypeName(format.type)); }

void RequireInteger(const ValueFormat &format)
{
    if (!cnethost::IsInteger(format.type)) {
        throw InvalidRequestError(TypeName(format) + " is not an integer type: use the double or string calls");
    }
}

void RequireExactInDouble(const ValueFormat &format)
{
    if (format.type == ValueType::Str) throw InvalidRequestError("str holds text: use cnet_read_string");
    if (format.type == ValueType::I64) {
        throw InvalidRequestError("i64 values do not all fit a double: use cnet_read_int64");
    }
}

// The words that `count` values take from `address`, read.
std::vector<uint16_t> ReadValueWords(cnet *ctx, const cnethost::Address &at, const ValueFormat &format, int32_t count)
{
    RequireKind(at, cnethost::AreaKind::Words);
    const int64_t words = cnethost::WordsForCount(format.type, count);
    cnethost::CheckRun(at.letter, at.number, words);
    return ctx->client->ReadWords(at.letter, at.number, static_cast<int32_t>(words)).words;
}

// Value i, decoded; CNET_EBADVALUE's message for a word that is no BCD.
TypedValue ValueAt(const ValueFormat &format, const std::vector<uint16_t> &words, const cnethost::Address &at,
                   size_t i, bool &invalid, std::string &why)
{
    const size_t per = static_cast<size_t>(cnethost::WordsPerValue(format.type));
    TypedValue value = cnethost::DecodeValue(format, std::span<const uint16_t>(words).subspan(i * per, per));
    if (std::holds_alternative<cnethost::InvalidBcd>(value) && !invalid) {
        invalid = true;
        why = cnethost::FormatAddress(at.letter, at.number + static_cast<int64_t>(i * per)) + " holds " +
              cnethost::FormatValue(format, value) + ", not a " + TypeName(format) + " number";
    }
    return value;
}

double AsDouble(const TypedValue &value)
{
    if (const auto *d = std::get_if<double>(&value)) return *d;
    if (const auto *i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
    if (const auto *u = std::get_if<uint64_t>(&value)) return static_cast<double>(*u);
    return std::nan("");
}

int64_t AsInt64(const TypedValue &value)
{
    if (const auto *i = std::get_if<int64_t>(&value)) return *i;
    if (const auto *u = std::get_if<uint64_t>(&value)) return static_cast<int64_t>(*u);
    return 0;
}

template <typename T>
std::vector<uint16_t> EncodeAll(const ValueFormat &format, const T *values, size_t count)
{
    std::vector<uint16_t> words;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint16_t> one = cnethost::EncodeValue(format, TypedValue{values[i]});
        words.insert(words.end(), one.begin(), one.end());
    }
    return words;
}

template <typename T>
int WriteValues(cnet *ctx, const char *address, const ValueFormat &format, const T *values, size_t count)
{
    const cnethost::Address at = ParseArgumentAddress(address);
    const int32_t n = RunLength(count);
    Require(values, "the values buffer");
    RequireKind(at, cnethost::AreaKind::Words);
    cnethost::CheckRun(at.letter, at.number, cnethost::WordsForCount(format.type, n));
    const std::vector<uint16_t> words = EncodeAll(format, values, count);
    ctx->client->WriteWords(at.letter, at.number, words);
    return n;
}

template <typename T, typename Convert>
int ReadValues(cnet *ctx, const char *address, const ValueFormat &format, T *values, size_t count, Convert convert)
{
    const cnethost::Address at = ParseArgumentAddress(address);
    const int32_t n = RunLength(count);
    Require(values, "the values buffer");
    const std::vector<uint16_t> words = ReadValueWords(ctx, at, format, n);
    bool invalid = false;
    std::string why;
    for (size_t i = 0; i < count; ++i) values[i] = convert(ValueAt(format, words, at, i, invalid, why));
    if (invalid) return Fail(ctx, CNET_EBADVALUE, why);
    return n;
}

}  // namespace

extern "C" {

int cnet_read_int64(cnet_t *ctx, const char *address, int type, int flags, int64_t *values, size_t count)
{
    return Guarded(ctx, [&] {
        const ValueFormat format = FormatOf(type, flags);
        RequireInteger(format);
        return ReadValues(ctx, address, format, values, count, AsInt64);
    });
}

int cnet_write_int64(cnet_t *ctx, const char *address, int type, int flags, const int64_t *values, size_t count)
{
    return Guarded(ctx, [&] {
        const ValueFormat format = FormatOf(type, flags);
        RequireInteger(format);
        return WriteValues(ctx, address, format, values, count);
    });
}

int cnet_read_double(cnet_t *ctx, const char *address, int type, int flags, double *values, size_t count)
{
    return Guarded(ctx, [&] {
        const ValueFormat format = FormatOf(type, flags);
        RequireExactInDouble(format);
        return ReadValues(ctx, address, format, values, count, AsDouble);
    });
}

int cnet_write_double(cnet_t *ctx, const char *address, int type, int flags, const double *values, size_t count)
{
    return Guarded(ctx, [&] {
        const ValueFormat format = FormatOf(type, flags);
        if (format.type == ValueType::Str) throw InvalidRequestError("str holds text: use cnet_write_string");
        return WriteValues(ctx, address, format, values, count);
    });
}

int cnet_read_string(cnet_t *ctx, const char *address, int flags, size_t chars, char *text, size_t text_size)
{
    return Guarded(ctx, [&] {
        const ValueFormat format = FormatOf(CNET_STR, flags);
        const cnethost::Address at = ParseArgumentAddress(address);
        const int32_t n = RunLength(chars);
        Require(text, "the text buffer");
        if (text_size < chars + 1) {
            return Fail(ctx, CNET_ESIZE,
                        "the text buffer holds " + std::to_string(text_size) + " bytes; " +
                            std::to_string(chars) + " characters and the NUL need " + std::to_string(chars + 1));
        }
        const std::vector<uint16_t> words = ReadValueWords(ctx, at, format, n);
        std::string value = std::get<std::string>(cnethost::DecodeValue(format, words));
        if (value.size() > chars) value.resize(chars);
        while (!value.empty() && value.back() == '\0') value.pop_back();
        std::copy(value.begin(), value.end(), text);
        text[value.size()] = '\0';
        return static_cast<int>(value.size());
    });
}

int cnet_write_string(cnet_t *ctx, const char *address, int flags, const char *text)
{
    return Guarded(ctx, [&] {
        const ValueFormat format = FormatOf(CNET_STR, flags);
        const cnethost::Address at = ParseArgumentAddress(address);
        Require(text, "the text");
        RequireKind(at, cnethost::AreaKind::Words);
        const std::vector<uint16_t> words = cnethost::EncodeValue(format, TypedValue{std::string(text)});
        cnethost::CheckRun(at.letter, at.number, static_cast<int64_t>(words.size()));
        ctx->client->WriteWords(at.letter, at.number, words);
        return static_cast<int>(words.size());
    });
}

}  // extern "C"
