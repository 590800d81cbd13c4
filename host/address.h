// PLC addresses as users write them: a device letter and a decimal number,
// "D100", "M37", "T5". The letters and their areas are the protocol's
// (protocol/devices.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/devices.h"

namespace cnethost {

using AreaKind = cnetprotocol::DeviceKind;

struct Address {
    char letter = 'D';
    int32_t number = 0;
};

inline constexpr int32_t kMaxWordNumber = cnetprotocol::kHighestWord;
inline constexpr int32_t kMaxBitNumber = cnetprotocol::kHighestBit;
inline constexpr int32_t kMaxContactNumber = cnetprotocol::kHighestContact;

bool IsDeviceLetter(char letter);
AreaKind KindOf(char letter);           // for a device letter
int32_t MaxNumber(char letter);         // the last address of the area

// InvalidRequestError naming the problem: an unknown letter, no number, a
// number beyond the area.
Address ParseAddress(std::string_view text);

// InvalidRequestError when `count` is below 1 or the run passes the end of
// the area.
void CheckRun(char letter, int64_t first, int64_t count);

std::string FormatAddress(char letter, int64_t number);  // "M37"

}  // namespace cnethost
