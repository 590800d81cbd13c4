// The ways cnet-sim reaches a host. Each transport starts serving on the
// io_context when made and stops when destroyed; Address() is what cnet-sim
// prints as its first line, for the host to connect to.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "sim/line.h"

namespace cnetsim {

class Transport {
public:
    virtual ~Transport() = default;
    virtual std::string Address() const = 0;
};

// Serial-gateway style: a TCP listener serving up to `clients` connections
// on the one line, their requests answered one at a time in arrival order.
// A connection beyond that takes the line over from the oldest, which is
// closed (with one client: the newest connection is the line). Port 0
// picks a free port. Throws std::system_error when it cannot listen.
std::unique_ptr<Transport> ListenTcp(asio::io_context &io, Line &line, const std::string &host, std::uint16_t port,
                                     std::size_t clients = 1);

// A pseudo-terminal in raw mode; Address() is the device a host opens like
// a serial port. Throws std::system_error when none can be had.
std::unique_ptr<Transport> OpenPty(asio::io_context &io, Line &line);

// A real serial port at `baud`, 8 data bits, no parity, one stop bit.
std::unique_ptr<Transport> OpenSerial(asio::io_context &io, Line &line, const std::string &device,
                                      std::uint32_t baud);

}  // namespace cnetsim
