#include "host/tcp_link.h"

#include <asio.hpp>

#include "host/asio_read.h"

namespace cnethost {
namespace {

using asio::ip::tcp;

class TcpLink : public Link {
public:
    TcpLink(const TcpEndpoint &endpoint, std::chrono::milliseconds connectTimeout)
        : socket_(io_), name_("tcp " + endpoint.host + ":" + endpoint.port)
    {
        tcp::resolver resolver(io_);
        std::error_code ec;
        const auto addresses = resolver.resolve(endpoint.host, endpoint.port, ec);
        if (ec) throw TransportError("cannot resolve " + name_ + ": " + ec.message());
        Connect(addresses, connectTimeout);
        socket_.set_option(tcp::no_delay(true), ec);
    }

    void Send(std::span<const uint8_t> bytes) override { WriteAll(socket_, bytes, name_); }

    size_t ReceiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) override
    {
        return ReadSomeUntil(io_, socket_, buffer, deadline, name_);
    }

private:
    void Connect(const tcp::resolver::results_type &addresses, std::chrono::milliseconds timeout)
    {
        std::error_code connectError = asio::error::would_block;
        bool timedOut = false;
        asio::steady_timer timer(io_, timeout);
        asio::async_connect(socket_, addresses, [&](std::error_code ec, const tcp::endpoint &) {
            connectError = ec;
            timer.cancel();
        });
        timer.async_wait([&](std::error_code ec) {
            if (ec) return;
            timedOut = true;
            socket_.close();
        });
        io_.run();
        if (timedOut) throw TimeoutError("no connection to " + name_ + " within the time-out");
        if (connectError) throw TransportError("cannot connect to " + name_ + ": " + connectError.message());
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string name_;
};

}  // namespace

TcpEndpoint ParseTcpEndpoint(const std::string &text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw InvalidRequestError("TCP address '" + text + "' is not HOST:PORT");
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos) {
        throw InvalidRequestError("TCP port '" + port + "' is not a number");
    }
    return {host, port};
}

std::unique_ptr<Link> OpenTcpLink(const TcpEndpoint &endpoint, std::chrono::milliseconds connectTimeout)
{
    return std::make_unique<TcpLink>(endpoint, connectTimeout);
}

}  // namespace cnethost
