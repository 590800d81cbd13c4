#include "sim/request_parser.h"

#include <cctype>

#include "sim/protocol.h"

namespace cnetsim {
namespace {

using namespace protocol;

constexpr unsigned kMaxBlocks = 16;
constexpr unsigned kMaxNameLength = 16;
constexpr unsigned kMaxRunBytes = 120;  // 60 words
constexpr std::size_t kHeaderSize = 6;  // ENQ, station (2), command, type (2)

// The first fault found ends the parse; ParseBody turns it into the answer.
struct Refusal {
    ErrorCode code;
};
[[noreturn]] void Refuse(ErrorCode code) { throw Refusal{code}; }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsLetter(std::uint8_t c) { return std::isalpha(c) != 0 && c < 0x80; }

// The fields of the structured data, taken in order.
class Fields {
public:
    explicit Fields(std::string_view text) : text_(text) {}

    // A frame that ends before a field its own lengths announce has a wrong length field.
    std::string_view Take(std::size_t n)
    {
        if (text_.size() - position_ < n) Refuse(ErrorCode::BadFrame);
        const std::string_view field = text_.substr(position_, n);
        position_ += n;
        return field;
    }

    unsigned Count()  // a count or a length: two hexadecimal characters
    {
        const std::optional<std::uint64_t> value = HexNumber(Take(2));
        if (!value) Refuse(ErrorCode::NotHexadecimal);
        return static_cast<unsigned>(*value);
    }

