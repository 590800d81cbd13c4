#include "sim/line_session.h"
#include "sim/transport.h"

namespace cnetsim {
namespace {

using asio::ip::tcp;
using Session = LineSession<tcp::socket>;

class TcpTransport : public Transport {
public:
    TcpTransport(asio::io_context &io, Simulator &simulator, const tcp::endpoint &endpoint)
        : acceptor_(io, endpoint), simulator_(simulator)
    {
        Accept();
    }

    ~TcpTransport() override
    {
        if (auto session = current_.lock()) session->Close();
    }

    std::string Address() const override
    {
        const tcp::endpoint endpoint = acceptor_.local_endpoint();
        const std::string host = endpoint.address().to_string();
        const std::string shown = endpoint.address().is_v6() ? "[" + host + "]" : host;
        return shown + ":" + std::to_string(endpoint.port());
    }

private:
    void Accept()
    {
        acceptor_.async_accept([this](asio::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted) return;
            if (!error) TakeOver(std::move(socket));
            Accept();
        });
    }

    // One line, one host: the newest connection replaces the previous one.
    void TakeOver(tcp::socket socket)
    {
        if (auto previous = current_.lock()) previous->Close();
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(std::move(socket), simulator_);
        current_ = session;
        session->Start();
    }

    tcp::acceptor acceptor_;
    Simulator &simulator_;
    std::weak_ptr<Session> current_;
};

}  // namespace

std::unique_ptr<Transport> ListenTcp(asio::io_context &io, Simulator &simulator, const std::string &host,
                                     std::uint16_t port)
{
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
    return std::make_unique<TcpTransport>(io, simulator, endpoints.begin()->endpoint());
}

}  // namespace cnetsim
