/*
 * Makes arbitrary bytes fit for JSON and for messages, and tests whether bytes are already valid
 * UTF-8 text. The functions keep no state; Quoted builds on EscapedText, and the two JsonText
 * overloads differ only in the JSON type.
 */
#include "gateway/json_text.h"

#include <cstdint>
#include <cstdio>

namespace cnetgw {

std::string EscapedText(std::string_view bytes)
{
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            shown += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
    }
    return shown;
}

std::string Quoted(std::string_view bytes, std::size_t longest)
{
    // The limit counts raw bytes, before escaping: at 40, a text of 41 unprintable bytes comes out
    // as 160 characters plus the three dots.
    if (bytes.size() <= longest) return EscapedText(bytes);
    return EscapedText(bytes.substr(0, longest)) + "...";
}

bool IsUtf8Text(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0) return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t point = 0;
        // The bytes E2 82 AC build up 0x2, 0x82, 0x20AC, six bits a step. Leads C0 and C1 are
        // refused here, so two-byte overlong forms need no later test.
        if (lead >= 0xC2 && lead <= 0xDF) length = 2, point = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, point = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, point = lead & 0x07;
        else return false;
        if (i + length > bytes.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and points past U+10FFFF.
        if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
            (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string JsonText(const nlohmann::json &value)
{
    // An indent of -1 keeps the text on one line, as line breaks inside strings are escaped.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonText(const nlohmann::ordered_json &value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cnetgw
