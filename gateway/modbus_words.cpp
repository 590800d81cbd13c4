/*
 * Converts in two steps with big-endian words in the middle: one step knows only the PLC's format,
 * the other only the Modbus order. Writing runs the same steps backwards, so a value written and
 * read back keeps its words.
 */
#include "gateway/modbus_words.h"

#include <algorithm>

namespace cnetgw {
namespace {

// 0x1234 becomes 0x3412.
uint16_t Swap(uint16_t w) { return static_cast<uint16_t>((w << 8) | (w >> 8)); }

// Most significant word first, each word's high byte its high byte.
std::vector<uint16_t> BigEndian(const cnethost::ValueFormat &format, std::span<const uint16_t> words)
{
    std::vector<uint16_t> out(words.begin(), words.end());
    if (format.order == cnethost::WordOrder::LowFirst) std::reverse(out.begin(), out.end());
    if (format.byteSwap) std::transform(out.begin(), out.end(), out.begin(), Swap);
    return out;
}

// Undoes BigEndian.
std::vector<uint16_t> FromBigEndian(const cnethost::ValueFormat &format, std::vector<uint16_t> words)
{
    if (format.byteSwap) std::transform(words.begin(), words.end(), words.begin(), Swap);
    if (format.order == cnethost::WordOrder::LowFirst) std::reverse(words.begin(), words.end());
    return words;
}

// What the Modbus order does to big-endian words (its own inverse).
std::vector<uint16_t> Arrange(ModbusWordOrder order, std::vector<uint16_t> words)
{
    // For 0x11223344, big-endian words 1122 3344, CDAB gives 3344 1122, BADC 2211 4433 and DCBA
    // 4433 2211. A single word has nothing to reverse, so there CDAB equals ABCD.
    const bool reversed = order == ModbusWordOrder::CDAB || order == ModbusWordOrder::DCBA;
    const bool swapped = order == ModbusWordOrder::BADC || order == ModbusWordOrder::DCBA;
    if (reversed) std::reverse(words.begin(), words.end());
    if (swapped) std::transform(words.begin(), words.end(), words.begin(), Swap);
    return words;
}

}  // namespace

std::vector<uint16_t> RegistersFromTagWords(const TagConfig &tag, std::span<const uint16_t> words)
{
    // The tag's format is not consulted here; TagWordsFromRegisters must make the same exception
    // or the two no longer match.
    if (tag.modbus.order == ModbusWordOrder::Tag) return {words.begin(), words.end()};
    return Arrange(tag.modbus.order, BigEndian(tag.format, words));
}

std::vector<uint16_t> TagWordsFromRegisters(const TagConfig &tag, std::span<const uint16_t> registers)
{
    if (tag.modbus.order == ModbusWordOrder::Tag) return {registers.begin(), registers.end()};
    return FromBigEndian(tag.format, Arrange(tag.modbus.order, {registers.begin(), registers.end()}));
}

}  // namespace cnetgw
