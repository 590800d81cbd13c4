/*
 * Turns the text of the --http option into a host and a port, and such a pair back into text.
 * Parsing picks one of three forms by a leading bracket or a colon and leaves the port to one
 * shared check, whose errors quote the whole option. Printing puts the brackets back around a host
 * that contains a colon.
 */
#include "gateway/web/http_endpoint.h"

#include <charconv>
#include <stdexcept>

namespace cnetweb {
namespace {

uint16_t ParsePort(std::string_view text, std::string_view whole)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters, so 80x fails although 80 was read; 65536 fits in
    // value and needs the range check.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
        throw std::invalid_argument("--http " + std::string(whole) + ": the port must be 0 to 65535");
    return static_cast<uint16_t>(value);
}

}  // namespace

HttpEndpoint ParseHttpEndpoint(std::string_view text)
{
    HttpEndpoint endpoint;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("--http " + std::string(text) + ": write an IPv6 address as [::1]:PORT");
        // In [::1]:8080 close is 4, so the host is the 3 characters from 1 and the port starts at
        // 6.
        endpoint.host = std::string(text.substr(1, close - 1));
        endpoint.port = ParsePort(text.substr(close + 2), text);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        endpoint.host = std::string(text.substr(0, colon));
        endpoint.port = ParsePort(text.substr(colon + 1), text);
    } else {
        endpoint.port = ParsePort(text, text);
    }
    if (endpoint.host.empty()) throw std::invalid_argument("--http " + std::string(text) + ": the host is empty");
    return endpoint;
}

std::string DescribeEndpoint(const HttpEndpoint &endpoint)
{
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

}  // namespace cnetweb
