/*
 * Serves clients from a single poll loop whose thread, while it runs, alone touches the
 * connections and the map in use. Received bytes pass through a connection's framer into its
 * queue, and from there one request at a time goes to the map's request handler. The reply, made
 * on whichever thread, returns through the mutex-guarded inbox, whose eventfd wakes the poll; the
 * loop then sends it and starts that connection's next request. A reloaded map is handed over
 * under a mutex and taken up only at the start of a turn. The backend at the end passes writes and
 * range reads on and wraps the writes so that failures are printed.
 */
#include "gateway/modbus_server.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gateway/modbus_allow.h"
#include "gateway/modbus_framing.h"

namespace cnetgw {
namespace {

using Clock = std::chrono::steady_clock;

// The line is joined into one string before it is written, because threads other than the server's
// also print here.
void Say(const std::string &what) { std::cerr << "cnet-gateway: modbus: " + what + "\n" << std::flush; }

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The descriptor is not closed by a destructor: whoever erases a connection closes `fd` first, as
// Close and Stop do.
struct ModbusServer::Connection {
    // Replies find their connection by this number, not by `fd`: the kernel reuses descriptors, so
    // a late reply could otherwise reach a newer client.
    int id = 0;
    int fd = -1;
    std::string peer;
    sockaddr_storage address{};
    ModbusFramer framer;
    std::deque<std::vector<uint8_t>> queue;  // complete requests not yet handled
    std::vector<uint8_t> out;                // reply bytes not yet sent
    bool busy = false;                       // a request handled, its reply not yet back
    bool partial = false;
    // When the unfinished request began, not when its last bytes came; meaningful only while
    // `partial` is true.
    Clock::time_point partialSince{};
};

// Replies on their way back to the server's thread, from whichever thread
// made them (a link worker's, for writes).
struct ModbusServer::Inbox {
    std::mutex mutex;
    std::deque<std::pair<int, std::vector<uint8_t>>> replies;
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    ~Inbox()
    {
        if (wake >= 0) close(wake);
    }
    void Post(int connection, std::vector<uint8_t> adu)
    {
        {
            std::lock_guard lock(mutex);
            replies.emplace_back(connection, std::move(adu));
        }
        // Wakes only after the reply is queued, so that the woken thread finds it.
        Wake();
    }
    void Wake() const
    {
        const uint64_t one = 1;
        // Wakes that come before the next read add up in the counter and cost one turn. The result
        // can be ignored: a counter too full to add to is readable anyway.
        [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);
    }
};

// What one map gives the server: its [modbus] settings and the requests
// answered over its layout, store and backend.
struct ModbusServer::Map {
    // `config.modbus` must be set. The config, store and backend are held by reference and must
    // outlive the map.
    Map(const GatewayConfig &config, const TagStore &store, ModbusBackend &backend)
        : modbus(*config.modbus), layout(config), requests(config, layout, store, backend)
    {
    }
    const ModbusConfig &modbus;
    // Declared before `requests`, which keeps a reference to it. For the same reason a Map stays
    // where it was built and only the pointer to it moves.
    const ModbusLayout layout;
    const ModbusRequests requests;
};

ModbusServer::ModbusServer(const GatewayConfig &config, const TagStore &store, ModbusBackend &backend)
    : host_(config.modbus->host),
      port_(config.modbus->port),
      map_(std::make_unique<Map>(config, store, backend)),
      inbox_(std::make_shared<Inbox>())
{
}

// Needed even after a failed Start; a std::thread destroyed while still joinable would end the
// process.
ModbusServer::~ModbusServer() { Stop(); }

int ModbusServer::Start()
{
    if (inbox_->wake < 0) throw std::runtime_error(std::string("Modbus: eventfd: ") + std::strerror(errno));
    // libmodbus only resolves the address and opens the listener; accepting, framing and replies
    // are done here.
    context_ = modbus_new_tcp_pi(host_.c_str(), port_.c_str());
    if (!context_) throw std::runtime_error("Modbus: cannot listen on " + host_ + ":" + port_);
    listener_ = modbus_tcp_pi_listen(context_, 16);
    if (listener_ < 0) {
        // The text is taken before modbus_free, which may change errno.
        const std::string why = modbus_strerror(errno);
        modbus_free(context_);
        context_ = nullptr;
        throw std::runtime_error("Modbus: cannot listen on " + host_ + ":" + port_ + ": " + why);
    }
    // Accept loops until no client is waiting; on a blocking listener that last call would halt
    // the whole server.
    NonBlocking(listener_);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &length);
    const int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(bound).sin6_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in &>(bound).sin_port);
    // Started last, when listener and context are set: from here on the connections and `map_`
    // belong to this thread.
    thread_ = std::thread([this] { Run(); });
    return port;
}

