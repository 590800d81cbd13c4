// A TCP proxy on a loopback port of its own, in front of a cnet-sim: it
// carries bytes both ways and, on Drop(), closes both sides at once, as a
// serial server that reboots does, whatever is on its way.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace chaos {

// One thread does the socket work. The owner sets flags and reads counters, all atomic, so the
// descriptors need no lock while it runs.
class DroppingProxy {
public:
    explicit DroppingProxy(int upstreamPort) : upstream_(upstreamPort)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the kernel pick a free port; getsockname below learns which one.
        sockaddr_in a = Loopback(0);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0) {
            throw std::runtime_error("the proxy cannot listen");
        }
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        // Started last, once the listener and port_ are set.
        thread_ = std::thread([this] { Run(); });
    }
    ~DroppingProxy()
    {
        // Flag, join, then close: the thread may sit in poll for up to 10 ms, and closing first
        // would take the descriptors from under it.
        stop_ = true;
        thread_.join();
        Close();
        close(listener_);
    }
    DroppingProxy(const DroppingProxy &) = delete;
    DroppingProxy &operator=(const DroppingProxy &) = delete;

    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // Only a request: Run carries it out on its next pass. Several calls before that pass make one
    // drop.
    void Drop() { drop_ = true; }
    int Drops() const { return drops_; }
    int Accepted() const { return accepted_; }

private:
    static sockaddr_in Loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    void Close()
    {
        // The -1 marks a side as absent; poll skips negative descriptors.
        for (int *fd : {&client_, &server_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    void Accept()
    {
        const int fresh = accept(listener_, nullptr, nullptr);
        if (fresh < 0) return;
        ++accepted_;
        Close();  // the newest connection owns the line
        client_ = fresh;
        server_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(upstream_);
        // With no upstream the client is closed too, yet it stays counted in accepted_.
        if (connect(server_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) Close();
    }

    // False when a side closed.
    static bool Carry(int from, int to)
    {
        char buffer[4096];
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t sent = 0; sent < n;) {
            // Without MSG_NOSIGNAL a peer that has gone would end the whole test process by
            // SIGPIPE. send may take only part, hence the loop.
            const ssize_t m = send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (m <= 0) return false;
            sent += m;
        }
        return true;
    }

    void Run()
    {
        while (!stop_) {
            // exchange reads and clears in one step. A request that finds no client is used up
            // without being counted.
            if (drop_.exchange(false) && client_ >= 0) {
                Close();
                ++drops_;
            }
            pollfd fds[3] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}, {server_, POLLIN, 0}};
            if (poll(fds, 3, 10) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                Accept();
                // Accept has replaced both descriptors, so the other revents belong to closed
                // ones; poll again.
                continue;
            }
            bool open = true;
            // A hang-up or error also counts here: the read in Carry then reports the end.
            if (client_ >= 0 && fds[1].revents) open = Carry(client_, server_);
            if (open && server_ >= 0 && fds[2].revents) open = Carry(server_, client_);
            if (!open) Close();
        }
    }

    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    int client_ = -1;
    int server_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::atomic<int> drops_{0};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace chaos
