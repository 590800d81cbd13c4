/*
 * Builds candidate read frames from one earlier request, reusing its station digits and variable
 * names as sent. A run request first gives SB frames of rising element count; then SS frames of 1
 * to 16 blocks follow, for runs and single names alike. SingleNames supplies their names, stepping
 * through a run with NameAfter, and Frame wraps each data text between ENQ and EOT.
 */
#include "host/resync_frames.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "protocol/control_bytes.h"

namespace cnethost {
namespace {

constexpr unsigned kMostBlocks = 16;
constexpr unsigned kMostRunBytes = 120;  // the PLC answers at most 60 words in one run read

std::string Hex2(unsigned value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// Goes by the type letter at index 2, in either case, so the name must have at least three
// characters.
size_t ElementBytes(const std::string &name)
{
    switch (std::toupper(static_cast<unsigned char>(name[2]))) {
    case 'W': return 2;
    case 'D': return 4;
    case 'L': return 8;
    default: return 1;
    }
}

// The name of the element `offset` after `name` (%DW00100 + 2: %DW00102),
// in as many digits; nothing when it does not fit them or is not a plain
// decimal address.
std::optional<std::string> NameAfter(const std::string &name, unsigned offset)
{
    const std::string digits = name.substr(3);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::toupper(static_cast<unsigned char>(name[2])) == 'X') {
        return std::nullopt;
    }
    // For %DW99 + 1 this is 100, three digits where the name has two, so there is no next name.
    const std::string next = std::to_string(std::stoull(digits) + offset);
    if (next.size() > digits.size()) return std::nullopt;
    return name.substr(0, 3) + std::string(digits.size() - next.size(), '0') + next;
}

std::vector<uint8_t> Frame(const RequestShape &base, const char *type, const std::string &data)
{
    std::string text;
    text += static_cast<char>(cnetprotocol::ENQ);
    text += static_cast<char>(base.echo[0]);
    text += static_cast<char>(base.echo[1]);
    // A read even when base describes a write, so the frame changes nothing in the PLC.
    text += 'R';
    text += type;
    text += data;
    text += static_cast<char>(cnetprotocol::EOT);
    return {text.begin(), text.end()};
}

// The variables single reads take in turn.
std::vector<std::string> SingleNames(const RequestShape &base)
{
    if (!base.run) return base.names;
    std::vector<std::string> names;
    for (unsigned i = 0; i < std::min(base.count, kMostBlocks); ++i) {
        const std::optional<std::string> name = NameAfter(base.names[0], i);
        if (!name) break;
        names.push_back(*name);
    }
    // ResyncFrames indexes modulo the list's size, so it must not be empty: a bit run or a count
    // of 0 falls back to the first name.
    if (names.empty()) names.push_back(base.names[0]);
    return names;
}

}  // namespace

std::vector<std::vector<uint8_t>> ResyncFrames(const RequestShape &base)
{
    std::vector<std::vector<uint8_t>> frames;
    if (base.names.empty()) return frames;
    if (base.run) {
        const std::string &name = base.names[0];
        // The byte limit becomes an element limit: 60 for W, 30 for D, 15 for L. A run of 100
        // words therefore gives 60 frames.
        const unsigned most = std::min<unsigned>(base.count, kMostRunBytes / static_cast<unsigned>(ElementBytes(name)));
        for (unsigned k = 1; k <= most; ++k) frames.push_back(Frame(base, "SB", Hex2(unsigned(name.size())) + name + Hex2(k)));
    }
    const std::vector<std::string> names = SingleNames(base);
    for (unsigned m = 1; m <= kMostBlocks; ++m) {
        std::string data = Hex2(m);
        for (unsigned i = 0; i < m; ++i) {
            const std::string &name = names[i % names.size()];
            data += Hex2(static_cast<unsigned>(name.size())) + name;
        }
        frames.push_back(Frame(base, "SS", data));
    }
    return frames;
}

}  // namespace cnethost
