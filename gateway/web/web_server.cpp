/*
 * Serves the gateway's page, its JSON API and a server-sent event stream, and passes write
 * requests on to a callback. The constructor builds the HTTP server and its routes, Start runs the
 * accept loop on thread_, and Stop wakes waiting requests before it joins that thread. A request
 * passes the pre-routing check of host, origin and sign-in, then one handler, which reads board_
 * or waits for a write's outcome. Handlers run on several pool threads at once; a waiting write
 * and its completion meet in the shared Stopping state.
 */
#include "gateway/web/web_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "gateway/json_text.h"
#include "gateway/web/event_hub.h"
#include "gateway/web/guarded_server.h"
#include "gateway/web/live_board.h"
#include "gateway/web/page_assets.h"

namespace cnetweb {
namespace {

// In bytes, and compared with >: a name of 256 is looked up, one of 257 gets a 400.
constexpr std::size_t kLongestTagName = 256;

void SendJson(httplib::Response &response, int status, const nlohmann::json &body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(cnetgw::JsonText(body), "application/json");
}

void SendError(httplib::Response &response, int status, const std::string &message)
{
    SendJson(response, status, {{"error", message}});
}

bool IsJsonContentType(const std::string &value)
{
    // "application/json" with or without parameters ("; charset=utf-8").
    const std::string type = value.substr(0, value.find(';'));
    // "Application/JSON ; charset=utf-8" is cut at the semicolon, trimmed here to
    // "Application/JSON" and lowered below to a match. A missing header is an empty string and
    // fails at the npos test.
    const auto first = type.find_first_not_of(' ');
    const auto last = type.find_last_not_of(' ');
    if (first == std::string::npos) return false;
    std::string bare = type.substr(first, last - first + 1);
    for (char &c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return bare == "application/json";
}

// A browser names the site that sent a request. A form on another site may
// post here without an Origin (a form only as a "simple" request, which
// cannot carry a JSON content type); only the page itself may write.
bool FromOtherSite(const httplib::Request &request)
{
    return request.get_header_value("Sec-Fetch-Site") == "cross-site";
}

std::string StatusText(int status, const httplib::Request &request)
{
    switch (status) {
    case 400: return "bad request";
    case 404: return "no such resource: " + cnetgw::Quoted(request.method, 16) + " " + cnetgw::Quoted(request.path, 64);
    case 413: return "the request body is too large";
    case 414: return "the request line is too long";
    default: return "HTTP status " + std::to_string(status);
    }
}

std::string NewInstance()
{
    std::random_device device;
    // Each draw is padded to eight hex digits: 0x2a and 0xff give "0000002a000000ff".
    return fmt::format("{:08x}{:08x}", device(), device());
}

// The HTTP status that goes with a write path's result.
int WriteStatus(const nlohmann::json &result)
{
    // value() throws unless result is an object and its "result" a string, so ServeWrite first
    // replaces what is not an object. A missing member reads as "" and ends in 502, like
    // "unknown".
    const std::string outcome = result.value("result", "");
    if (outcome == "ok") return 200;
    if (outcome == "error") return 422;  // not written: refused, or the PLC said no
    return 502;                          // unknown: the PLC's side of the gateway
}

bool IsSignInRoute(const std::string &path)
{
    // These paths must work without a session, or nobody could sign in. The match is exact.
    return path == "/api/signin" || path == "/api/signout" || path == "/api/session";
}

GuardedServer NewServer(const WebOptions &options, std::size_t threads)
{
    // Only the thread count is replaced, so one set in WebOptions has no effect. An empty
    // certificate or key path goes on as a null pointer, not as an empty name.
    ConnectionLimits limits = options.limits;
    limits.threads = threads;
    return MakeGuardedServer(limits, options.certFile.empty() ? nullptr : options.certFile.c_str(),
                             options.keyFile.empty() ? nullptr : options.keyFile.c_str());
}

}  // namespace

// What a write request waits on, shared with the write path's completion so
// that a completion arriving after the request gave up (or after the server
// stopped) lands safely.
struct WebServer::Stopping {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
};

// Members are built in the order the header declares them. options_ takes the argument first, so
// later members read options_ and not the moved-from parameter; board_ must come before guarded_,
// whose pool is sized from the hub. With MaxStreams() at 20 the pool gets 28 threads.
WebServer::WebServer(WebOptions options, LiveBoard &board, WriteFunction write)
    : options_(std::move(options)),
      served_(options_.names, options_.endpoint.host, !options_.certFile.empty()),
      access_({.users = options_.users,
               .writes = options_.writes,
               .tls = !options_.certFile.empty(),
               .wrongPasswordDelay = options_.wrongPasswordDelay,
               .signInLockout = options_.signInLockout}),
      board_(board),
      write_(std::move(write)),
      instance_(NewInstance()),
      guarded_(NewServer(options_, board_.Hub().MaxStreams() + 8)),
      server_(std::move(guarded_.server)),
      stopping_(std::make_shared<Stopping>())
{
    // Every stream holds a thread; the rest serve the page and the API
    // (gateway/web/guarded_server.h decides which connection gets one).
    server_->set_payload_max_length(options_.maxBody);
    // One request per connection and short waits: an idle or slow
    // connection holds a thread for a second at most, and Stop is prompt.
    server_->set_keep_alive_max_count(1);
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(2, 0);
    server_->set_write_timeout(5, 0);
    Routes();
}

WebServer::~WebServer()
{
    Stop();
}

uint16_t WebServer::Start()
{
    const std::string &host = options_.endpoint.host;
    int port = options_.endpoint.port;
    // bind_to_any_port returns the port or a negative number, bind_to_port only a bool; a failed
    // bind becomes -1 so that one test covers both.
    if (port == 0) port = server_->bind_to_any_port(host);
    else if (!server_->bind_to_port(host, port)) port = -1;
    if (port <= 0)
        throw std::runtime_error("--http: cannot listen on " + DescribeEndpoint(options_.endpoint));
    guarded_.widenBacklog();
    // The server's stop() does nothing until its loop runs: a Stop right
    // after Start would leave the loop waiting in accept for good. So Start
    // returns once the loop runs (or has ended at once).
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared because this thread sets it after Start has returned. Without it, a loop
    // that ends at once would never show as running and Start would wait for good.
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        *ended = true;
    });
    while (!server_->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<uint16_t>(port);
}

// The order matters. Waiting writes and open streams are released first, because the join waits
// for requests in progress: a write may wait 15 seconds by default, and a stream has no end of its
// own. A second call finds thread_ no longer joinable and skips the join.
void WebServer::Stop()
{
    {
        // Set under the mutex, so a request that has tested the flag but is not yet asleep cannot
        // miss the notification.
        std::lock_guard lock(stopping_->mutex);
        stopping_->stopped = true;
    }
    stopping_->changed.notify_all();
    board_.Hub().Close();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    StopGate(*guarded_.gate);
}

void WebServer::Routes()
{
    // What httplib refuses by itself (no route, a body over the limit, a
    // bad request line) gets a JSON error too.
    server_->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &request, httplib::Response &response) {
            // httplib also comes here for an error that a route has answered itself; that body is
            // left alone.
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            SendError(response, response.status, StatusText(response.status, request));
            return httplib::Server::HandlerResponse::Handled;
        }));
    // A route that failed says so without its exception's text, which may
    // quote what the request carried; the text goes to the log, escaped.
    server_->set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "cnet-gateway: page: a request failed: " + cnetgw::Quoted(what, 200) + "\n" << std::flush;
        SendError(response, 500, "internal error");
    });
    server_->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        // Kept in a local because the string_view below points into it. has_header tells a missing
        // Origin from an empty one, which get_header_value cannot.
        const std::string origin = request.get_header_value("Origin");
        const auto refusal = served_.Refusal(request.get_header_value("Host"),
                                             request.has_header("Origin") ? std::optional<std::string_view>(origin)
                                                                          : std::nullopt,
                                             request.local_addr);
        if (request.method != "POST") RequestReceived();  // a POST's body is still to come
        if (refusal) {
            SendError(response, 403, *refusal);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Skipped when no users are configured. With users, a request under /api/ needs read
        // access, except on the sign-in routes; the page at / still loads, so there is something
        // to sign in from.
        if (access_.HasUsers() && request.path.starts_with("/api/") && !IsSignInRoute(request.path) &&
            !access_.Of(request).mayRead) {
            SendError(response, 401, "sign in first");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Post("/api/signin", [this](const httplib::Request &request, httplib::Response &response) {
        RequestReceived();
        if (!IsJsonContentType(request.get_header_value("Content-Type")))
            return SendError(response, 415, "sign in with a JSON body and Content-Type: application/json");
        if (FromOtherSite(request)) return SendError(response, 403, "sign in only from the gateway's own page");
        access_.SignIn(request, response);
    });
    server_->Post("/api/signout", [this](const httplib::Request &request, httplib::Response &response) {
        access_.SignOut(request, response);
    });
    server_->Get("/api/session", [this](const httplib::Request &request, httplib::Response &response) {
        SendJson(response, 200, access_.Describe(access_.Of(request)));
    });
    server_->Get("/api/tags", [this](const httplib::Request &request, httplib::Response &response) {
        ServeTags(request, response);
    });
    server_->Get("/api/links", [this](const httplib::Request &, httplib::Response &response) {
        SendJson(response, 200, board_.LinksDocument());
    });
    server_->Get("/api/trend", [this](const httplib::Request &request, httplib::Response &response) {
        ServeTrend(request, response);
    });
    server_->Get("/api/events", [this](const httplib::Request &request, httplib::Response &response) {
        ServeEvents(request, response);
    });
    // Without a function the route is not registered, and /metrics falls to the catch-all below.
    // The function runs on a server thread at each scrape, possibly beside other requests.
    if (options_.metrics) {
        // Prometheus's text format; a scrape is a read like /api/links.
        server_->Get("/metrics", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(options_.metrics(), "text/plain; version=0.0.4; charset=utf-8");
        });
    }
    server_->Post("/api/write", [this](const httplib::Request &request, httplib::Response &response) {
        RequestReceived();
        ServeWrite(request, response);
    });
    // Must stay the last GET route: httplib takes the first registered pattern that matches, and
    // this one matches every path. An unknown GET under /api/ ends here too, as a 404.
    server_->Get("/.*", [this](const httplib::Request &request, httplib::Response &response) {
        ServeAsset(request, response);
    });
}

