#include "cnet/codec.h"

namespace cnet {

uint8_t ToHexChar(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    return static_cast<uint8_t>(value <= 9 ? v + 0x30u : v + 0x37u);
}

int32_t FromHexChar(uint8_t character)
{
    if (character < 0x30) return 0;
    if (character <= 0x3F) return character - 0x30;
    if (character == 0x40) return 0;
    return character - 0x37;
}

uint8_t *WriteText(uint8_t *out, const char *text)
{
    while (*text != '\0') *out++ = static_cast<uint8_t>(*text++);
    return out;
}

uint8_t *WriteStationField(uint8_t *out, uint8_t station)
{
    *out++ = ToHexChar(station >> 4);
    *out++ = ToHexChar(station & 0xF);
    return out;
}

// The leading digit is not reduced modulo 10: values past the field's
// range give 'A', 'B', ... and negative values give characters below '0'.
// The PLC answers such names with a negative reply.
uint8_t *WriteFiveDigitField(uint8_t *out, int32_t value)
{
    *out++ = ToHexChar(value / 10000);
    return WriteFourDigitField(out, value % 10000);
}

uint8_t *WriteFourDigitField(uint8_t *out, int32_t value)
{
    *out++ = ToHexChar(value / 1000);
    *out++ = ToHexChar((value % 1000) / 100);
    *out++ = ToHexChar((value % 100) / 10);
    *out++ = ToHexChar(value % 10);
    return out;
}

uint8_t *WriteCountField(uint8_t *out, int32_t value)
{
    *out++ = ToHexChar((value >> 4) & 0xF);
    *out++ = ToHexChar(value & 0xF);
    return out;
}

uint8_t *WriteWordDataField(uint8_t *out, uint8_t lo, uint8_t hi)
{
    *out++ = ToHexChar(hi >> 4);
    *out++ = ToHexChar(hi & 0xF);
    *out++ = ToHexChar(lo >> 4);
    *out++ = ToHexChar(lo & 0xF);
    return out;
}

}  // namespace cnet