bool ModbusServer::TakeMap(const GatewayConfig &next, const TagStore &store, ModbusBackend &backend)
{
    if (!next.modbus || next.modbus->host != host_ || next.modbus->port != port_) return false;
    // Built before anything is changed, so an exception from it leaves the old map in service.
    auto map = std::make_unique<Map>(next, store, backend);
    // With no thread running nobody else uses `map_`, and nobody would take up a handed-over one.
    if (!thread_.joinable()) {
        map_ = std::move(map);
        return true;
    }
    // The server's thread swaps it between two turns, so that no request
    // is ever answered half from one map and half from the other.
    std::unique_lock lock(handoffMutex_);
    nextMap_ = std::move(map);
    inbox_->Wake();
    // The wait ends when the server's thread has moved the map out, which leaves `nextMap_` null.
    // Only that thread does so: it must not call this itself, and Stop must not run until this
    // returns.
    handedOff_.wait(lock, [this] { return !nextMap_; });
    return true;
}

// Must run before a turn takes any reference into `map_`, since the old map is destroyed here.
void ModbusServer::TakeNextMap()
{
    {
        std::lock_guard lock(handoffMutex_);
        if (!nextMap_) return;
        map_ = std::move(nextMap_);  // the map before goes here, on this thread
    }
    handedOff_.notify_all();
    // Ids are collected first because Close erases from the map being walked.
    std::vector<int> strangers;
    for (const auto &[id, c] : connections_) {
        if (!AddressAllowed(map_->modbus.allow, c->address)) strangers.push_back(id);
    }
    for (const int id : strangers) {
        Say("client " + connections_[id]->peer + " is not in [modbus] allow any more: connection closed");
        Close(id);
    }
    Say("the reloaded map is served; " + std::to_string(connections_.size()) + " connection(s) kept");
}

// May be called again, and after a Start that failed: each step checks whether there is something
// to release. The thread is joined before the connections are touched, as they have no lock.
void ModbusServer::Stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        inbox_->Wake();
        thread_.join();
    }
    for (auto &[id, c] : connections_) close(c->fd);
    connections_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    if (context_) modbus_free(context_);
    context_ = nullptr;
}

int ModbusServer::PollTimeout() const
{
    const ModbusConfig &modbus = map_->modbus;
    int timeout = 1000;
    const auto now = Clock::now();
    for (const auto &[id, c] : connections_) {
        if (!c->partial) continue;
        // The cast drops part of a millisecond, so 1 is added to keep poll from waking just before
        // the deadline and spinning. With a 500 ms timeout and 120.4 ms gone, 379.6 becomes 379
        // and the wait 380. The floor of 0 matters because poll takes a negative timeout as
        // endless.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->partialSince +
                                                                               modbus.requestTimeout - now);
        timeout = std::min<int>(timeout, static_cast<int>(std::max<int64_t>(left.count() + 1, 0)));
    }
    return timeout;
}

