/*
 * Opens a serial port, fixes its framing, then moves it into a shared LineSession that starts at
 * once. That one session serves the port against the caller's Line until the transport is
 * destroyed, which closes it.
 */
#include "sim/line_session.h"
#include "sim/transport.h"

namespace cnetsim {
namespace {

using Session = LineSession<asio::serial_port>;

// Windows opens COM10 and up only through the device namespace (\\.\COM10),
// which serves every port; names given that way, and elsewhere, pass as they are.
std::string SystemPortName(const std::string &device)
{
#if defined(_WIN32)
    // The length test comes first so that indexes 0 to 2 exist and something follows the letters:
    // com10 becomes \\.\com10, while COM and COM1A are returned as given.
    const bool com = device.size() > 3 && (device[0] == 'C' || device[0] == 'c') &&
                     (device[1] == 'O' || device[1] == 'o') && (device[2] == 'M' || device[2] == 'm') &&
                     device.find_first_not_of("0123456789", 3) == std::string::npos;
    if (com) return "\\\\.\\" + device;
#endif
    return device;
}

class SerialTransport : public Transport {
public:
    SerialTransport(asio::io_context &io, Line &line, const std::string &device, std::uint32_t baud)
        : device_(device)
    {
        // The port is a local until it is configured: if an option is refused, the exception
        // leaves the constructor and the port closes itself.
        asio::serial_port port(io, SystemPortName(device));
        port.set_option(asio::serial_port::baud_rate(baud));
        port.set_option(asio::serial_port::character_size(8));
        port.set_option(asio::serial_port::parity(asio::serial_port::parity::none));
        port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one));
        port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none));
        session_ = std::make_shared<Session>(std::move(port), line);
        session_->Start();
    }

    ~SerialTransport() override { session_->Close(); }

    // The name as the caller gave it, without the prefix SystemPortName may add.
    std::string Address() const override { return device_; }

private:
    std::string device_;
    std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Transport> OpenSerial(asio::io_context &io, Line &line, const std::string &device,
                                      std::uint32_t baud)
{
    return std::make_unique<SerialTransport>(io, line, device, baud);
}

}  // namespace cnetsim
