// The page's Host and Origin check on arbitrary headers. The input is
// FLAGS HOST \0 ORIGIN \0 LOCAL-ADDRESS: bit 0 of FLAGS serves under TLS,
// bit 1 sends the Origin. Oracle: nothing escapes; a refusal is short
// printable text; a request let through names localhost, the given name or
// the address connected to, and an Origin let through is exactly the
// page's scheme and Host.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/web/served_names.h"

namespace {

std::string_view Next(std::string_view &rest)
{
    const auto end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const bool tls = data[0] & 1, sendOrigin = data[0] & 2;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string_view host = Next(rest), origin = Next(rest), local = Next(rest);
    const cnetweb::ServedNames served({"plant.example"}, "127.0.0.1", tls);
    const auto refusal =
        served.Refusal(host, sendOrigin ? std::optional<std::string_view>(origin) : std::nullopt, local);
    if (refusal) {
        if (refusal->size() > 300) std::abort();
        for (char c : *refusal)
            if (c < 0x20 || c >= 0x7f) std::abort();
        return 0;
    }
    const auto name = cnetweb::HostName(host);
    if (!name) std::abort();
    if (*name != "localhost" && *name != "plant.example" && *name != "127.0.0.1" &&
        name->find_first_not_of("0123456789abcdef.:") != std::string::npos)
        std::abort();  // only a name given, or an address, gets through
    if (sendOrigin && Lower(origin) != std::string(tls ? "https://" : "http://") + Lower(host)) std::abort();
    return 0;
}
