// The gateway's page and its API over HTTP (cpp-httplib), on a thread pool
// of its own beside the gateway's workers:
//   GET  /                  the page (and its scripts and styles)
//   GET  /api/tags          every tag with value, unit, quality and time
//   GET  /api/links         each link's health
//   GET  /api/trend?tag=T   tag T's recent values
//   GET  /api/events        server-sent events: hello, tag, link, seen, resync, map
//   POST /api/write         {"tag":T,"value":V}, only with writes on
//   POST /api/signin        {"user":U,"password":P}; /api/signout; GET /api/session
//                           (with users: gateway/web/page_access.h)
// Every refusal is a 4xx (or 5xx) with {"error": "..."}. A request that
// names another host, or comes from another page, is refused with 403
// before any route runs (gateway/web/served_names.h). The process must
// ignore SIGPIPE (the gateway does): a browser may hang up at any time.
#pragma once

#include <functional>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/web/http_endpoint.h"
#include "gateway/web/page_writes.h"
#include "gateway/web/guarded_server.h"
#include "gateway/web/page_access.h"
#include "gateway/web/served_names.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace cnetweb {

class EventHub;
class LiveBoard;

struct WebOptions {
    HttpEndpoint endpoint;
    bool writes = false;  // --http-writes
    std::vector<std::string> names{};  // --http-name: the names the page is reached by, beside localhost
    std::optional<std::vector<User>> users{};  // --http-users
    std::string certFile{}, keyFile{};         // --http-cert, --http-key: HTTPS
    std::chrono::milliseconds wrongPasswordDelay{1000};
    std::chrono::milliseconds signInLockout{1000};
    ConnectionLimits limits{};  // threads: the hub's stream cap and eight more
    std::size_t maxBody = 4096;               // bytes of a request body
    std::chrono::milliseconds writeWait{15000};  // for the write path's outcome
    std::chrono::milliseconds heartbeat{5000};   // a comment on a quiet stream, to find gone clients
    std::function<std::string()> metrics{};      // the text of /metrics; none: no /metrics
};

class WebServer {
public:
    // The board must outlive the server. Its hub's stream cap sizes the
    // server's thread pool.
    WebServer(WebOptions options, LiveBoard &board, WriteFunction write);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds and starts serving; returns the port (the free one picked for
    // port 0). Throws std::runtime_error when it cannot listen.
    uint16_t Start();
    // Ends every stream, lets requests in progress finish, and returns.
    void Stop();

private:
    void Routes();
    void ServeAsset(const httplib::Request &request, httplib::Response &response) const;
    bool Tls() const { return !options_.certFile.empty(); }
    void ServeTags(const httplib::Request &request, httplib::Response &response);
    void ServeTrend(const httplib::Request &request, httplib::Response &response) const;
    void ServeEvents(const httplib::Request &request, httplib::Response &response);
    void ServeWrite(const httplib::Request &request, httplib::Response &response);
    std::string HelloEvent(bool writes) const;

    WebOptions options_;
    ServedNames served_;
    PageAccess access_;
    LiveBoard &board_;
    WriteFunction write_;
    std::string instance_;  // tells the page that the gateway restarted
    GuardedServer guarded_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    struct Stopping;
    std::shared_ptr<Stopping> stopping_;
};

}  // namespace cnetweb