void WebServer::ServeAsset(const httplib::Request &request, httplib::Response &response) const
{
    // The path is compared whole with the entries of PageAssets; no file is opened for a request.
    const std::string path = request.path == "/index.html" ? "/" : request.path;
    for (const PageAsset &asset : PageAssets()) {
        if (asset.path != path) continue;
        // Only this page's own files, never in a frame of another site.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                            "frame-ancestors 'none'");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cache-Control", "no-cache");
        response.set_content(std::string(asset.body), std::string(asset.contentType) + "; charset=utf-8");
        return;
    }
    SendError(response, 404, "no such page: " + cnetgw::Quoted(request.path, 64));
}

void WebServer::ServeTags(const httplib::Request &request, httplib::Response &response)
{
    // A copy for this request: writes depends on who asks, so the finished document cannot be
    // shared between users.
    nlohmann::json document = board_.TagsDocument();
    document["instance"] = instance_;
    document["writes"] = access_.Of(request).mayWrite;
    SendJson(response, 200, document);
}

void WebServer::ServeTrend(const httplib::Request &request, httplib::Response &response) const
{
    // "?tag=a&tag=b" is refused here, since get_param_value would quietly take the first.
    if (!request.has_param("tag") || request.get_param_value_count("tag") != 1)
        return SendError(response, 400, "name one tag: /api/trend?tag=NAME");
    const std::string name = request.get_param_value("tag");
    if (name.size() > kLongestTagName) return SendError(response, 400, "the tag name is too long");
    const std::optional<nlohmann::json> trend = board_.TrendDocument(name);
    if (!trend) return SendError(response, 404, "no such tag: " + cnetgw::Quoted(name, 64));
    SendJson(response, 200, *trend);
}

