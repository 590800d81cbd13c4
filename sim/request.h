// A request as the PLC understands it, and the negative-reply codes with
// which it refuses one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cnetsim {

// The code travels as four characters: the hexadecimal digits of the value.
enum class ErrorCode : std::uint16_t {
    TooManyBlocks = 0x0003,      // blocks outside 1 to 16
    NameTooLong = 0x0004,        // a name length above 16
    BadFrame = 0x0007,           // bad data type, length field, '%', unknown command
    BadBitValue = 0x0011,        // a bit written with other than "00" or "01"
    NoSuchDevice = 0x1132,       // an area letter this PLC lacks
    TooMuchData = 0x1232,        // more than 60 words (120 bytes) in one run
    ExtraCharacters = 0x1234,    // characters after the last field
    MixedTypes = 0x1332,         // blocks of different data types
    NotHexadecimal = 0x1432,     // a count or data that is not hexadecimal
    AddressBeyondArea = 0x7132,  // an address outside the area, or not a decimal number
};

std::string CodeText(ErrorCode code);  // "1132"

// What the reply echoes: ENQ, station, command letter, type.
struct RequestHeader {
    std::uint8_t station = 0;
    char command = 'R';                // as received: its case decides the BCC
    std::array<char, 2> type{'S', 'S'};  // upper case
    bool withBcc = false;
};

enum class DataType : char { Bit = 'X', Byte = 'B', Word = 'W', Double = 'D', Long = 'L' };

// Hexadecimal characters of one element's value.
inline unsigned CharactersOf(DataType type)
{
    switch (type) {
    case DataType::Bit: return 2;
    case DataType::Byte: return 2;
    case DataType::Word: return 4;
    case DataType::Double: return 8;
    case DataType::Long: return 16;
    }
    return 0;
}
// Bytes the reply counts for one element: a bit travels as one byte.
inline unsigned BytesOf(DataType type) { return CharactersOf(type) / 2; }

// One named variable. Elements are numbered in units of their own type:
// byte n of an area, double word n, long word n, word n; a bit of P M K L F
// is a word and a bit within it, a bit of T or C a contact number.
struct Variable {
    char area = 'D';  // upper case
    DataType type = DataType::Word;
    std::uint64_t address = 0;  // element number; for a bit of P M K L F the word
    unsigned bit = 0;           // bit of P M K L F: 0 to 15
};

enum class Operation { ReadEach, ReadRun, WriteEach, WriteRun };  // RSS RSB WSS WSB

struct Request {
    Operation operation = Operation::ReadEach;
    DataType type = DataType::Word;
    std::vector<Variable> variables;    // one per block; a run: its first element
    std::uint32_t count = 0;            // a run: its elements
    std::vector<std::uint64_t> values;  // writes: one per block, or one per element of the run
};

}  // namespace cnetsim
