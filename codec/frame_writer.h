// Writes one frame's text into its stretch of the send buffer. The stretch
// is checked against the buffer's end once, when the writer is made, for the
// frame's whole length; the field encoders then write without a check per
// character. They are inline: every frame is a run of them, and a call per
// character would cost more than the character.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec/codec.h"

namespace cnetcodec {

class FrameWriter {
public:
    // The `length` bytes at `offset` of `buffer`, or an empty writer
    // (Fits() false, nothing may be written) when they pass its end.
    FrameWriter(std::span<uint8_t> buffer, size_t offset, size_t length)
    {
        if (offset <= buffer.size() && length <= buffer.size() - offset) {
            at_ = buffer.data() + offset;
            end_ = at_ + length;
        }
    }

    bool Fits() const { return at_ != nullptr; }
    // True once exactly the frame's length has been written.
    bool Full() const { return at_ == end_; }

    void Byte(uint8_t byte)
    {
        assert(at_ < end_);
        *at_++ = byte;
    }

    // A fixed text, without its terminator.
    template <size_t N>
    void Text(const char (&text)[N])
    {
        assert(static_cast<size_t>(end_ - at_) >= N - 1);
        std::memcpy(at_, text, N - 1);
        at_ += N - 1;
    }

    // The byte's value in two hexadecimal digits, as ToHexChar gives them
    // nibble by nibble.
    void ByteDigits(uint8_t byte)
    {
        assert(end_ - at_ >= 2);
        std::memcpy(at_, kByteDigits[byte].data(), 2);
        at_ += 2;
    }

    // The station in two upper-case hexadecimal digits.
    void StationField(uint8_t station) { ByteDigits(station); }

    // Decimal digits. The leading digit is not reduced modulo 10: values
    // past the field's range give 'A', 'B', ... and negative values give
    // characters below '0' (signed division truncates toward zero, so every
    // digit of a negative value is 0 or negative). The PLC answers such
    // names with a negative reply. Addresses are almost always in range,
    // where unsigned arithmetic gives the same digits more cheaply.
    void FourDigitField(int32_t value)
    {
        if (value >= 0 && value <= 9999) return DecimalDigits(static_cast<uint32_t>(value), 4);
        Byte(ToHexChar(value / 1000));
        Byte(ToHexChar((value % 1000) / 100));
        Byte(ToHexChar((value % 100) / 10));
        Byte(ToHexChar(value % 10));
    }

    void FiveDigitField(int32_t value)
    {
        if (value >= 0 && value <= 99999) return DecimalDigits(static_cast<uint32_t>(value), 5);
        Byte(ToHexChar(value / 10000));
        FourDigitField(value % 10000);
    }

    // The low eight bits of the value in two hexadecimal digits.
    void CountField(int32_t value) { ByteDigits(static_cast<uint8_t>(value)); }

    // A word held low byte first, written most significant digit first.
    void WordDataField(uint8_t lo, uint8_t hi)
    {
        ByteDigits(hi);
        ByteDigits(lo);
    }

private:
    void DecimalDigits(uint32_t value, int digits)
    {
        assert(end_ - at_ >= digits);
        for (int i = digits - 1; i >= 0; --i) {
            at_[i] = static_cast<uint8_t>('0' + value % 10);
            value /= 10;
        }
        at_ += digits;
    }

    uint8_t *at_ = nullptr;
    uint8_t *end_ = nullptr;
};

}  // namespace cnetcodec
