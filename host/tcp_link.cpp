/*
 * Carries a Link's bytes over a TCP connection that can be closed and made again. The constructor
 * resolves the host once and connects; Reopen connects again to the same addresses. Send and
 * ReceiveSome first check broken_ and then run under Guard, which records a transport failure
 * there, so later calls fail with the same text until a Reopen succeeds. Connecting runs the
 * link's own io_context in short slices, to keep the deadline and notice a cancellation.
 */
#include "host/tcp_link.h"

#include <asio.hpp>

#include "host/asio_read.h"
#include "host/cancellation.h"

namespace cnethost {
namespace {

using asio::ip::tcp;

class TcpLink : public Link {
public:
    TcpLink(const TcpEndpoint &endpoint, Clock::time_point deadline, const Cancellation *cancellation)
        : socket_(io_), name_("tcp " + endpoint.host + ":" + endpoint.port)
    {
        tcp::resolver resolver(io_);
        std::error_code ec;
        // Kept for the link's life, so Reopen does not look the name up again.
        addresses_ = resolver.resolve(endpoint.host, endpoint.port, ec);
        if (ec) throw TransportError("cannot resolve " + name_ + ": " + ec.message());
        Connect(deadline, cancellation);
    }

    void Send(std::span<const uint8_t> bytes) override
    {
        ThrowIfBroken();
        Guard([&] { WriteAll(socket_, bytes, name_); });
    }

    size_t ReceiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) override
    {
        ThrowIfBroken();
        size_t n = 0;
        Guard([&] { n = ReadSomeUntil(io_, socket_, buffer, deadline, name_); });
        return n;
    }

    bool CanReopen() const override { return true; }

    void Reopen(Clock::time_point deadline, const Cancellation *cancellation) override
    {
        std::error_code ignored;
        // The old connection may already be dead, so an error from closing it does not matter.
        socket_.close(ignored);
        Connect(deadline, cancellation);
        // Cleared only once Connect has returned: if it throws, an earlier failure stays recorded
        // and Send keeps refusing.
        broken_.clear();
    }

private:
    // A connection that failed once stays failed: nothing more is sent into
    // it (a write frame must not go out on a connection already lost).
    template <typename Operation>
    void Guard(Operation operation)
    {
        try {
            operation();
        } catch (const TransportError &e) {
            broken_ = e.what();
            throw;
        }
    }

    void ThrowIfBroken() const
    {
        if (!broken_.empty()) throw TransportError(broken_);
    }

    void Connect(Clock::time_point deadline, const Cancellation *cancellation)
    {
        // Stands for "not finished yet": the loop runs until the handler overwrites it with
        // success or the real error.
        std::error_code connectError = asio::error::would_block;
        asio::async_connect(socket_, addresses_, [&](std::error_code ec, const tcp::endpoint &) { connectError = ec; });
        // A context that has run out of work stays stopped, and would return at once without
        // running the handler; this matters on a Reopen.
        io_.restart();
        // In slices, to see a cancellation.
        while (connectError == asio::error::would_block && Clock::now() < deadline) {
            if (cancellation && cancellation->Cancelled()) break;
            io_.run_one_until(std::min(deadline, Clock::now() + Cancellation::kPollSlice));
        }
        if (connectError == asio::error::would_block) {
            std::error_code ignored;
            socket_.close(ignored);
            io_.restart();
            // The handler writes to connectError, a local of this function, so it must have run
            // before the throws below leave it. Closing the socket makes it finish promptly.
            io_.run();  // the connect's handler, aborted
            if (cancellation && cancellation->Cancelled()) throw CancelledError();
            throw TimeoutError("no connection to " + name_ + " within the time-out");
        }
        if (connectError) throw TransportError("cannot connect to " + name_ + ": " + connectError.message());
        std::error_code ec;
        // Sends small frames at once instead of holding them back to be merged. A failure here is
        // ignored, since the connection works without the option.
        socket_.set_option(tcp::no_delay(true), ec);
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string name_;
    tcp::resolver::results_type addresses_;
    std::string broken_;
};

}  // namespace

TcpEndpoint ParseTcpEndpoint(const std::string &text)
{
    // The last colon separates the port, so an IPv6 host keeps its own: [::1]:2004 gives host ::1,
    // its brackets removed below, and port 2004.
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
    // The length is tested first, so std::stoul never sees a number too large for it. This also
    // refuses 000080, six characters long.
    if (port.size() > 5 || std::stoul(port) < 1 || std::stoul(port) > 65535) {
        throw InvalidRequestError("TCP port '" + port + "' is outside 1 to 65535");
    }
    return {host, port};
}

std::unique_ptr<Link> OpenTcpLink(const TcpEndpoint &endpoint, std::chrono::milliseconds connectTimeout,
                                  const Cancellation *cancellation)
{
    // The deadline is fixed before the name is resolved, so time spent on the lookup is taken from
    // the time left to connect.
    return OpenTcpLink(endpoint, Clock::now() + connectTimeout, cancellation);
}

std::unique_ptr<Link> OpenTcpLink(const TcpEndpoint &endpoint, Clock::time_point deadline,
                                  const Cancellation *cancellation)
{
    return std::make_unique<TcpLink>(endpoint, deadline, cancellation);
}

}  // namespace cnethost
