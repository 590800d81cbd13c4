// A serial port (RS-232/RS-485 adapter, or a pseudo-terminal) through
// Asio's serial_port.
#pragma once

#include <memory>
#include <string>

#include "host/link.h"

namespace cnethost {

enum class Parity { None, Even, Odd };

struct SerialSettings {
    std::string device;          // /dev/ttyUSB0, /dev/pts/3, COM3
    unsigned baud = 9600;
    unsigned dataBits = 8;       // 5 to 8
    Parity parity = Parity::None;
    unsigned stopBits = 1;       // 1 or 2

    bool operator==(const SerialSettings &) const = default;
};

// The name the system opens for a port as users write it: on Windows,
// COM12 becomes \\.\COM12 (needed from COM10 up); \\.\COM12 and every
// other name pass unchanged.
std::string SystemPortName(const std::string &device);

// "9600 8N1"
std::string DescribeLineSettings(const SerialSettings &settings);

// Opens and configures the port; TransportError when either fails.
std::unique_ptr<Link> OpenSerialLink(const SerialSettings &settings);

}  // namespace cnethost
