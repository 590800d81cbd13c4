// The host's check of a reply to an individual read ("RSS"), on replies
// from the line: well-formed ones with a few bytes changed, and raw bytes.
//
// The oracle: a reply is taken only when it is, byte for byte, the one
// reply a PLC holding the values taken would send (the encoding leaves no
// choice but the case of the echoed command); a refused reply says why.
// Nothing escapes as an exception.
//
// Input: flags(1), variables(1), station(1); with flag 1 the values (two
// bytes each) and then up to four changes (position, byte); else the reply
// as it is.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/individual_read.h"

namespace {

using cnethost::IndividualType;
using Bytes = std::vector<uint8_t>;

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    Bytes Rest() { return Bytes(data_ + std::min(at_, size_), data_ + size_); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void Broken(const std::string &what)
{
    std::fprintf(stderr, "the reply check broke its promise: %s\n", what.c_str());
    std::abort();
}

void AppendHex(Bytes &out, unsigned value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>("0123456789ABCDEF"[(value >> (4 * i)) & 0xF]));
}

// The reply a PLC sends for these values, with the command as `command` echoes it.
Bytes Render(uint8_t station, IndividualType type, const std::vector<uint16_t> &values, const uint8_t *command)
{
    Bytes reply{0x06};
    AppendHex(reply, station, 2);
    reply.insert(reply.end(), command, command + 3);
    AppendHex(reply, static_cast<unsigned>(values.size()), 2);
    const int bytes = type == IndividualType::Words ? 2 : 1;
    for (const uint16_t v : values) {
        AppendHex(reply, static_cast<unsigned>(bytes), 2);
        AppendHex(reply, v, 2 * bytes);
    }
    reply.push_back(0x03);
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    const uint8_t flags = input.Byte();
    const IndividualType type = flags & 2 ? IndividualType::Bits : IndividualType::Words;
    const size_t variables = 1 + input.Byte() % cnethost::kIndividualReadBlocks;
    const uint8_t station = input.Byte() % 32;
    Bytes reply;
    if (flags & 1) {
        std::vector<uint16_t> values;
        for (size_t i = 0; i < variables; ++i) {
            const uint16_t v = static_cast<uint16_t>(input.Byte() << 8 | input.Byte());
            values.push_back(type == IndividualType::Bits ? v & 1 : v);
        }
        static const uint8_t kRss[] = {'R', 'S', 'S'};
        reply = Render(station, type, values, kRss);
        for (int change = 0; change < (flags >> 2) % 5; ++change) {
            const size_t at = input.Byte() % (reply.size() + 1);
            const uint8_t byte = input.Byte();
            if (at == reply.size()) reply.push_back(byte);
            else reply[at] = byte;
        }
    } else {
        reply = input.Rest();
    }

    std::string why;
    try {
        const auto taken = cnethost::TakeIndividualValues(reply, station, type, variables, why);
        if (!taken) {
            if (why.empty()) Broken("a reply refused without a reason");
            return 0;
        }
        if (!why.empty()) Broken("a reply taken with a complaint: " + why);
        if (taken->size() != variables) Broken("values taken for another number of variables");
        if (reply.size() < 6 || Render(station, type, *taken, reply.data() + 3) != reply) {
            Broken("values taken from a reply that does not hold them");
        }
    } catch (...) {
        Broken("an exception escaped the reply check");
    }
    return 0;
}