    void ExpectEnd() const
    {
        if (position_ != text_.size()) Refuse(ErrorCode::ExtraCharacters);
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool IsWordBitArea(char area) { return std::string_view("PMKLF").find(area) != std::string_view::npos; }
bool IsContactArea(char area) { return area == 'T' || area == 'C'; }

std::optional<DataType> DataTypeOf(char letter)
{
    switch (Upper(letter)) {
    case 'X': return DataType::Bit;
    case 'B': return DataType::Byte;
    case 'W': return DataType::Word;
    case 'D': return DataType::Double;
    case 'L': return DataType::Long;
    default: return std::nullopt;
    }
}

// Address digits are decimal; anything else names no place in the area.
std::uint64_t DecimalAddress(std::string_view digits)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') Refuse(ErrorCode::AddressBeyondArea);
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;  // at most 13 digits: no overflow
}

// '%', area letter, data-type letter, address. A bit of P M K L F is
// addressed by its word in decimal and the bit in one hexadecimal digit
// (%MX000025: word 2, bit 5); a bit of T or C by the contact number.
Variable ParseName(std::string_view name, bool inRun, std::string_view areas)
{
    if (name.empty() || name[0] != '%' || name.size() < 2) Refuse(ErrorCode::BadFrame);
    Variable variable;
    variable.area = Upper(name[1]);
    if (!IsLetter(static_cast<std::uint8_t>(variable.area)) || areas.find(variable.area) == std::string_view::npos)
        Refuse(ErrorCode::NoSuchDevice);
    if (name.size() < 4) Refuse(ErrorCode::BadFrame);
    const std::optional<DataType> type = DataTypeOf(name[2]);
    if (!type) Refuse(ErrorCode::BadFrame);
    variable.type = *type;
    const std::string_view address = name.substr(3);
    if (variable.type != DataType::Bit) {
        variable.address = DecimalAddress(address);
    } else if (inRun || !(IsWordBitArea(variable.area) || IsContactArea(variable.area))) {
        Refuse(ErrorCode::BadFrame);  // no bit runs; no bits of D and S
    } else if (IsContactArea(variable.area)) {
        variable.address = DecimalAddress(address);
    } else {
        const std::optional<unsigned> bit = HexValue(static_cast<std::uint8_t>(address.back()));
        if (!bit) Refuse(ErrorCode::AddressBeyondArea);
        variable.address = DecimalAddress(address.substr(0, address.size() - 1));
        variable.bit = *bit;
    }
    return variable;
}

Variable TakeVariable(Fields &fields, bool inRun, std::string_view areas)
{
    const unsigned length = fields.Count();
    if (length > kMaxNameLength) Refuse(ErrorCode::NameTooLong);
    return ParseName(fields.Take(length), inRun, areas);
}

std::uint64_t TakeValue(Fields &fields, DataType type)
{
    const std::string_view text = fields.Take(CharactersOf(type));
    if (type == DataType::Bit) {
        if (text != "00" && text != "01") Refuse(ErrorCode::BadBitValue);
        return text == "01";
    }
    const std::optional<std::uint64_t> value = HexNumber(text);
    if (!value) Refuse(ErrorCode::NotHexadecimal);
    return *value;
}

// RSS and WSS: blocks, then per block a name (and for a write its data).
Request ParseEach(Fields &fields, bool write, std::string_view areas)
{
    Request request;
    request.operation = write ? Operation::WriteEach : Operation::ReadEach;
    const unsigned blocks = fields.Count();
    if (blocks == 0 || blocks > kMaxBlocks) Refuse(ErrorCode::TooManyBlocks);
    for (unsigned i = 0; i < blocks; ++i) {
        const Variable variable = TakeVariable(fields, false, areas);
        if (i == 0) request.type = variable.type;
        if (variable.type != request.type) Refuse(ErrorCode::MixedTypes);
        request.variables.push_back(variable);
        if (write) request.values.push_back(TakeValue(fields, variable.type));
    }
    fields.ExpectEnd();
    return request;
}

// RSB and WSB: one name, the element count (and for a write the data).
Request ParseRun(Fields &fields, bool write, std::string_view areas)
{
    Request request;
    request.operation = write ? Operation::WriteRun : Operation::ReadRun;
    request.variables.push_back(TakeVariable(fields, true, areas));
    request.type = request.variables[0].type;
    request.count = fields.Count();
    if (request.count * BytesOf(request.type) > kMaxRunBytes) Refuse(ErrorCode::TooMuchData);
    for (std::uint32_t i = 0; write && i < request.count; ++i) request.values.push_back(TakeValue(fields, request.type));
    fields.ExpectEnd();
    return request;
}

}  // namespace

std::string CodeText(ErrorCode code) { return Hex(static_cast<std::uint16_t>(code), 4); }

std::optional<RequestHeader> ParseHeader(std::span<const std::uint8_t> frame)
{
    if (frame.size() <= kCommandPosition || frame[0] != kEnq) return std::nullopt;
    RequestHeader header;
    header.command = static_cast<char>(frame[kCommandPosition]);
    header.withBcc = AsksForBcc(frame[kCommandPosition]);
    const std::size_t body = frame.size() - (header.withBcc ? 2 : 0);
    if (body < kHeaderSize + 1 || frame[body - 1] != kEot) return std::nullopt;
    const std::optional<unsigned> high = HexValue(frame[1]);
    const std::optional<unsigned> low = HexValue(frame[2]);
    if (!high || !low || !IsLetter(frame[3]) || !IsLetter(frame[4]) || !IsLetter(frame[5])) return std::nullopt;
    header.station = static_cast<std::uint8_t>(*high << 4 | *low);
    header.type = {Upper(static_cast<char>(frame[4])), Upper(static_cast<char>(frame[5]))};
    return header;
}

std::variant<Request, ErrorCode> ParseBody(const RequestHeader &header, std::string_view fields,
                                           std::string_view areas)
{
    const char command = Upper(header.command);
    const bool write = command == 'W';
    const bool each = header.type == std::array<char, 2>{'S', 'S'};
    const bool run = header.type == std::array<char, 2>{'S', 'B'};
    if ((command != 'R' && !write) || (!each && !run)) return ErrorCode::BadFrame;
    try {
        Fields cursor(fields);
        return each ? ParseEach(cursor, write, areas) : ParseRun(cursor, write, areas);
    } catch (const Refusal &refusal) {
        return refusal.code;
    }
}

}  // namespace cnetsim