std::string WebServer::HelloEvent(bool writes) const
{
    const nlohmann::json hello{{"instance", instance_}, {"gateway", board_.GatewayName()}, {"writes", writes}};
    // The retry line tells the browser to wait 2000 ms before it reconnects. No blank line follows
    // it, so it is read as part of the hello event's block.
    return "retry: 2000\n" + EventHub::Format("hello", cnetgw::JsonText(hello));
}

void WebServer::ServeEvents(const httplib::Request &request, httplib::Response &response)
{
    // Copied into the provider, which runs after this method has returned. It is not looked up
    // again for this stream; a change of access shows in the next stream's hello.
    const bool writes = access_.Of(request).mayWrite;
    std::shared_ptr<EventStream> stream = board_.Hub().Open();
    if (!stream)
        return SendError(response, 503, fmt::format("too many event streams ({} open)", board_.Hub().MaxStreams()));
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Accel-Buffering", "no");
    // httplib stores the provider as a std::function, so copies of it must share this state; a
    // bool captured by value would also be read-only in the lambda.
    auto sentHello = std::make_shared<bool>(false);
    auto quietSince = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    const auto heartbeat = options_.heartbeat;
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, sentHello, quietSince, heartbeat, writes](std::size_t, httplib::DataSink &sink) {
            std::string out;
            if (!*sentHello) {
                out = HelloEvent(writes);
                *sentHello = true;
            } else if (!stream->Next(out, std::chrono::milliseconds(500))) {
                return false;  // the server is stopping
            }
            const auto now = std::chrono::steady_clock::now();
            // A line that starts with a colon is a comment, which the browser drops. With a
            // heartbeat of 5000 ms, a stream last written at 0 s stays silent until about 5 s,
            // then sends this, and quietSince starts over.
            if (out.empty() && now - *quietSince >= heartbeat) out = ": still here\n\n";
            // True makes httplib call the provider again; false, once the client cannot be written
            // to, ends the stream.
            if (out.empty()) return sink.is_writable();
            *quietSince = now;
            return sink.write(out.data(), out.size());
        });
}

