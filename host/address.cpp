/*
 * Parses addresses such as "D100", prints them, and checks single addresses and runs against the
 * end of their area. Known letters and their limits come from the protocol's device table through
 * DeviceOf, so parsing and run checks agree on them. Bad input leaves as InvalidRequestError, with
 * wording that quotes the address or letter where there is one.
 */
#include "host/address.h"

#include <charconv>
#include <string>

#include "host/errors.h"

namespace cnethost {
namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

const cnetprotocol::Device *DeviceOf(char letter) { return cnetprotocol::FindDevice(static_cast<uint8_t>(letter)); }

}  // namespace

bool IsDeviceLetter(char letter) { return DeviceOf(letter) != nullptr; }

AreaKind KindOf(char letter)
{
    const cnetprotocol::Device *device = DeviceOf(letter);
    // An unknown letter counts as Words here and gets kMaxWordNumber from MaxNumber, so a caller
    // that must refuse it tests IsDeviceLetter first, as ParseAddress and CheckRun do.
    return device != nullptr ? device->kind : AreaKind::Words;
}

int32_t MaxNumber(char letter)
{
    const cnetprotocol::Device *device = DeviceOf(letter);
    return device != nullptr ? device->highestAddress : kMaxWordNumber;
}

Address ParseAddress(std::string_view text)
{
    if (text.empty()) throw InvalidRequestError("empty address");
    const char letter = text.front();
    if (!IsDeviceLetter(letter)) {
        throw InvalidRequestError("unknown device letter in " + Quoted(text) +
                                  ": use D R c t (words), H K L M Y (bits), C T (contacts)");
    }
    const std::string_view digits = text.substr(1);
    int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // On overflow from_chars still moves past all the digits, so "D99999999999999999999" passes
    // this test and is refused below as out of range, while "D12x" stops at the x and fails here.
    // "D-5" parses as -5 and is also left to the range check.
    if (digits.empty() || error == std::errc::invalid_argument || end != digits.data() + digits.size()) {
        throw InvalidRequestError("address " + Quoted(text) + " needs a decimal number after the letter");
    }
    if (error == std::errc::result_out_of_range || number < 0 || number > MaxNumber(letter)) {
        throw InvalidRequestError("address " + Quoted(text) + " is out of range: " + std::string(1, letter) +
                                  " goes from " + FormatAddress(letter, 0) + " to " +
                                  FormatAddress(letter, MaxNumber(letter)));
    }
    // The range check has bounded the number by an int32_t limit, so the cast loses nothing.
    return {letter, static_cast<int32_t>(number)};
}

void CheckRun(char letter, int64_t first, int64_t count)
{
    if (!IsDeviceLetter(letter)) throw InvalidRequestError("unknown device letter '" + std::string(1, letter) + "'");
    if (count < 1) throw InvalidRequestError("count must be at least 1");
    if (first < 0 || first > MaxNumber(letter)) {
        throw InvalidRequestError("address " + FormatAddress(letter, first) + " is out of range");
    }
    // The last address is first + count - 1: ten words starting 9 below the limit just fit.
    if (first + count - 1 > MaxNumber(letter)) {
        throw InvalidRequestError(std::to_string(count) + " from " + FormatAddress(letter, first) + " run past " +
                                  FormatAddress(letter, MaxNumber(letter)) + ", the end of the area");
    }
}

std::string FormatAddress(char letter, int64_t number) { return std::string(1, letter) + std::to_string(number); }

}  // namespace cnethost
