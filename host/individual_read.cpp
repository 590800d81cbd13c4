/*
 * Builds the request frame of an individual read and takes the values out of its reply. Both
 * directions share the same fixed overhead and the same two-digit upper-case hex for station,
 * counts and lengths. On the way out the variables are checked first, then named, then written as
 * length and name. On the way back the exact reply length is settled first, because the later
 * steps index the reply without bounds checks of their own. A bad request throws, while a bad
 * reply returns nothing and a reason, which leaves the choice of error to the caller.
 */
#include "host/individual_read.h"

#include "host/errors.h"
#include "protocol/control_bytes.h"
#include "protocol/devices.h"
#include "protocol/frame_text.h"

namespace cnethost {
namespace {

// <ENQ> station(2) RSS NN ... <EOT>, and <ACK> station(2) RSS NN ... <ETX>.
constexpr size_t kFrameOverhead = 1 + 2 + 3 + 2 + 1;
// The opening byte is at 0, the station at 1 and 2, RSS at 3 to 5 and the block count at 6 and 7,
// so blocks start at 8.
constexpr size_t kBlockCountAt = 6;
constexpr size_t kFirstBlockAt = 8;
constexpr size_t kShortestExcerpt = 40;

// Bytes of data, each sent as two digits: a word takes four characters and a bit two.
size_t DataBytes(IndividualType type) { return type == IndividualType::Words ? 2 : 1; }

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

bool IsUpperHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The memory area a device letter names in frames; any other byte as it is.
char AreaLetter(char letter)
{
    const cnetprotocol::Device *device = cnetprotocol::FindDevice(static_cast<uint8_t>(letter));
    return device ? device->area : letter;
}

// The value of an upper-case hexadecimal digit.
uint8_t HexValue(uint8_t c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); }

// The letter is checked first, since the kind and the range both depend on it. The number is then
// checked as a run of one.
void CheckVariable(IndividualType type, const Address &v)
{
    if (!IsDeviceLetter(v.letter)) throw InvalidRequestError(std::string("no device letter ") + v.letter);
    const bool word = KindOf(v.letter) == AreaKind::Words;
    if (word != (type == IndividualType::Words)) {
        throw InvalidRequestError(FormatAddress(v.letter, v.number) +
                                  (word ? " is a word: not in a frame of bits" : " is a bit: not in a frame of words"));
    }
    CheckRun(v.letter, v.number, 1);
}

void AppendDigits(std::vector<uint8_t> &out, uint8_t byte)
{
    out.push_back(static_cast<uint8_t>(kUpperHexDigits[byte >> 4]));
    out.push_back(static_cast<uint8_t>(kUpperHexDigits[byte & 0x0F]));
}

// Two digits at `at`, or nothing when either is not an upper-case digit.
std::optional<uint8_t> HexByte(std::span<const uint8_t> reply, size_t at)
{
    // Reads at and at + 1 unchecked; the caller must have made sure that both lie within the
    // reply.
    if (!IsUpperHexDigit(reply[at]) || !IsUpperHexDigit(reply[at + 1])) return std::nullopt;
    return static_cast<uint8_t>(HexValue(reply[at]) << 4 | HexValue(reply[at + 1]));
}

std::string Excerpt(std::span<const uint8_t> reply)
{
    const std::string text = cnetprotocol::FrameText(reply.first(std::min(reply.size(), kShortestExcerpt)));
    return reply.size() > kShortestExcerpt ? text + "..." : text;
}

}  // namespace

std::string IndividualName(IndividualType type, const Address &v)
{
    std::string name{'%', AreaLetter(v.letter),
                     type == IndividualType::Words ? 'W' : 'X'};
    // Areas of this kind split the number into word and bit: 44 is word 2, bit 12, written 2C. The
    // others keep the plain decimal number.
    if (KindOf(v.letter) != AreaKind::BitsInWords) return name + std::to_string(v.number);
    return name + std::to_string(v.number / 16) + kUpperHexDigits[v.number % 16];
}

size_t IndividualRequestBytes(IndividualType type, std::span<const Address> variables)
{
    // Each variable adds two length digits and its name: D100 alone, named %DW100, gives 9 + 2 + 6
    // = 17 bytes.
    size_t bytes = kFrameOverhead;
    for (const Address &v : variables) bytes += 2 + IndividualName(type, v).size();
    return bytes;
}

