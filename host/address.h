// PLC addresses as users write them: a device letter and a decimal number,
// "D100", "M37", "T5". Letters are case-sensitive: upper-case C and T are
// the counter and timer contacts (bits), lower-case c and t their current
// values (words).
//
//   words            D R c t    number = word,  0 to 99999
//   bits in words    H K L M Y  number = bit,   0 to 1599999 (word = bit / 16)
//   contacts         C T        number = contact, 0 to 9999
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cnethost {

enum class AreaKind { Words, BitsInWords, Contacts };

struct Address {
    char letter = 'D';
    int32_t number = 0;
};

inline constexpr int32_t kMaxWordNumber = 99999;        // the five-digit field of every frame
inline constexpr int32_t kMaxBitNumber = kMaxWordNumber * 16 + 15;
inline constexpr int32_t kMaxContactNumber = 9999;      // the four-digit field of contact reads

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
