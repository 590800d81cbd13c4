/*
 * Runs a parsed request on one station's memory and builds the hexadecimal data of a read reply.
 * Execute passes every variable through Fits, then hands the request to one of four helpers, which
 * reach memory through ReadElement or WriteElement. Those two turn an element index into words,
 * bits or contacts and check no bounds themselves, so they must not run before Fits has approved
 * the address. The Each helpers handle one element per variable, the Run helpers count consecutive
 * elements from the first variable.
 */
#include "sim/command_executor.h"

#include <algorithm>

#include "sim/protocol.h"

namespace cnetsim {
namespace {

using protocol::Hex;

bool IsContactArea(char area) { return area == 'T' || area == 'C'; }

// Words of a word area that element `index` of `type` occupies: byte n lies
// in word n / 2 (the even byte low), double word n in words 2n and 2n + 1,
// long word n in words 4n to 4n + 3, the lowest word least significant.
std::uint64_t FirstWordOf(DataType type, std::uint64_t index)
{
    switch (type) {
    case DataType::Byte: return index / 2;
    case DataType::Double: return index * 2;
    case DataType::Long: return index * 4;
    default: return index;
    }
}
unsigned WordsOf(DataType type) { return type == DataType::Double ? 2 : type == DataType::Long ? 4 : 1; }

// Whether elements `first` to `first + count - 1` (at least the first)
// lie within the area.
bool Fits(const Memory &memory, const Variable &variable, std::uint32_t count)
{
    // A count of 0 is checked as 1; otherwise last would fall one before the address.
    const std::uint64_t last = variable.address + std::max<std::uint32_t>(count, 1) - 1;
    const std::uint64_t size = memory.Size(variable.area);
    if (variable.type == DataType::Bit) return variable.address < size;  // a word, or a contact
    // The last element must end inside the area: double word 5 occupies words 10 and 11, so at
    // least 12 words are needed. An area of size 0 fits nothing.
    return FirstWordOf(variable.type, last) + WordsOf(variable.type) <= size;
}

std::uint64_t ReadElement(const Memory &memory, const Variable &variable, std::uint64_t index)
{
    const char area = variable.area;
    switch (variable.type) {
    case DataType::Bit:
        return IsContactArea(area) ? memory.Contact(area, static_cast<std::uint32_t>(index))
                                   : memory.Bit(area, static_cast<std::uint32_t>(index), variable.bit);
    case DataType::Byte: {
        const std::uint16_t word = memory.Word(area, static_cast<std::uint32_t>(index / 2));
        // With 0x1234 in word 3, byte 6 reads 0x34 and byte 7 reads 0x12.
        return index % 2 == 0 ? word & 0xFF : word >> 8;
    }
    default: {
        std::uint64_t value = 0;
        const std::uint64_t first = FirstWordOf(variable.type, index);
        // Counts down so that the lowest word ends up least significant: 0x5678 in word 4 and
        // 0x1234 in word 5 make double word 2 read 0x12345678. Testing before the decrement lets
        // the unsigned counter stop after 0.
        for (unsigned k = WordsOf(variable.type); k-- > 0;)
            value = value << 16 | memory.Word(area, static_cast<std::uint32_t>(first + k));
        return value;
    }
    }
}

void WriteElement(Memory &memory, const Variable &variable, std::uint64_t index, std::uint64_t value)
{
    const char area = variable.area;
    switch (variable.type) {
    case DataType::Bit:
        if (IsContactArea(area)) {
            memory.SetContact(area, static_cast<std::uint32_t>(index), value != 0);
        } else {
            memory.SetBit(area, static_cast<std::uint32_t>(index), variable.bit, value != 0);
        }
        return;
    case DataType::Byte: {
        const auto word = static_cast<std::uint32_t>(index / 2);
        const std::uint16_t old = memory.Word(area, word);
        // The other half of the word must survive: 0xAB written to byte 1 over 0x1234 gives
        // 0xAB34. For an even byte the value must not exceed 0xFF, or its upper bits would land in
        // that other half.
        const auto updated = index % 2 == 0 ? (old & 0xFF00) | value : (old & 0x00FF) | value << 8;
        memory.SetWord(area, word, static_cast<std::uint16_t>(updated));
        return;
    }
    default: {
        const std::uint64_t first = FirstWordOf(variable.type, index);
        // The reverse of the read loop: each pass stores the low 16 bits and shifts them out, so
        // 0x12345678 at double word 2 puts 0x5678 in word 4 and 0x1234 in word 5.
        for (unsigned k = 0; k < WordsOf(variable.type); ++k, value >>= 16)
            memory.SetWord(area, static_cast<std::uint32_t>(first + k), static_cast<std::uint16_t>(value));
        return;
    }
    }
}

int DigitsOf(DataType type) { return static_cast<int>(CharactersOf(type)); }

// Blocks, then per block its byte count and value.
std::string ReadEach(const Request &request, const Memory &memory)
{
    std::string data = Hex(request.variables.size(), 2);
    for (const Variable &variable : request.variables) {
        data += Hex(BytesOf(variable.type), 2);
        data += Hex(ReadElement(memory, variable, variable.address), DigitsOf(variable.type));
    }
    return data;
}

// One block: its byte count, then the elements in order.
std::string ReadRun(const Request &request, const Memory &memory)
{
    // A run needs at least one variable, since the list is indexed without a test.
    const Variable &first = request.variables[0];
    std::string data = "01" + Hex(request.count * BytesOf(request.type), 2);
    for (std::uint32_t i = 0; i < request.count; ++i)
        data += Hex(ReadElement(memory, first, first.address + i), DigitsOf(request.type));
    return data;
}

// Pairs values with variables by position, so there must be at least as many values. If an address
// is named twice, the later value stands.
void WriteEach(const Request &request, Memory &memory)
{
    for (std::size_t i = 0; i < request.variables.size(); ++i)
        WriteElement(memory, request.variables[i], request.variables[i].address, request.values[i]);
}

// Here the values belong to consecutive elements, so count of them must be present.
void WriteRun(const Request &request, Memory &memory)
{
    const Variable &first = request.variables[0];
    for (std::uint32_t i = 0; i < request.count; ++i) WriteElement(memory, first, first.address + i, request.values[i]);
}

}  // namespace

std::variant<std::string, ErrorCode> Execute(const Request &request, Memory &memory)
{
    // Only a run spans count elements; the other operations check a single element for each
    // variable.
    const bool run = request.operation == Operation::ReadRun || request.operation == Operation::WriteRun;
    for (const Variable &variable : request.variables)
        if (!Fits(memory, variable, run ? request.count : 1)) return ErrorCode::AddressBeyondArea;
    switch (request.operation) {
    case Operation::ReadEach: return ReadEach(request, memory);
    case Operation::ReadRun: return ReadRun(request, memory);
    case Operation::WriteEach: WriteEach(request, memory); break;
    case Operation::WriteRun: WriteRun(request, memory); break;
    }
    return std::string();
}

}  // namespace cnetsim
