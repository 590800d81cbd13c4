// Which Host and Origin headers are this page's own: the table a request
// passes before any route runs.
#include "gateway/web/served_names.h"

#include <gtest/gtest.h>

namespace {

TEST(ServedNames, HostAndOriginMustBeThePagesOwn)
{
    // One is bound to every address with a name given and no TLS, the other to loopback under TLS
    // with no names.
    const cnetweb::ServedNames http({"Plant-GW.example"}, "0.0.0.0", false);
    const cnetweb::ServedNames https({}, "127.0.0.1", true);
    struct Case {
        const char *what;
        // A reference, so both objects have to outlive the table.
        const cnetweb::ServedNames &served;
        const char *host;
        // Empty means the header was not sent, which is allowed; the text "null" is an origin that
        // was sent, and is refused.
        std::optional<const char *> origin;
        const char *local;
        bool allowed;
    };
    const Case cases[] = {
        {"localhost", http, "localhost:8080", std::nullopt, "127.0.0.1", true},
        {"localhost with a trailing dot", http, "LOCALHOST.:8080", std::nullopt, "127.0.0.1", true},
        {"a name given, any case", http, "plant-gw.EXAMPLE", std::nullopt, "10.0.0.5", true},
        {"the address connected to", http, "10.0.0.5:8080", std::nullopt, "10.0.0.5", true},
        {"the address as IPv4-mapped IPv6", http, "10.0.0.5:8080", std::nullopt, "::ffff:10.0.0.5", true},
        {"IPv6 loopback in brackets", http, "[::1]:8080", std::nullopt, "::1", true},
        {"the bound address", https, "127.0.0.1:443", std::nullopt, "127.0.0.1", true},
        {"the page's own origin", http, "localhost:8080", "http://localhost:8080", "127.0.0.1", true},
        {"the page's own origin under TLS", https, "localhost:8443", "https://localhost:8443", "127.0.0.1", true},
        {"a rebound name", http, "evil.example:8080", "http://evil.example:8080", "10.0.0.5", false},
        {"a rebound name without origin", http, "evil.example:8080", std::nullopt, "10.0.0.5", false},
        {"another address than connected to", http, "10.0.0.6:8080", std::nullopt, "10.0.0.5", false},
        {"no host", http, "", std::nullopt, "127.0.0.1", false},
        {"a host with a path", http, "localhost/x", std::nullopt, "127.0.0.1", false},
        {"a host with user info", http, "user@localhost", std::nullopt, "127.0.0.1", false},
        {"a port that is no number", http, "localhost:80a", std::nullopt, "127.0.0.1", false},
        {"brackets around a name", http, "[localhost]:80", std::nullopt, "127.0.0.1", false},
        {"a name that only starts like one given", http, "plant-gw.example.evil", std::nullopt, "10.0.0.5", false},
        {"another site's origin", http, "localhost:8080", "http://evil.example", "127.0.0.1", false},
        {"an opaque origin", http, "localhost:8080", "null", "127.0.0.1", false},
        {"the other scheme", https, "localhost:8443", "http://localhost:8443", "127.0.0.1", false},
        {"another port in the origin", http, "localhost:8080", "http://localhost:9090", "127.0.0.1", false},
    };
    for (const Case &c : cases) {
        // The table holds C strings, while Refusal takes an optional view.
        const auto origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
        const auto refusal = c.served.Refusal(c.host, origin, c.local);
        // No value means allowed; otherwise it is the reason, printed if the case fails.
        EXPECT_EQ(!refusal, c.allowed) << c.what << ": " << refusal.value_or("allowed");
    }
}

TEST(ServedNames, ARefusalQuotesTheHostShortAndPrintable)
{
    const cnetweb::ServedNames served({}, "127.0.0.1", false);
    // A control byte, a byte beyond ASCII and 500 letters: quoted in full it would pass the limit
    // of 200 by far.
    const std::string host = "evil\x01\xff" + std::string(500, 'x');
    const auto refusal = served.Refusal(host, std::nullopt, "127.0.0.1");
    ASSERT_TRUE(refusal);
    EXPECT_LT(refusal->size(), 200u);
    // Byte 0xff fails this whether char is signed (-1 is below 0x20) or not (255 is above 0x7f).
    for (char c : *refusal) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << *refusal;
}

}  // namespace