size_t IndividualReplyBytes(IndividualType type, size_t variables)
{
    // Sixteen words give 9 + 16 * 6 = 105 bytes, sixteen bits 9 + 16 * 4 = 73.
    return kFrameOverhead + variables * (2 + 2 * DataBytes(type));
}

std::vector<uint8_t> IndividualReadFrame(uint8_t station, IndividualType type, std::span<const Address> variables)
{
    // The upper limit also keeps the count within the one byte it is written as below.
    if (variables.empty() || variables.size() > kIndividualReadBlocks) {
        throw InvalidRequestError("an individual read names 1 to " + std::to_string(kIndividualReadBlocks) +
                                  " variables, not " + std::to_string(variables.size()));
    }
    // Every variable is checked before any is named (a name of an address
    // out of range is no name at all).
    for (const Address &v : variables) CheckVariable(type, v);
    std::vector<uint8_t> frame;
    frame.reserve(IndividualRequestBytes(type, variables));
    frame.push_back(cnetprotocol::ENQ);
    AppendDigits(frame, station);
    frame.insert(frame.end(), {'R', 'S', 'S'});
    // The count is hexadecimal: sixteen variables are written as 10.
    AppendDigits(frame, static_cast<uint8_t>(variables.size()));
    for (const Address &v : variables) {
        const std::string name = IndividualName(type, v);
        AppendDigits(frame, static_cast<uint8_t>(name.size()));
        frame.insert(frame.end(), name.begin(), name.end());
    }
    frame.push_back(cnetprotocol::EOT);
    return frame;
}

std::optional<std::vector<uint16_t>> TakeIndividualValues(std::span<const uint8_t> reply, uint8_t station,
                                                          IndividualType type, size_t variables, std::string &why)
{
    // Fills in `why` and returns the empty result, so that each failed check is a single return.
    const auto fault = [&](const std::string &what) {
        why = "reply " + Excerpt(reply) + " to an individual read of " + std::to_string(variables) + " " +
              (type == IndividualType::Words ? "words" : "bits") + ": " + what;
        return std::nullopt;
    };
    const size_t expected = IndividualReplyBytes(type, variables);
    // This must stay ahead of the other checks: with the length exact, every index used below is
    // inside the reply.
    if (reply.size() != expected) {
        return fault(std::to_string(reply.size()) + " bytes, not " + std::to_string(expected));
    }
    if (reply[0] != cnetprotocol::ACK) return fault("does not open with ACK");
    // An empty optional equals no number, so characters that are not upper-case hex digits fail
    // this comparison too, as they do for the block count and byte counts.
    if (HexByte(reply, 1) != station) return fault("not from station " + std::to_string(station));
    // The echo is accepted in either case, letter by letter, although the request is written in
    // upper case.
    const bool command = (reply[3] == 'R' || reply[3] == 'r') && (reply[4] == 'S' || reply[4] == 's') &&
                         (reply[5] == 'S' || reply[5] == 's');
    if (!command) return fault("does not echo RSS");
    if (HexByte(reply, kBlockCountAt) != variables) return fault("block count is not " + std::to_string(variables));
    const size_t size = DataBytes(type);
    std::vector<uint16_t> values;
    values.reserve(variables);
    for (size_t block = 0, at = kFirstBlockAt; block < variables; ++block) {
        const std::string which = "block " + std::to_string(block + 1);
        if (HexByte(reply, at) != size) return fault(which + " does not carry " + std::to_string(size) + " bytes");
        at += 2;
        uint16_t value = 0;
        // The high byte comes first: the digits 12 34 become 0x12, then 0x12 << 8 | 0x34 = 0x1234.
        // A bit makes one pass.
        for (size_t i = 0; i < size; ++i, at += 2) {
            const std::optional<uint8_t> byte = HexByte(reply, at);
            if (!byte) return fault(which + " holds a character that is not a hexadecimal digit");
            value = static_cast<uint16_t>(value << 8 | *byte);
        }
        if (type == IndividualType::Bits && value > 1) return fault(which + " holds a bit other than 00 or 01");
        values.push_back(value);
    }
    // With the length and every block's size confirmed, the last byte is the one right after the
    // last block.
    if (reply[expected - 1] != cnetprotocol::ETX) return fault("does not close with ETX where its blocks end");
    return values;
}

}  // namespace cnethost
