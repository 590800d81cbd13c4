// The C API's string and number arguments on arbitrary input, over the
// simulated PLC in the process: a run of calls (settings, fault rules,
// reads and writes of words, bits, typed values and text, the helpers),
// each with addresses, counts, types, flags and values drawn from the input.
//
// Judged by what a caller must be able to rely on:
//   - nothing crashes, and every status is one of cnet.h's;
//   - a call refused (CNET_EINVAL, CNET_ESIZE) sends nothing: the frame
//     count does not move;
//   - a setter takes exactly what cnet_check_setting() takes;
//   - a write reported done is in the PLC: read back (faults cleared), the
//     words hold what was written, and a typed value written lay in its
//     type's range;
//   - a read reports the count asked for, and text within its buffer.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cnet.h"

namespace {

// The abort is what the fuzzing engine sees as a failure, so the message must be printed before
// it. A check that calls this never goes on to the code after it.
[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "capi: %s\n", what.c_str());
    std::abort();
}

// Hands out the input from front to back. Byte() gives 0 once the input is used up, so a step
// begun near the end still runs to its finish, and the same input always makes the same calls.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Low byte first: the bytes 34 12 (hex) give 0x1234. At most 8 bytes fit the result.
    uint64_t Bits(int bytes)
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= uint64_t{Byte()} << (8 * i);
        return value;
    }
    int32_t Int() { return static_cast<int32_t>(Bits(4)); }
    double Double()
    {
        // The bit pattern is taken as it comes, so NaNs, infinities, subnormals and both zeros can
        // all turn up.
        const uint64_t bits = Bits(8);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A length byte comes first, reduced to 0..most: with most = 12, a byte of 25 gives 25 % 13 =
    // 12. The text may contain NUL bytes, and callers that pass c_str() then show the API only the
    // part before the first one.
    std::string Text(size_t most)
    {
        const size_t length = std::min<size_t>(Byte() % (most + 1), size_ - std::min(at_, size_));
        std::string text(reinterpret_cast<const char *>(data_ + at_), length);
        at_ += length;
        return text;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr size_t kMostValues = 300;  // buffers the fuzzer makes; a larger count gets none

// Random text seldom spells a usable rule, so Fault() takes one of these about half the time.
const char *const kRules[] = {"nak:7132", "noreply,limit=1", "corrupt,p=0.5", "truncate,every=2", "station:5",
                              "split:5ms", "delay:30ms", "nak:1132,cmd=WSB", "noreply,every=3"};
// The last five names have no entry in Setting()'s table, so only CheckSetting() tries them.
const char *const kSettings[] = {"station",     "response_timeout",   "inter_byte_timeout", "late_limit",
                                 "read_retries", "write_retries",     "reconnect_attempts", "count",
                                 "baud",        "data_bits",          "stop_bits",          "connect_timeout"};

// Runs every step of one input on the same context, so faults and PLC contents left by one step
// meet the next. The context is borrowed: whoever made it closes it after the run.
class Run {
public:
    explicit Run(cnet_t *ctx) : ctx_(ctx) { Fast(); }

    void Step(Input &in)
    {
        // One byte picks the call: 35 % 16 = 3 reads words. The default is reached by 15 alone.
        switch (in.Byte() % 16) {
        case 0: Setting(in); break;
        case 1: Fault(in); break;
        case 2: cnet_sim_clear_faults(ctx_); break;
        case 3: ReadWords(in); break;
        case 4: WriteWords(in); break;
        case 5: ReadBits(in); break;
        case 6: SetBit(in); break;
        case 7: ReadTyped(in); break;
        case 8: WriteInt64(in); break;
        case 9: WriteDouble(in); break;
        case 10: ReadString(in); break;
        case 11: WriteString(in); break;
        case 12: Stats(in); break;
        case 13: Helpers(in); break;
        case 14: CheckSetting(in); break;
        default: cnet_cancel(ctx_); break;
        }
    }

private:
    // Short time-outs and few retries, so that a fault costs milliseconds.
    void Fast()
    {
        // Also called after each drawn setting and before each read back, so a drawn station or
        // long time-out does not reach the next step.
        cnet_set_station(ctx_, 1);
        cnet_set_response_timeout(ctx_, 20);
        cnet_set_inter_byte_timeout(ctx_, 10);
        cnet_set_late_limit(ctx_, 0);
        cnet_set_read_retries(ctx_, 1);
        cnet_set_write_retries(ctx_, 0);
        cnet_set_confirm_reads(ctx_, 0);
    }

    // Callers take this count before a call and compare it afterwards; an equal count means that
    // the call sent nothing.
    uint64_t Frames()
    {
        cnet_stats stats{};
        if (cnet_get_stats(ctx_, &stats, sizeof stats) != CNET_OK) Fail("cnet_get_stats failed");
        return stats.frames;
    }

    // The status of a call that began with `before` frames sent.
    void Judge(int status, uint64_t before, const char *call)
    {
        // CNET_EINTERNAL is taken as the lowest status there is, so anything below it is unknown.
        // It is itself a failure whatever the input, while the other errors are legal answers.
        if (status < CNET_EINTERNAL) Fail(std::string(call) + " returned an unknown status " + std::to_string(status));
        if (status == CNET_EINTERNAL) Fail(std::string(call) + ": " + cnet_last_error_message(ctx_));
        // Only these two refusals promise silence. Other errors, such as a missing reply, can come
        // after frames have gone out, so their count is not compared.
        if ((status == CNET_EINVAL || status == CNET_ESIZE) && Frames() != before) {
            Fail(std::string(call) + " was refused (" + cnet_last_error_message(ctx_) + ") but sent frames");
        }
    }

    static std::string Address(Input &in)
    {
        // The remainder picks the kind of address: 0 is free text, 1 a letter with any 32-bit
        // number, 2 a letter with a number from the table, 3 that number plus one. A byte of 7
        // leaves 3, so D with 65535 becomes "D65536", just past the edge.
        const uint8_t how = in.Byte();
        if (how % 4 == 0) return in.Text(12);
        static const char kLetters[] = "DRctHKLMYCTdQ";
        static const int32_t kNumbers[] = {0, 1, 15, 16, 17, 99, 9999, 65535, 99990, 99999, 100000, 1599999, -1};
        // The size less one leaves out the array's closing NUL, which is no letter to draw.
        const char letter = kLetters[in.Byte() % (sizeof kLetters - 1)];
        const int32_t number = how % 4 == 1 ? in.Int() : kNumbers[in.Byte() % std::size(kNumbers)] + (how % 4 == 3);
        return std::string(1, letter) + std::to_string(number);
    }

    static size_t Count(Input &in)
    {
        // Most draws are small counts of 1 to 40 that can succeed. Case 2 gives even counts from
        // 100 to 610, on both sides of kMostValues: a byte of 100 gives 300, which gets a buffer,
        // and 101 gives 302, which gets none. Case 1 gives any 64-bit number, to try size
        // arithmetic that could wrap.
        switch (in.Byte() % 8) {
        case 0: return 0;
        case 1: return static_cast<size_t>(in.Bits(8));
        case 2: return 100 + in.Byte() * 2;
        default: return 1 + in.Byte() % 40;
        }
    }

    void Setting(Input &in)
    {
        using Setter = int (*)(cnet_t *, int);
        static const struct {
            const char *check;  // its name for cnet_check_setting, or null
            Setter set;
        } kSetters[] = {{"station", cnet_set_station},
                        {"response_timeout", cnet_set_response_timeout},
                        {"inter_byte_timeout", cnet_set_inter_byte_timeout},
                        {"late_limit", cnet_set_late_limit},
                        {"read_retries", cnet_set_read_retries},
                        {"write_retries", cnet_set_write_retries},
                        {"reconnect_attempts", cnet_set_reconnect_attempts},
                        {nullptr, cnet_set_confirm_reads}};
        const auto &setter = kSetters[in.Byte() % std::size(kSetters)];
        // Half the values lie in -128..127, since a draw over the whole int range would seldom hit
        // a setting's legal values.
        const int value = in.Byte() % 2 ? in.Int() : static_cast<int8_t>(in.Byte());
        const uint64_t before = Frames();
        const int status = setter.set(ctx_, value);
        Judge(status, before, "a setter");
        if (status != CNET_OK && status != CNET_EINVAL) Fail("a setter returned " + std::to_string(status));
        // Stricter than Judge(): a setter must send nothing even when it succeeds.
        if (Frames() != before) Fail("a setter sent frames");
        if (setter.check != nullptr) {
            // The check gets the same value as decimal text. Both must accept or both refuse, and
            // on acceptance the number parsed must be the number given. The entry with a null name
            // has no check to compare with.
            int64_t checked = 0;
            const int verdict = cnet_check_setting(setter.check, std::to_string(value).c_str(), &checked);
            if ((verdict == CNET_OK) != (status == CNET_OK) || (verdict == CNET_OK && checked != value)) {
                Fail(std::string(setter.check) + " " + std::to_string(value) + ": the setter and the check disagree");
            }
        }
        if (status == CNET_OK && setter.set == cnet_set_station && cnet_get_station(ctx_) != value) {
            Fail("the station set is not the station kept");
        }
        // Undoes the drawn value at once; a long time-out left in place would make each later
        // fault slow.
        Fast();
    }

    void Fault(Input &in)
    {
        // A rule that is taken stays for the following steps until step 2 or a read back clears
        // it.
        const std::string rule = in.Byte() % 2 ? in.Text(40) : kRules[in.Byte() % std::size(kRules)];
        const uint64_t before = Frames();
        const int status = cnet_sim_add_fault(ctx_, rule.c_str());
        if (status != CNET_OK && status != CNET_EINVAL) Fail("cnet_sim_add_fault returned " + std::to_string(status));
        if (Frames() != before) Fail("adding a fault sent frames");
    }

    // Before reading back a write reported done: faults gone, so that the
    // line answers. A read back that still fails (a late reply in the way,
    // a cancel) is no verdict either way.
    void ReadBack()
    {
        cnet_sim_clear_faults(ctx_);
        Fast();
    }

    void ReadWords(Input &in)
    {
        const std::string address = Address(in);
        const size_t count = Count(in);
        // A count above the limit gets an empty vector and a null pointer below, so the call has
        // to refuse it without touching the buffer. For a count of 0 either a refusal or a result
        // of 0 passes.
        std::vector<uint16_t> words(count <= kMostValues ? count : 0);
        const uint64_t before = Frames();
        const int status = cnet_read_words(ctx_, address.c_str(), count <= kMostValues ? words.data() : nullptr, count);
        Judge(status, before, "cnet_read_words");
        if (count > kMostValues && status >= 0) Fail("cnet_read_words took a NULL buffer");
        if (status >= 0 && static_cast<size_t>(status) != count) Fail("cnet_read_words read another count");
    }

    void WriteWords(Input &in)
    {
        const std::string address = Address(in);
        const size_t count = Count(in);
        std::vector<uint16_t> words(count <= kMostValues ? count : 0);
        // Once the input has run out the remaining words are 0, which is as good a value to write
        // as any other.
        for (uint16_t &word : words) word = static_cast<uint16_t>(in.Bits(2));
        const uint64_t before = Frames();
        const int status = cnet_write_words(ctx_, address.c_str(), count <= kMostValues ? words.data() : nullptr, count);
        Judge(status, before, "cnet_write_words");
        // A failed write claims nothing about the PLC, so there is nothing to read back.
        if (status < 0) return;
        // These two checks must stay ahead of the vector below: a drawn count can be any 64-bit
        // number, and only one within the limit may be allocated.
        if (count > kMostValues) Fail("cnet_write_words took a NULL buffer");
        if (static_cast<size_t>(status) != count) Fail("cnet_write_words wrote another count");
        ReadBack();
        std::vector<uint16_t> held(count);
        if (cnet_read_words(ctx_, address.c_str(), held.data(), count) == static_cast<int>(count) && held != words) {
            Fail("words reported written at " + address + " are not in the PLC");
        }
    }

    void ReadBits(Input &in)
    {
        const std::string address = Address(in);
        const size_t count = Count(in);
        // The fill of 7 is neither 0 nor 1, so a bit the call counted but never stored is caught
        // by the loop at the end.
        std::vector<uint8_t> bits(count <= kMostValues ? count : 0, 7);
        const uint64_t before = Frames();
        const int status = cnet_read_bits(ctx_, address.c_str(), count <= kMostValues ? bits.data() : nullptr, count);
        Judge(status, before, "cnet_read_bits");
        if (status < 0) return;
        if (count > kMostValues || static_cast<size_t>(status) != count) Fail("cnet_read_bits read another count");
        for (const uint8_t bit : bits) {
            if (bit > 1) Fail("cnet_read_bits gave a bit other than 0 or 1");
        }
    }

    void SetBit(Input &in)
    {
        const std::string address = Address(in);
        // About one draw in four is any int, to see that values other than 0 and 1 are refused.
        const int value = in.Byte() % 4 == 0 ? in.Int() : in.Byte() % 2;
        const uint64_t before = Frames();
        const int status = cnet_set_bit(ctx_, address.c_str(), value);
        Judge(status, before, "cnet_set_bit");
        if (status < 0) return;
        if (value != 0 && value != 1) Fail("cnet_set_bit took " + std::to_string(value));
        ReadBack();
        // Starts as neither bit value, so a read that reports one bit without storing it fails the
        // comparison.
        uint8_t held = 7;
        if (cnet_read_bits(ctx_, address.c_str(), &held, 1) == 1 && held != value) {
            Fail("a bit reported set at " + address + " is not in the PLC");
        }
    }

    // About one draw in sixteen is any int, to try unknown types; the rest are valid ones, so that
    // most calls get past the argument checks.
    static int Type(Input &in) { return in.Byte() % 16 == 0 ? in.Int() : in.Byte() % CNET_TYPE_COUNT; }
    static int Flags(Input &in) { return in.Byte() % 16 == 0 ? in.Int() : in.Byte() % 4; }

    void ReadTyped(Input &in)
    {
        const std::string address = Address(in);
        const int type = Type(in);
        const int flags = Flags(in);
        const size_t count = Count(in);
        const bool buffer = count <= kMostValues;
        const uint64_t before = Frames();
        int status = 0;
        // Both value forms are tried with every type, matching or not. The values read are not
        // judged, since the PLC may hold anything here; the write steps compare values.
        if (in.Byte() % 2) {
            std::vector<int64_t> values(buffer ? count : 0);
            status = cnet_read_int64(ctx_, address.c_str(), type, flags, buffer ? values.data() : nullptr, count);
        } else {
            std::vector<double> values(buffer ? count : 0);
            status = cnet_read_double(ctx_, address.c_str(), type, flags, buffer ? values.data() : nullptr, count);
        }
        Judge(status, before, "a typed read");
        // The status counts values, not words: three values of a four-word type must give 3, not
        // 12.
        if (status >= 0 && (!buffer || static_cast<size_t>(status) != count)) Fail("a typed read read another count");
    }

    // False also for a type that has no integer range, so an int64 write accepted for such a type
    // is reported as a failure.
    bool InTypeRange(int type, int64_t value)
    {
        int64_t low = 0;
        int64_t high = 0;
        return cnet_type_range(type, &low, &high) == CNET_OK && value >= low && value <= high;
    }

    void WriteInt64(Input &in)
    {
        const std::string address = Address(in);
        const int type = Type(in);
        const int flags = Flags(in);
        const size_t count = Count(in);
        const bool buffer = count <= kMostValues;
        std::vector<int64_t> values(buffer ? count : 0);
        // Half the values span all 64 bits and half lie in -128..127, so narrow types see both
        // values to refuse and values to take.
        for (int64_t &v : values) v = in.Byte() % 2 ? static_cast<int64_t>(in.Bits(8)) : static_cast<int8_t>(in.Byte());
        const uint64_t before = Frames();
        const int status = cnet_write_int64(ctx_, address.c_str(), type, flags, buffer ? values.data() : nullptr, count);
        Judge(status, before, "cnet_write_int64");
        if (status < 0) return;
        if (!buffer || static_cast<size_t>(status) != count) Fail("cnet_write_int64 wrote another count");
        // A single value outside the range must refuse the whole call, so once a write is accepted
        // every value is checked.
        for (const int64_t v : values) {
            if (!InTypeRange(type, v)) Fail("cnet_write_int64 took " + std::to_string(v) + " outside its type");
        }
        ReadBack();
        std::vector<int64_t> held(count);
        // Read with the same type and flags as the write, since both can decide how the words are
        // put together.
        if (cnet_read_int64(ctx_, address.c_str(), type, flags, held.data(), count) == static_cast<int>(count) &&
            held != values) {
            Fail("values reported written at " + address + " are not in the PLC");
        }
    }

    void WriteDouble(Input &in)
    {
        const std::string address = Address(in);
        const int type = Type(in);
        const int flags = Flags(in);
        const size_t count = Count(in);
        const bool buffer = count <= kMostValues;
        std::vector<double> values(buffer ? count : 0);
        // The small half steps in quarters from -32 to 31.75, giving whole and fractional values:
        // a byte of 4 is 1.0, a byte of 6 is 1.5. All are exact in a float too.
        for (double &v : values) v = in.Byte() % 2 ? in.Double() : static_cast<int8_t>(in.Byte()) / 4.0;
        const uint64_t before = Frames();
        const int status = cnet_write_double(ctx_, address.c_str(), type, flags, buffer ? values.data() : nullptr, count);
        Judge(status, before, "cnet_write_double");
        if (status < 0) return;
        if (!buffer || static_cast<size_t>(status) != count) Fail("cnet_write_double wrote another count");
        // Only the status matters here: success marks an integer type, and the null pointers say
        // that the limits are not wanted.
        const bool integer = cnet_type_range(type, nullptr, nullptr) == CNET_OK;
        for (const double v : values) {
            // The upper bound is exclusive because 2^63 does not fit int64_t, while -2^63 does.
            // The test has to come before the cast below, which is undefined for NaN, infinity or
            // a value out of range.
            const bool whole = std::isfinite(v) && std::trunc(v) == v && v >= -0x1p63 && v < 0x1p63;
            if (integer && (!whole || !InTypeRange(type, static_cast<int64_t>(v)))) {
                Fail("cnet_write_double took a value outside its integer type");
            }
            // This bound lies halfway between the largest float, 0x1.fffffep127, and 2^128. From
            // there on rounding gives infinity, while anything below still rounds to a finite
            // float. Infinity itself and NaN may be written.
            if (type == CNET_F32 && std::isfinite(v) && std::fabs(v) >= 0x1.ffffffp127) {
                Fail("cnet_write_double took a value beyond f32");
            }
        }
        ReadBack();
        if (integer) {
            std::vector<int64_t> held(count);
            // Integer types are read back as int64_t, which is exact, where a double would round
            // large 64-bit values. The casts in the loop are defined because every value passed
            // the whole-number test above.
            if (cnet_read_int64(ctx_, address.c_str(), type, flags, held.data(), count) != static_cast<int>(count)) return;
            for (size_t i = 0; i < count; ++i) {
                if (held[i] != static_cast<int64_t>(values[i])) Fail("a whole value reported written is not in the PLC");
            }
            return;
        }
        std::vector<double> held(count);
        if (cnet_read_double(ctx_, address.c_str(), type, flags, held.data(), count) != static_cast<int>(count)) return;
        for (size_t i = 0; i < count; ++i) {
            // An f32 keeps only the nearest float, so 0.1 is expected back as that float widened
            // to double, not as 0.1 itself.
            const double expected = type == CNET_F32 ? static_cast<double>(static_cast<float>(values[i])) : values[i];
            // Any NaN matches any other, since its payload bits may change on the way. All else is
            // compared by its bits, which tells -0.0 from 0.0 where == would not.
            const bool same = std::isnan(expected) ? std::isnan(held[i]) : std::memcmp(&held[i], &expected, 8) == 0;
            if (!same) Fail("a float reported written is not in the PLC");
        }
    }

    void ReadString(Input &in)
    {
        const std::string address = Address(in);
        const int flags = Flags(in);
        const size_t chars = Count(in);
        // Mostly just enough for the text and its NUL; about one time in four 0 to 63 bytes, which
        // may be too few. If chars is the largest size_t, chars + 1 wraps to 0 and no successful
        // result can pass the check below.
        const size_t size = in.Byte() % 4 == 0 ? in.Byte() % 64 : chars + 1;
        const bool buffer = size <= kMostValues + 1;
        // Filled with 'x' so that a NUL the call failed to write is not found there by chance.
        std::vector<char> text(buffer ? size : 0, 'x');
        const uint64_t before = Frames();
        const int status = cnet_read_string(ctx_, address.c_str(), flags, chars, buffer ? text.data() : nullptr, size);
        Judge(status, before, "cnet_read_string");
        if (status < 0) return;
        // The order matters: the status is shown to lie inside the buffer before it is used as an
        // index.
        if (!buffer || static_cast<size_t>(status) > chars || static_cast<size_t>(status) >= size ||
            text[static_cast<size_t>(status)] != '\0') {
            Fail("cnet_read_string gave text beyond what was asked or without its NUL");
        }
    }

    void WriteString(Input &in)
    {
        const std::string address = Address(in);
        const int flags = Flags(in);
        const std::string text = in.Text(40);
        const uint64_t before = Frames();
        const int status = cnet_write_string(ctx_, address.c_str(), flags, text.c_str());
        Judge(status, before, "cnet_write_string");
        if (status < 0) return;
        // Counted to the first NUL, as the API sees it, not by text.size().
        const size_t length = std::strlen(text.c_str());
        // Two characters share a word and an odd last one takes a word of its own: 5 characters
        // give 3 words, an empty text gives 0.
        if (static_cast<size_t>(status) != (length + 1) / 2) Fail("cnet_write_string wrote another number of words");
        ReadBack();
        std::vector<char> held(length + 1);
        const int got = cnet_read_string(ctx_, address.c_str(), flags, length, held.data(), held.size());
        // A negative result is no verdict, as in the other read backs. Both sides are compared up
        // to their first NUL.
        if (got >= 0 && std::string(held.data()) != text.c_str()) Fail("text reported written is not in the PLC");
    }

    void Stats(Input &in)
    {
        // Twice the struct's size leaves room for a given size larger than the struct as well as a
        // smaller one. Every size must succeed, even 0, and the bytes from that size on must keep
        // their pattern.
        unsigned char buffer[2 * sizeof(cnet_stats)];
        const size_t size = in.Byte() % sizeof buffer;
        std::memset(buffer, 0xA5, sizeof buffer);
        if (cnet_get_stats(ctx_, reinterpret_cast<cnet_stats *>(buffer), size) != CNET_OK) Fail("cnet_get_stats failed");
        for (size_t i = size; i < sizeof buffer; ++i) {
            if (buffer[i] != 0xA5) Fail("cnet_get_stats wrote past the size given");
        }
    }

    // These calls need no context. Each must give a sensible answer for any text or number,
    // including negative numbers.
    static void Helpers(Input &in)
    {
        const std::string text = in.Text(16);
        const int number = in.Int();
        if (cnet_strerror(number) == nullptr || cnet_nak_meaning(number) == nullptr) Fail("a helper returned NULL");
        const int kind = cnet_address_kind(text.c_str());
        if (kind != CNET_EINVAL && (kind < CNET_AREA_WORDS || kind > CNET_AREA_CONTACTS)) Fail("an unknown area kind");
        const int type = cnet_type_from_name(text.c_str());
        if (type != CNET_EINVAL && (type < CNET_U16 || type >= CNET_TYPE_COUNT)) Fail("an unknown type");
        if (type != CNET_EINVAL && text != cnet_type_name(type)) Fail("a type whose name is not its own");
        // A number that is no type may have a null name. A name that is given must lead back to
        // the same number.
        if (const char *name = cnet_type_name(number); name && cnet_type_from_name(name) != number) {
            Fail("a type name that names another type");
        }
        // The remainder keeps the sign, so -15 to 15 are tried: the small type numbers, and those
        // just outside them.
        const int words = cnet_type_words(number % 16);
        if (words != CNET_EINVAL && (words < 1 || words > 4)) Fail("a type of no known width");
        // Starts with low above high, so a call that reports success without storing a range is
        // caught as well.
        int64_t low = 1;
        int64_t high = 0;
        if (cnet_type_range(number, &low, &high) == CNET_OK && low > high) Fail("a type range upside down");
    }

    static void CheckSetting(Input &in)
    {
        // About one time in eight the name is null, which must be answered with one of the two
        // statuses like any other name.
        const char *setting = in.Byte() % 8 == 0 ? nullptr : kSettings[in.Byte() % std::size(kSettings)];
        const std::string text = in.Text(30);
        // A negative mark serves both checks: a refusal must leave it as it was, and a success
        // that stores nothing leaves it negative and fails the last check.
        int64_t value = -12345;
        const int status = cnet_check_setting(setting, text.c_str(), &value);
        if (status != CNET_OK && status != CNET_EINVAL) Fail("cnet_check_setting returned " + std::to_string(status));
        if (status == CNET_EINVAL && value != -12345) Fail("cnet_check_setting refused yet stored a value");
        if (status == CNET_OK && value < 0) Fail("cnet_check_setting took a negative value");
    }

    cnet_t *ctx_;
};

}  // namespace

// Each input gets a freshly opened simulator, so a failure depends on that input alone and can be
// repeated from it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Together with the limit of 24 steps this bounds the time one input can take.
    if (size > 2048) return 0;
    cnet_t *ctx = nullptr;
    // No context exists when the open fails, so the message is asked for with a null one.
    if (cnet_open_sim(&ctx, 1) != CNET_OK) Fail(std::string("cnet_open_sim: ") + cnet_last_error_message(nullptr));
    {
        // The inner block ends the run before the context it borrows is closed.
        Run run(ctx);
        Input in(data, size);
        for (int steps = 0; steps < 24 && !in.Empty(); ++steps) run.Step(in);
    }
    cnet_close(ctx);
    return 0;
}