void WebServer::ServeWrite(const httplib::Request &request, httplib::Response &response)
{
    const Access access = access_.Of(request);
    if (const auto refusal = access_.WriteRefusal(request, access)) return SendError(response, refusal->first, refusal->second);
    if (!IsJsonContentType(request.get_header_value("Content-Type")))
        return SendError(response, 415, "a write is a JSON body with Content-Type: application/json");
    if (FromOtherSite(request)) return SendError(response, 403, "writes come only from the gateway's own page");
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return SendError(response, 400, "the body is not a JSON object");
    if (!body.contains("tag") || !body["tag"].is_string())
        return SendError(response, 400, "name the tag: {\"tag\": NAME, \"value\": VALUE}");
    // is_primitive rules out arrays and objects but accepts null, so null is tested on its own.
    if (!body.contains("value") || !(body["value"].is_primitive()) || body["value"].is_null())
        return SendError(response, 400, "give the value as a number, a string or true/false");
    const std::string tag = body["tag"].get<std::string>();
    if (!board_.Has(tag)) return SendError(response, 404, "no such tag: " + cnetgw::Quoted(tag, 64));

    // The completion may come after this request has answered 504, so it shares ownership of the
    // slot and of the Stopping state and refers neither to this object nor to a local.
    auto outcome = std::make_shared<std::optional<nlohmann::json>>();
    std::shared_ptr<Stopping> stopping = stopping_;
    const WriteAsker asker{.user = access.user, .address = request.remote_addr};
    // Called without the lock: the completion takes the same mutex, and one that runs inside this
    // call would otherwise block its own thread for good.
    write_(tag, body["value"], asker, [stopping, outcome](const nlohmann::json &result) {
        {
            std::lock_guard lock(stopping->mutex);
            *outcome = result;
        }
        stopping->changed.notify_all();
    });
    std::unique_lock lock(stopping->mutex);
    // An outcome that is already there costs no wait, as the condition is tested before sleeping.
    // The return value is the condition's: true without an outcome means stopping, false means
    // writeWait ran out.
    const bool ended = stopping->changed.wait_for(lock, options_.writeWait,
                                                  [&] { return outcome->has_value() || stopping->stopped; });
    // The outcome is tested before the stop flag counts, so a result that arrived during Stop is
    // still reported. Without one the answer is "unknown" and not "error", because the job has
    // already been handed over.
    if (!outcome->has_value()) {
        const std::string why = ended ? "the gateway is stopping" : "no outcome within the wait";
        return SendJson(response, 504,
                        {{"tag", tag}, {"result", "unknown"}, {"error", why + "; the write may still happen"}});
    }
    nlohmann::json reply = outcome->value();
    // Setting a member on an array or a string would throw, so such a result is replaced; its
    // "unknown" then becomes a 502, while an "error" from the write path becomes a 422.
    if (!reply.is_object()) reply = {{"result", "unknown"}, {"error", "the write path gave no result"}};
    reply["tag"] = tag;
    SendJson(response, WriteStatus(reply), reply);
}

}  // namespace cnetweb
