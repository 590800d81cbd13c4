/*
 * Accepts TCP connections and runs one LineSession for each, all against the same Line. Accept
 * re-arms itself after each completion and passes a new socket to Admit, which makes room before
 * starting the session. The list holds sessions weakly, so it can find and close them but does not
 * keep them alive.
 */
#include <deque>

#include "sim/line_session.h"
#include "sim/transport.h"

namespace cnetsim {
namespace {

using asio::ip::tcp;
using Session = LineSession<tcp::socket>;

class TcpTransport : public Transport {
public:
    // A client count of 0 is raised to 1; otherwise the loop in Admit would call front() on an
    // empty list.
    TcpTransport(asio::io_context &io, Line &line, const tcp::endpoint &endpoint, std::size_t clients)
        : acceptor_(io, endpoint), line_(line), clients_(std::max<std::size_t>(clients, 1))
    {
        Accept();
    }

    ~TcpTransport() override
    {
        for (const std::weak_ptr<Session> &known : sessions_)
            if (auto session = known.lock()) session->Close();
    }

    std::string Address() const override
    {
        // Asked of the bound socket, so a requested port 0 shows as the port really picked.
        const tcp::endpoint endpoint = acceptor_.local_endpoint();
        const std::string host = endpoint.address().to_string();
        const std::string shown = endpoint.address().is_v6() ? "[" + host + "]" : host;
        return shown + ":" + std::to_string(endpoint.port());
    }

private:
    void Accept()
    {
        acceptor_.async_accept([this](asio::error_code error, tcp::socket socket) {
            // Destroying the acceptor completes the wait with this error; the handler must then
            // leave without touching members, as the transport may be gone.
            if (error == asio::error::operation_aborted) return;
            if (!error) Admit(std::move(socket));
            Accept();
        });
    }

    // Beyond the number of clients served, the newest connection takes the
    // line over from the oldest.
    void Admit(tcp::socket socket)
    {
        // Ended sessions go first, so that they do not count as clients and cost a live one its
        // place.
        std::erase_if(sessions_, [](const std::weak_ptr<Session> &known) {
            const auto session = known.lock();
            return !session || session->Closed();
        });
        while (sessions_.size() >= clients_) {
            if (auto oldest = sessions_.front().lock()) oldest->Close();
            sessions_.pop_front();
        }
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(std::move(socket), line_);
        sessions_.push_back(session);
        session->Start();
    }

    tcp::acceptor acceptor_;
    Line &line_;
    std::size_t clients_;
    std::deque<std::weak_ptr<Session>> sessions_;  // oldest first
};

}  // namespace

std::unique_ptr<Transport> ListenTcp(asio::io_context &io, Line &line, const std::string &host, std::uint16_t port,
                                     std::size_t clients)
{
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
    return std::make_unique<TcpTransport>(io, line, endpoints.begin()->endpoint(), clients);
}

}  // namespace cnetsim
