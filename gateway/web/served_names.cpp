/*
 * Decides whether a request's Host and Origin belong to this page. Refusal reduces Host to a bare
 * lower-case name with HostName, asks Served whether that name is one of the page's own, and only
 * then compares Origin with the Host as sent. Names are compared as lower-case text, addresses
 * after a round trip through inet_pton and inet_ntop, so that different spellings of one address
 * match. A Host that cannot be parsed is refused, never passed on.
 */
#include "gateway/web/served_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace cnetweb {
namespace {

constexpr std::size_t kLongestQuoted = 80;

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Printable ASCII only, cut short: a refusal quotes what it refuses.
std::string Quoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text.substr(0, kLongestQuoted)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out + (text.size() > kLongestQuoted ? "...'" : "'");
}

bool AllDigits(std::string_view text)
{
    // Five digits are enough for the highest port, 65535. Empty text fails, so a Host of "name:"
    // with nothing after the colon is refused.
    return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool NameCharacters(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

// An address in one form: IPv4 as itself, IPv4-mapped IPv6 as IPv4.
std::optional<std::string> Address(const std::string &text)
{
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        char out[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], 4);
        char out[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    char out[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

}  // namespace

std::optional<std::string> HostName(std::string_view host)
{
    if (host.empty() || host.size() > 255) return std::nullopt;
    std::string_view name = host;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = host.substr(close + 1);
        // For "[::1]:80" the rest is ":80" and the name "::1". After the bracket only nothing or a
        // colon with digits may follow.
        if (!rest.empty() && !(rest.front() == ':' && AllDigits(rest.substr(1)))) return std::nullopt;
        name = host.substr(1, close - 1);
        if (!Address(std::string(name))) return std::nullopt;
        return Lower(name);
    }
    // The first colon must start the port, so an IPv6 address without brackets fails here: "::1"
    // leaves ":1", which is not all digits.
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        if (!AllDigits(host.substr(colon + 1))) return std::nullopt;
        name = host.substr(0, colon);
    }
    if (name.empty() || !NameCharacters(name)) return std::nullopt;
    std::string lower = Lower(name);
    if (lower.back() == '.') lower.pop_back();  // "localhost." is "localhost"
    // A Host of "." is empty once its dot is gone.
    if (lower.empty()) return std::nullopt;
    return lower;
}

ServedNames::ServedNames(std::vector<std::string> names, std::string boundHost, bool tls)
    : boundHost_(Lower(boundHost)), scheme_(tls ? "https" : "http")
{
    for (const std::string &n : names) names_.push_back(Lower(n));
}

bool ServedNames::Served(const std::string &name, std::string_view localAddress) const
{
    if (name == "localhost" || name == boundHost_) return true;
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) return true;
    const auto address = Address(name);
    if (!address) return false;
    const auto local = Address(std::string(localAddress));
    const auto bound = Address(boundHost_);
    return (local && *local == *address) || (bound && *bound == *address);
}

std::optional<std::string> ServedNames::Refusal(std::string_view host, std::optional<std::string_view> origin,
                                                std::string_view localAddress) const
{
    const std::optional<std::string> name = HostName(host);
    if (!name) return "the request names no host this page is served under (Host " + Quoted(host) + ")";
    if (!Served(*name, localAddress))
        return "this page is not served under the name " + Quoted(*name) +
               " (give the names it is reached by with --http-name)";
    if (origin && Lower(*origin) != scheme_ + "://" + Lower(host))
        return "a request from another page (Origin " + Quoted(*origin) + ") is refused";
    return std::nullopt;
}

}  // namespace cnetweb
