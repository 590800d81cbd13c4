#include "gateway/web/guarded_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <sys/eventfd.h>

namespace cnetweb {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd = -1;
    std::string address;
    Clock::time_point accepted;
    std::atomic<bool> answering{false};  // its request is in: it is never cut for a newer one
    bool started = false;                // a thread has it
    bool ready = false;                  // its request's head is in (plain), or it has sent something (TLS)
    bool cut = false;                    // shut down to make room
    std::string head;                    // plain: what the gate read of the request, served first
    std::size_t served = 0;              // of `head`, to the thread
};
using ConnectionPtr = std::shared_ptr<Connection>;

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool WaitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, ms);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

void AddressOf(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ip.clear();
    port = -1;
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

thread_local Connection *current = nullptr;  // the connection this thread serves

// One connection's bytes, plain or through TLS, with the request's deadline
// on every read and a time-out on every wait to write.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(Connection &connection, SSL *ssl, Clock::time_point deadline, std::chrono::milliseconds writeTimeout)
        : c_(connection), ssl_(ssl), deadline_(deadline), writeTimeout_(static_cast<int>(writeTimeout.count()))
    {
    }

    bool is_readable() const override
    {
        if (c_.served < c_.head.size()) return true;
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        return WaitFor(c_.fd, POLLIN, MillisecondsUntil(deadline_));
    }
    bool is_writable() const override { return WaitFor(c_.fd, POLLOUT, writeTimeout_); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (c_.served < c_.head.size()) {
            const std::size_t n = std::min(size, c_.head.size() - c_.served);
            std::copy_n(c_.head.data() + c_.served, n, ptr);
            c_.served += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            if (!ssl_) {
                const ssize_t n = ::recv(c_.fd, ptr, size, 0);
                if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
                if (!WaitFor(c_.fd, POLLIN, MillisecondsUntil(deadline_))) return -1;
                continue;
            }
            const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            if (n > 0) return n;
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ && WaitFor(c_.fd, POLLIN, MillisecondsUntil(deadline_))) continue;
            if (error == SSL_ERROR_WANT_WRITE && WaitFor(c_.fd, POLLOUT, MillisecondsUntil(deadline_))) continue;
            return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        c_.answering = true;  // httplib's own refusals answer before any handler runs
        for (;;) {
            if (!ssl_) {
                const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
                if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
                if (!WaitFor(c_.fd, POLLOUT, writeTimeout_)) return -1;
                continue;
            }
            const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            if (n > 0) return n;
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_WRITE && WaitFor(c_.fd, POLLOUT, writeTimeout_)) continue;
            if (error == SSL_ERROR_WANT_READ && WaitFor(c_.fd, POLLIN, writeTimeout_)) continue;
            return -1;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { AddressOf(c_.fd, true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { AddressOf(c_.fd, false, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    Connection &c_;
    SSL *ssl_;
    Clock::time_point deadline_;
    int writeTimeout_;
};

// httplib's accept loop hands each connection to its task queue; this one
// runs the task at once, on the accept thread, where the gate takes the
// connection without blocking.
class AtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

class ConnectionGate {
public:
    using Serve = std::function<void(Connection &)>;

    ConnectionGate(ConnectionLimits limits, bool tls, Serve serve)
        : limits_(limits), tls_(tls), serve_(std::move(serve)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        for (std::size_t i = 0; i < limits_.threads; ++i) threads_.emplace_back([this] { Work(); });
        watcher_ = std::thread([this] { Watch(); });
    }
    ~ConnectionGate() { Stop(); }

    // On the accept thread: the connection joins, making room if it must.
    void Admit(int fd)
    {
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->accepted = Clock::now();
        std::string ip;
        int port = 0;
        AddressOf(fd, true, ip, port);
        c->address = ip;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::unique_lock lock(mutex_);
        if (stopping_ || !MakeRoom(c->address)) {
            lock.unlock();
            ::close(fd);
            return;
        }
        open_.push_back(c);
        waiting_.push_back(c);
        lock.unlock();
        WakeWatcher();
    }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            for (const ConnectionPtr &c : open_) {
                if (c->started) ::shutdown(c->fd, SHUT_RDWR);
            }
            for (const ConnectionPtr &c : waiting_) ::close(c->fd);
            for (const ConnectionPtr &c : ready_) ::close(c->fd);
            waiting_.clear();
            ready_.clear();
        }
        wake_.notify_all();
        WakeWatcher();
        for (std::thread &t : threads_) t.join();
        threads_.clear();
        if (watcher_.joinable()) watcher_.join();
        ::close(wakeFd_);
    }

private:
    std::size_t Count(const std::string *address) const
    {
        std::size_t n = 0;
        for (const ConnectionPtr &c : open_) n += !c->cut && (!address || c->address == *address);
        return n;
    }

    // Under the mutex: cuts the oldest connections still sending their
    // request until the new one fits. False when it cannot.
    bool MakeRoom(const std::string &address)
    {
        while (Count(nullptr) >= limits_.total || Count(&address) >= limits_.perAddress) {
            const bool forAddress = Count(nullptr) < limits_.total;
            ConnectionPtr oldest;
            for (const ConnectionPtr &c : open_) {
                if (c->cut || c->answering || (forAddress && c->address != address)) continue;
                if (!oldest || c->accepted < oldest->accepted) oldest = c;
            }
            if (!oldest) return false;
            Cut(oldest);
        }
        return true;
    }

    void Cut(const ConnectionPtr &c)
    {
        c->cut = true;
        if (c->started) {
            ::shutdown(c->fd, SHUT_RDWR);  // its thread's read ends now; the thread closes it
            return;
        }
        std::erase(waiting_, c);
        std::erase(ready_, c);
        open_.remove(c);
        ::close(c->fd);
    }

    void WakeWatcher()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    // Under the mutex: what the gate reads of a waiting connection. True
    // when it is ready for a thread, false while more must come; a
    // connection that closed or failed is cut.
    bool ReadHead(const ConnectionPtr &c)
    {
        if (tls_) return true;  // the handshake is the thread's, within the deadline
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c->head.append(buffer, static_cast<std::size_t>(n));
                if (c->head.find("\r\n\r\n") != std::string::npos || c->head.size() >= kLongestHead) return true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
            Cut(c);  // closed before its request was in
            return false;
        }
    }

    // The gate's own thread: reads the heads of waiting connections as they
    // arrive, passes the whole ones on, closes the ones past their deadline,
    // and frees a thread from a connection still sending its request when
    // a whole one waits and no thread is free.
    void Watch()
    {
        std::vector<pollfd> fds;
        std::vector<ConnectionPtr> watched;
        for (;;) {
            fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
            watched.clear();
            int wait = 1000;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                const auto now = Clock::now();
                for (auto it = waiting_.begin(); it != waiting_.end();) {
                    const ConnectionPtr c = *it++;
                    if (now >= c->accepted + limits_.requestDeadline) {
                        Cut(c);
                        continue;
                    }
                    wait = std::min(wait, MillisecondsUntil(c->accepted + limits_.requestDeadline) + 1);
                    fds.push_back({c->fd, POLLIN, 0});
                    watched.push_back(c);
                }
            }
            if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) return;
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
            bool handed = false;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                for (std::size_t i = 0; i < watched.size(); ++i) {
                    const ConnectionPtr &c = watched[i];
                    if (!fds[i + 1].revents || c->cut) continue;
                    if (!ReadHead(c)) continue;
                    std::erase(waiting_, c);
                    ready_.push_front(c);  // the newest first
                    handed = true;
                }
                if (!ready_.empty() && idle_ == 0) FreeAThread();
            }
            if (handed) wake_.notify_all();
        }
    }

    // Under the mutex: the oldest connection a thread holds that has not
    // sent its whole request yet is cut, for a whole one waiting.
    void FreeAThread()
    {
        ConnectionPtr oldest;
        for (const ConnectionPtr &c : open_) {
            if (!c->started || c->cut || c->answering) continue;
            if (!oldest || c->accepted < oldest->accepted) oldest = c;
        }
        if (oldest) Cut(oldest);
    }

    void Work()
    {
        for (;;) {
            ConnectionPtr c;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                wake_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
                --idle_;
                if (stopping_) return;
                c = ready_.front();
                ready_.pop_front();
                c->started = true;
            }
            current = c.get();
            try {
                serve_(*c);
            } catch (...) {
                // a connection's fault ends that connection only
            }
            current = nullptr;
            std::lock_guard lock(mutex_);
            ::close(c->fd);
            open_.remove(c);
        }
    }

    static constexpr std::size_t kLongestHead = 16384;  // beyond it httplib refuses the request itself

    const ConnectionLimits limits_;
    const bool tls_;
    const Serve serve_;
    const int wakeFd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<ConnectionPtr> open_;
    std::deque<ConnectionPtr> waiting_;  // their request's head still coming
    std::deque<ConnectionPtr> ready_;    // for the next free thread, the newest first
    std::size_t idle_ = 0;               // threads waiting for one
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread watcher_;
};

