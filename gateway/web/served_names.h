// The names the page is served under, and the check every request passes
// before any route runs. A browser sends the name from the address bar as
// Host, and the page's own scheme, name and port as Origin on a script's
// request. A hostile page whose name is made to resolve to this gateway
// ("DNS rebinding") reaches it with its own name in Host; a request that
// names this gateway from another page carries that page's Origin. Both
// are refused, reads and streams included:
// - Host must be "localhost", a name given with --http-name, the address
//   the page is bound to, or the address the client connected to (an
//   address is never a hostile name), with any port;
// - Origin, when sent, must be this scheme and exactly that Host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cnetweb {

class ServedNames {
public:
    // `names` from --http-name; `boundHost` as given to --http.
    ServedNames(std::vector<std::string> names, std::string boundHost, bool tls);

    // Why the request is refused, or nothing when it is this page's own.
    // `localAddress` is the address the client connected to.
    std::optional<std::string> Refusal(std::string_view host, std::optional<std::string_view> origin,
                                       std::string_view localAddress) const;

private:
    bool Served(const std::string &name, std::string_view localAddress) const;

    std::vector<std::string> names_;  // lower case
    std::string boundHost_;
    std::string scheme_;
};

// "Name:8080" -> "name", "[::1]:80" -> "::1"; nothing when it is no host.
std::optional<std::string> HostName(std::string_view host);

}  // namespace cnetweb