void ModbusServer::Run()
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    while (!stop_) {
        try {
            TakeNextMap();
            const ModbusConfig &modbus = map_->modbus;
            fds.assign({{inbox_->wake, POLLIN, 0}, {listener_, POLLIN, 0}});
            // `ids` runs parallel to `fds`; the two zeros stand for the inbox and the listener,
            // and connection ids begin at 1.
            ids.assign({0, 0});
            for (const auto &[id, c] : connections_) {
                short events = 0;
                // Receive already trims the queue to max_queued, so this stops reading only after
                // a reload lowered the limit: with 8 waiting and a new limit of 2, 8 < 3 fails
                // until enough are served.
                if (c->queue.size() < static_cast<size_t>(modbus.maxQueued) + 1) events |= POLLIN;
                // Asked for only while bytes wait; a writable socket would otherwise end every
                // poll at once.
                if (!c->out.empty()) events |= POLLOUT;
                fds.push_back({c->fd, events, 0});
                ids.push_back(id);
            }
            if (poll(fds.data(), fds.size(), PollTimeout()) < 0 && errno != EINTR) {
                Say(std::string("poll: ") + std::strerror(errno));
                // Keeps a poll that goes on failing from using a whole core and flooding the log.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (fds[0].revents) TakeReplies();
            if (fds[1].revents) Accept();
            for (size_t i = 2; i < fds.size(); ++i) {
                // Looked up afresh by id, since taking replies may have closed this connection
                // earlier in the turn. Clients just accepted are not in `fds` and wait for the
                // next turn.
                const auto it = connections_.find(ids[i]);
                if (it == connections_.end() || fds[i].revents == 0) continue;
                Connection &c = *it->second;
                if (fds[i].revents & POLLOUT) Send(c);
                // Send closes the connection on an error, and `c` is then gone.
                if (!connections_.count(ids[i])) continue;
                // Hang-ups and errors go to Receive too, where recv reports them and the
                // connection is closed.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Receive(c);
            }
            // Checked after reading, so a request completed in this turn is not counted as late.
            const auto now = Clock::now();
            std::vector<int> late;
            for (const auto &[id, c] : connections_) {
                if (c->partial && now - c->partialSince >= modbus.requestTimeout) late.push_back(id);
            }
            for (const int id : late) {
                Say("client " + connections_[id]->peer + ": request not complete within " +
                    std::to_string(modbus.requestTimeout.count()) + " ms: connection closed");
                Close(id);
            }
        } catch (const std::exception &e) {
            Say(std::string("server: ") + e.what());
        }
    }
}

void ModbusServer::Accept()
{
    const ModbusConfig &modbus = map_->modbus;
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The first two mean that no client is left waiting, the usual way out of the loop.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                Say(std::string("accept: ") + std::strerror(errno));
            }
            return;
        }
        const std::string address = AddressText(peer);
        if (!AddressAllowed(modbus.allow, peer)) {
            Say("client " + address + " is not in [modbus] allow: refused");
            close(fd);
            continue;
        }
        if (connections_.size() >= static_cast<size_t>(modbus.maxConnections)) {
            Say("client " + address + " refused: " + std::to_string(modbus.maxConnections) +
                " connections already (max_connections)");
            close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->id = nextId_++;
        c->fd = fd;
        c->peer = address;
        c->address = peer;
        connections_[c->id] = std::move(c);
    }
}

// Reads once per turn, so that one busy client cannot hold up the others; poll reports again
// whatever is left. `c` may be destroyed on return.
void ModbusServer::Receive(Connection &c)
{
    uint8_t buffer[4096];
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return Close(c.id);
    const bool wasPartial = c.framer.Partial();
    const size_t before = c.queue.size();
    if (!c.framer.Feed({buffer, static_cast<size_t>(n)}, c.queue)) {
        Say("client " + c.peer + ": bytes that are not Modbus TCP: connection closed");
        return Close(c.id);
    }
    c.partial = c.framer.Partial();
    // The clock restarts only for a new request, so trickling bytes do not extend the time. If
    // half of request A came at 0 ms, and at 400 ms its rest arrives with the start of B, the
    // queue has grown and B's time runs from 400 ms.
    if (c.partial && (!wasPartial || c.queue.size() > before)) c.partialSince = Clock::now();
    // Comes before the count, so that an idle connection first takes one request out: with
    // max_queued 2 and four arriving together, one is handled, two wait and one is answered busy.
    Serve(c);
    // Beyond what may wait, requests are answered busy (0x06) at once.
    while (c.queue.size() > static_cast<size_t>(map_->modbus.maxQueued)) {
        // The 7-byte header and the function code are kept, so the client can match the answer by
        // its transaction id. The length becomes 3 (unit, function, exception) and the function
        // gets its high bit: 00 2A 00 00 00 06 01 03 is answered 00 2A 00 00 00 03 01 83 06. The
        // newest request is refused first.
        std::vector<uint8_t> busy(c.queue.back().begin(), c.queue.back().begin() + 8);
        c.queue.pop_back();
        busy[4] = 0;
        busy[5] = 3;
        busy[7] |= 0x80;
        busy.push_back(0x06);
        c.out.insert(c.out.end(), busy.begin(), busy.end());
    }
    Serve(c);
    Send(c);
}

