// The eleven device letters a host names PLC memory by, and what each one
// is. Letters are case-sensitive: upper-case C and T are the counter and
// timer contacts (bits), lower-case c and t their current values (words).
//
//   words            D R c t    address = word,    0 to 99999
//   bits in words    H K L M Y  address = bit,     0 to 1599999 (word = bit / 16)
//   contacts         C T        address = contact, 0 to 9999
#pragma once

#include <array>
#include <cstdint>

namespace cnetprotocol {

enum class DeviceKind : uint8_t {
    Words,        // addressed and counted in 16-bit words
    BitsInWords,  // addressed in bits, read through the words that hold them
    Contacts,     // timer and counter contacts, named one by one
};

inline constexpr int32_t kHighestWord = 99999;  // the five-digit address field of every frame
inline constexpr int32_t kHighestBit = kHighestWord * 16 + 15;
inline constexpr int32_t kHighestContact = 9999;  // the four-digit field of contact reads

struct Device {
    char letter;             // as the host names it
    DeviceKind kind;
    char area;               // the memory area the frames name ('%' area 'W' ...)
    bool bitWritable;        // a single bit can be set or cleared ("WSS")
    int32_t highestAddress;  // the last word, bit or contact of the area
};

// Words first, then bits, then contacts: the order messages list them in.
inline constexpr std::array<Device, 11> kDevices{{
    {'D', DeviceKind::Words, 'D', false, kHighestWord},
    {'R', DeviceKind::Words, 'S', false, kHighestWord},
    {'c', DeviceKind::Words, 'C', false, kHighestWord},
    {'t', DeviceKind::Words, 'T', false, kHighestWord},
    {'H', DeviceKind::BitsInWords, 'F', false, kHighestBit},
    {'K', DeviceKind::BitsInWords, 'K', true, kHighestBit},
    {'L', DeviceKind::BitsInWords, 'L', true, kHighestBit},
    {'M', DeviceKind::BitsInWords, 'M', true, kHighestBit},
    {'Y', DeviceKind::BitsInWords, 'P', true, kHighestBit},
    {'C', DeviceKind::Contacts, 'C', true, kHighestContact},
    {'T', DeviceKind::Contacts, 'T', true, kHighestContact},
}};

// The entry of every byte that is a device letter, null for the others: a
// look-up, not a search, for the driver's routing.
inline constexpr std::array<const Device *, 256> kDeviceOf = [] {
    std::array<const Device *, 256> table{};
    for (const Device &device : kDevices) table[static_cast<uint8_t>(device.letter)] = &device;
    return table;
}();

// The entry of a device letter, or null for any other byte.
constexpr const Device *FindDevice(uint8_t letter) { return kDeviceOf[letter]; }

}  // namespace cnetprotocol
