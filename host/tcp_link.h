// A TCP connection to a serial gateway (or to cnet-sim --tcp): the gateway
// passes the bytes to and from its serial line unchanged.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/link.h"

namespace cnethost {

struct TcpEndpoint {
    std::string host;
    std::string port;
};

// "HOST:PORT" ("[::1]:4001" for IPv6); InvalidRequestError when malformed.
TcpEndpoint ParseTcpEndpoint(const std::string &text);

// Connects within `connectTimeout`; TransportError or TimeoutError, or
// CancelledError when `cancellation` (if given) stops the wait. A connection
// that fails later can be opened again (Link::Reopen), and a Client does so.
std::unique_ptr<Link> OpenTcpLink(const TcpEndpoint &endpoint, std::chrono::milliseconds connectTimeout,
                                  const Cancellation *cancellation = nullptr);
// The same, connected by `deadline`.
std::unique_ptr<Link> OpenTcpLink(const TcpEndpoint &endpoint, Clock::time_point deadline,
                                  const Cancellation *cancellation = nullptr);

}  // namespace cnethost