namespace {

// httplib's Server or SSLServer, its connections taken by the gate.
template <class Base>
class Gated : public Base {
public:
    template <class... Args>
    explicit Gated(Args &&...args) : Base(std::forward<Args>(args)...)
    {
        this->new_task_queue = [] { return new AtOnce; };
    }

    void Attach(std::shared_ptr<ConnectionGate> gate) { gate_ = std::move(gate); }
    void WidenBacklog() { ::listen(this->svr_sock_, SOMAXCONN); }

    // A request on a connection the gate gave a thread.
    void Serve(Connection &c, SSL *ssl, const ConnectionLimits &limits)
    {
        GuardedStream stream(c, ssl, c.accepted + limits.requestDeadline, limits.writeTimeout);
        bool closed = false;
        this->process_request(stream, true, closed, [ssl](httplib::Request &request) {
            (void)request;
            (void)ssl;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
            request.ssl = ssl;
#endif
        });
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        gate_->Admit(sock);
        return true;
    }

    std::shared_ptr<ConnectionGate> gate_;
};

// The TLS handshake, within the request's deadline.
SSL *Handshake(SSL_CTX *context, Connection &c, Clock::time_point deadline)
{
    SSL *ssl = SSL_new(context);
    if (!ssl) return nullptr;
    SSL_set_fd(ssl, c.fd);
    for (;;) {
        const int rc = SSL_accept(ssl);
        if (rc == 1) return ssl;
        const int error = SSL_get_error(ssl, rc);
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!events || !WaitFor(c.fd, events, MillisecondsUntil(deadline))) {
            SSL_free(ssl);
            return nullptr;
        }
    }
}

}  // namespace