// `busy` stays set until TakeReplies sees the answer, even one made at once, which keeps replies
// in request order. `request` lives only until Handle returns.
void ModbusServer::Serve(Connection &c)
{
    if (c.busy || c.queue.empty()) return;
    std::vector<uint8_t> request = std::move(c.queue.front());
    c.queue.pop_front();
    c.busy = true;
    WriteOrigin origin{"modbus", "", c.peer};
    // Weak, so that an answer arriving after the server is gone is dropped instead of keeping the
    // inbox alive.
    std::weak_ptr<Inbox> inbox = inbox_;
    map_->requests.Handle(request, origin, [inbox, id = c.id](std::vector<uint8_t> adu) {
        if (auto box = inbox.lock()) box->Post(id, std::move(adu));
    });
}

void ModbusServer::TakeReplies()
{
    uint64_t count = 0;
    // Resets the counter before the replies are taken: one posted in between raises it again and
    // wakes the next poll. The other way round its wake could be lost.
    [[maybe_unused]] const ssize_t n = read(inbox_->wake, &count, sizeof count);
    std::deque<std::pair<int, std::vector<uint8_t>>> replies;
    {
        std::lock_guard lock(inbox_->mutex);
        replies.swap(inbox_->replies);
    }
    for (auto &[id, adu] : replies) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) continue;  // the client left meanwhile
        Connection &c = *it->second;
        c.busy = false;
        // An empty reply is the sign to close the connection without an answer.
        if (adu.empty()) {
            Close(id);
            continue;
        }
        c.out.insert(c.out.end(), adu.begin(), adu.end());
        // Before Send, which may destroy `c`.
        Serve(c);
        Send(c);
    }
}

// Sends what the socket takes; the rest stays in `out`, and Run then polls for room. `c` may be
// gone on return, so callers must not use it afterwards.
void ModbusServer::Send(Connection &c)
{
    while (!c.out.empty()) {
        // Without MSG_NOSIGNAL, sending to a client that has left would raise SIGPIPE and by
        // default end the process.
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return Close(c.id);
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
}

// Destroys the Connection, so references to it end here; `id` is a copy because callers pass
// `c.id`. An unknown id does nothing.
void ModbusServer::Close(int id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    close(it->second->fd);
    connections_.erase(it);
}

ModbusBackend::Done WritePathBackend::Logged(const std::string &what, const WriteOrigin &origin, Done done) const
{
    // Captures copies, as the result may come after the caller's arguments are gone. A result
    // without a "result" field counts as a failure, and `done` is called either way.
    return [what, origin, done = std::move(done)](const Json &result) {
        if (result.value("result", "") != "ok") {
            Say("write of " + what + " from " + origin.address + ": " +
                result.value("result", "") + ": " + result.value("error", ""));
        }
        done(result);
    };
}

// `tag` must be a valid index into the config's tags; it is not checked here.
void WritePathBackend::WriteWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &origin, Done done)
{
    writes_.SubmitWords(tag, std::move(words), origin,
                        Logged("tag '" + config_.tags[tag].name + "'", origin, std::move(done)));
}

void WritePathBackend::WriteBit(size_t tag, bool bit, const WriteOrigin &origin, Done done)
{
    writes_.SubmitBit(tag, bit, origin, Logged("tag '" + config_.tags[tag].name + "'", origin, std::move(done)));
}

void WritePathBackend::ReadRange(size_t range, int32_t offset, int32_t count, std::function<void(RangeWords)> done)
{
    ranges_.Read(range, offset, count, std::move(done));
}

void WritePathBackend::WriteRange(size_t range, int32_t offset, std::vector<uint16_t> words,
                                  const WriteOrigin &origin, Done done)
{
    const ModbusRange &r = config_.modbus->ranges.at(range);
    // Names the register by its Modbus address: a range starting at 100 with offset 5 gives
    // "hr:105 of a range".
    const std::string what = "hr:" + std::to_string(r.first + offset) + " of a range";
    ranges_.Write(range, offset, std::move(words), origin, Logged(what, origin, std::move(done)));
}

void WritePathBackend::Refused(const std::string &what, const WriteOrigin &origin, const std::string &why)
{
    writes_.RecordRefusal(what, origin, why);
}

}  // namespace cnetgw
