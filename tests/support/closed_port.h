// A loopback TCP port known to be closed: one the system handed out to a
// socket of ours, noted and closed again, so that nothing listens there
// (unlike a fixed low port, which a service on the machine may hold).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testing_support {

inline int ClosedLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    close(s);
    if (!bound) throw std::runtime_error("cannot bind a loopback port");
    return ntohs(address.sin_port);
}

// "127.0.0.1:PORT" for such a port.
inline std::string ClosedLoopbackEndpoint() { return "127.0.0.1:" + std::to_string(ClosedLoopbackPort()); }

}  // namespace testing_support
