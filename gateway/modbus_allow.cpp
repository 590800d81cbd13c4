/*
 * Matches a peer's address against the allow blocks by comparing leading bits, and formats the
 * address as text. Both functions treat an IPv4-mapped IPv6 peer as IPv4.
 */
#include "gateway/modbus_allow.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace cnetgw {
namespace {

bool InBlock(const AddressBlock &block, const uint8_t *address)
{
    const int whole = block.prefix / 8, rest = block.prefix % 8;
    if (std::memcmp(block.bytes.data(), address, static_cast<size_t>(whole)) != 0) return false;
    // Whole bytes have settled it. Going on with a prefix of 128 would read byte 16, past the end
    // of the address.
    if (rest == 0) return true;
    // The mask keeps the top bits of the next byte: a prefix of 12 gives one whole byte, a rest of
    // 4 and the mask 0xF0.
    const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (block.bytes[static_cast<size_t>(whole)] & mask) == (address[whole] & mask);
}

}  // namespace

bool AddressAllowed(const std::vector<AddressBlock> &allow, const sockaddr_storage &peer)
{
    const uint8_t *v4 = nullptr, *v6 = nullptr;
    if (peer.ss_family == AF_INET) {
        v4 = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in &>(peer).sin_addr);
    } else if (peer.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
        v6 = a.s6_addr;
        // A mapped peer keeps v6 set as well, so blocks of either family can match it.
        if (IN6_IS_ADDR_V4MAPPED(&a)) v4 = a.s6_addr + 12;
    }
    for (const AddressBlock &block : allow) {
        if (block.v6 ? (v6 && InBlock(block, v6)) : (v4 && InBlock(block, v4))) return true;
    }
    // An empty list, or a peer of another family, ends here and is refused.
    return false;
}

std::string AddressText(const sockaddr_storage &peer)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        else inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

}  // namespace cnetgw
