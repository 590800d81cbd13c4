// Whether a client's address is in one of the [modbus] allow blocks. An
// IPv4 client reaching an IPv6 socket (::ffff:10.0.0.7) counts as its IPv4
// address.
#pragma once

#include <string>
#include <sys/socket.h>
#include <vector>

#include "gateway/modbus_config.h"

namespace cnetgw {

bool AddressAllowed(const std::vector<AddressBlock> &allow, const sockaddr_storage &peer);
// "10.0.0.7", "::1".
std::string AddressText(const sockaddr_storage &peer);

}  // namespace cnetgw
