// Whole numbers typed by a user: decimal, or hexadecimal after "0x". No
// sign, no spaces, and no leading zero that would read as octal elsewhere.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace cnetsim {

inline std::optional<std::uint64_t> ParseWholeNumber(const std::string &text, std::uint64_t min, std::uint64_t max)
{
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    const bool octalLooking = text.size() > 1 && text[0] == '0' && text[1] != 'x' && text[1] != 'X';
    if (octalLooking) return std::nullopt;
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (used != text.size() || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace cnetsim
