// Where the page listens: "--http 127.0.0.1:8080", "--http 8080" (loopback),
// "--http [::1]:8080", "--http 0.0.0.0:8080" (every interface, asked for in
// so many words). Port 0 picks a free port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cnetweb {

struct HttpEndpoint {
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
};

// Throws std::invalid_argument naming what is wrong.
HttpEndpoint ParseHttpEndpoint(std::string_view text);
// "127.0.0.1:8080", "[::1]:8080".
std::string DescribeEndpoint(const HttpEndpoint &endpoint);

}  // namespace cnetweb