GuardedServer MakeGuardedServer(const ConnectionLimits &limits, const char *certFile, const char *keyFile)
{
    GuardedServer made;
    if (!certFile) {
        auto server = std::make_unique<Gated<httplib::Server>>();
        auto *raw = server.get();
        made.gate = std::make_shared<ConnectionGate>(limits, false,
                                                     [raw, limits](Connection &c) { raw->Serve(c, nullptr, limits); });
        server->Attach(made.gate);
        made.widenBacklog = [raw] { raw->WidenBacklog(); };
        made.server = std::move(server);
        return made;
    }
    auto server = std::make_unique<Gated<httplib::SSLServer>>(certFile, keyFile);
    if (!server->is_valid())
        throw std::runtime_error(std::string("--http-cert ") + certFile + " / --http-key " + keyFile +
                                 ": cannot load the certificate and its key");
    auto *raw = server.get();
    made.gate = std::make_shared<ConnectionGate>(limits, true, [raw, limits](Connection &c) {
        SSL *ssl = Handshake(raw->ssl_context(), c, c.accepted + limits.requestDeadline);
        if (!ssl) return;
        raw->Serve(c, ssl, limits);
        SSL_shutdown(ssl);
        SSL_free(ssl);
    });
    server->Attach(made.gate);
    made.widenBacklog = [raw] { raw->WidenBacklog(); };
    made.server = std::move(server);
    return made;
}

void StopGate(ConnectionGate &gate) { gate.Stop(); }

void RequestReceived()
{
    if (current) current->answering = true;
}

}  // namespace cnetweb
