/*
 * Checks how the text of a listening address is read: accepted ones by their host and port,
 * refused ones by the exception they throw.
 */
#include "gateway/web/http_endpoint.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using cnetweb::ParseHttpEndpoint;

TEST(HttpEndpoint, ReadsHostAndPortWithLoopbackByDefault)
{
    struct Case {
        const char *text;
        const char *host;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080}, {"8080", "127.0.0.1", 8080},   {"0", "127.0.0.1", 0},
        {"[::1]:9000", "::1", 9000},           {"0.0.0.0:80", "0.0.0.0", 80}, {"localhost:65535", "localhost", 65535},
    };
    for (const Case &c : cases) {
        const auto endpoint = ParseHttpEndpoint(c.text);
        EXPECT_EQ(endpoint.host, c.host) << c.text;
        EXPECT_EQ(endpoint.port, c.port) << c.text;
    }
    // Brackets are taken off the host when read and put back when described, since the host has
    // colons itself.
    EXPECT_EQ(cnetweb::DescribeEndpoint(ParseHttpEndpoint("[::1]:9000")), "[::1]:9000");
}

TEST(HttpEndpoint, RefusesWhatIsNotAnEndpoint)
{
    // 65536 is one past the largest port; the others lack a part, a bracket or a plain number.
    for (const char *text : {"", ":8080", "127.0.0.1:", "127.0.0.1:65536", "host:80x", "[::1]8080", "[::1", "-1", "x"})
        EXPECT_THROW(ParseHttpEndpoint(text), std::invalid_argument) << text;
}

}  // namespace
