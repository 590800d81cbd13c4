/*
 * Opens a serial port and carries a Link's bytes over it. The constructor opens and configures the
 * port in one go, so a link that exists has had its line settings applied. Sending and timed
 * reading go through the shared Asio helpers, which get the device name and line settings for
 * their messages, while discarding input first empties the system's receive queue.
 */
#include "host/serial_link.h"

#include <asio.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#endif

#include "host/asio_read.h"
#include "host/link_description.h"

namespace cnethost {
namespace {

asio::serial_port::parity::type AsioParity(Parity parity)
{
    switch (parity) {
    case Parity::Even: return asio::serial_port::parity::even;
    case Parity::Odd: return asio::serial_port::parity::odd;
    case Parity::None: break;
    }
    return asio::serial_port::parity::none;
}

class SerialLink : public Link {
public:
    explicit SerialLink(const SerialSettings &settings)
        : port_(io_), name_(settings.device + " " + DescribeLineSettings(settings))
    {
        // Opening and configuring share the try, so a baud rate the port refuses is reported like
        // a port that does not open. When the constructor throws, the members already built are
        // destroyed, which closes the port.
        try {
            port_.open(SystemPortName(settings.device));
            Configure(settings);
        } catch (const std::system_error &e) {
            throw TransportError("cannot open " + name_ + ": " + e.code().message());
        }
    }

    void Send(std::span<const uint8_t> bytes) override { WriteAll(port_, bytes, name_); }

    size_t ReceiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) override
    {
        return ReadSomeUntil(io_, port_, buffer, deadline, name_);
    }

    void DiscardInput() override
    {
        // What the driver of the port still holds goes first; what is left
        // in Asio's path is drained by the generic loop.
#if defined(_WIN32)
        ::PurgeComm(port_.native_handle(), PURGE_RXCLEAR);
#else
        ::tcflush(port_.native_handle(), TCIFLUSH);
#endif
        Link::DiscardInput();
    }

private:
    void Configure(const SerialSettings &s)
    {
        using sp = asio::serial_port;
        port_.set_option(sp::baud_rate(s.baud));
        port_.set_option(sp::character_size(s.dataBits));
        port_.set_option(sp::parity(AsioParity(s.parity)));
        // Any count but 2 is set as one stop bit.
        port_.set_option(sp::stop_bits(s.stopBits == 2 ? sp::stop_bits::two : sp::stop_bits::one));
        port_.set_option(sp::flow_control(sp::flow_control::none));
    }

    // Declared before port_, which is built on it and must be destroyed before it.
    asio::io_context io_;
    asio::serial_port port_;
    std::string name_;
};

}  // namespace

std::string SystemPortName(const std::string &device)
{
#if defined(_WIN32)
    // Windows opens COM1 to COM9 by their plain names only; COM10 and up
    // need the device namespace prefix, which works for every port.
    const bool com = device.size() > 3 && (device[0] == 'C' || device[0] == 'c') &&
                     (device[1] == 'O' || device[1] == 'o') && (device[2] == 'M' || device[2] == 'm') &&
                     device.find_first_not_of("0123456789", 3) == std::string::npos;
    // Reached only by COM, in either case, with nothing but digits after it: com12 becomes
    // \\.\com12, while a name that already has the prefix fails the test and does not get it
    // twice.
    if (com) return "\\\\.\\" + device;
#endif
    return device;
}

std::string DescribeLineSettings(const SerialSettings &settings)
{
    return std::to_string(settings.baud) + " " + std::to_string(settings.dataBits) + ParityLetter(settings.parity) +
           std::to_string(settings.stopBits);
}

std::unique_ptr<Link> OpenSerialLink(const SerialSettings &settings)
{
    return std::make_unique<SerialLink>(settings);
}

}  // namespace cnethost
