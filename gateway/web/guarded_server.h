// The page's HTTP server with limits that hold against slow and idle
// clients ("slowloris"): cpp-httplib parses and routes, but which
// connection gets a thread, and for how long it may take to send its
// request, is decided here.
//
// - A request must arrive whole (head and body) within a deadline counted
//   from the connection's accept, however slowly it trickles.
// - At most `total` connections at once, and `perAddress` from one address.
//   A new connection over either limit closes the oldest connection that
//   has not yet sent its whole request (from that address, for the
//   per-address limit); one that is being answered (a live event stream)
//   is never closed for it. When none can be closed, the new one is.
// - The newest connection waiting gets the next free thread, so that a
//   normal request arriving during a flood is served at once while the
//   flood's oldest connections are cut.
// Connections carry one request each. Under TLS the handshake counts as
// part of the request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace httplib {
class Server;
}

namespace cnetweb {

struct ConnectionLimits {
    std::size_t total = 256;
    std::size_t perAddress = 128;
    std::size_t threads = 16;
    std::chrono::milliseconds requestDeadline{10000};
    std::chrono::milliseconds writeTimeout{5000};  // one wait for the client to take more of an answer
};

class ConnectionGate;

// An httplib server (plain, or TLS with the certificate and key) whose
// connections go through the gate. std::runtime_error when the certificate
// cannot be loaded. The gate's threads end at StopGate, after the server's
// stop().
struct GuardedServer {
    std::unique_ptr<httplib::Server> server;
    std::shared_ptr<ConnectionGate> gate;
    // After the bind: a listen queue long enough that a flood's connections
    // wait there for the gate rather than having their SYNs dropped.
    std::function<void()> widenBacklog;
};

// Called on a request's thread once its whole request is in (a GET's head,
// a POST's body): from then on its connection is not cut to make room.
void RequestReceived();

GuardedServer MakeGuardedServer(const ConnectionLimits &limits, const char *certFile, const char *keyFile);
void StopGate(ConnectionGate &gate);

}  // namespace cnetweb
