// What the MQTT end-to-end tests stand on: a real mosquitto broker on a
// free loopback port with a generated config in a temporary folder, a
// subscriber that collects what arrives (driven from the test's thread,
// no network thread of its own), and cnet-gateway processes.
#pragma once

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace mqtt_testing {

using namespace std::chrono_literals;

// Gives each test a private folder and the real processes that run on files in it. Broker and
// GatewayProcess write their configuration there and start a child process on it, so the folder
// has to outlive them. Broker picks its port once and keeps it through Kill and Start, which lets
// clients find a restarted broker at the same address. Client talks to that port without a
// background thread: messages and acknowledgements are collected only while the test pumps it, so
// its vectors need no lock.
class TempDir {
public:
    TempDir()
    {
        static int n = 0;
        // The process id keeps parallel test processes apart, and the counter keeps folders within
        // one process apart.
        path_ = std::filesystem::temp_directory_path() /
                ("cnet-gateway-mqtt-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string &name, const std::string &text) const
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is returned. An existing file is replaced, which the reload tests use to
        // swap a map.
        std::ofstream((path_ / name).string()) << text;
        return (path_ / name).string();
    }
    std::string Path(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel chooses a free one; getsockname reads it back.
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A bare TCP connection, with no MQTT exchanged: it shows that something listens, not that a
    // login would succeed.
    const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// mosquitto on 127.0.0.1:port, without persistence: a restarted broker
// knows no retained message until a client publishes it again.
class Broker {
public:
    Broker(const TempDir &dir, std::string name, std::string extraConfig = "", bool anonymous = true)
        : dir_(dir), name_(std::move(name)), extra_(std::move(extraConfig)), anonymous_(anonymous), port_(FreePort())
    {
        Start();
    }

    void Start()
    {
        // The extra lines follow the listener line, so cafile, certfile and keyfile apply to that
        // listener. Each extra line brings its own newline.
        const std::string conf = dir_.File(name_ + ".conf", "listener " + std::to_string(port_) +
                                                                " 127.0.0.1\nallow_anonymous " + (anonymous_ ? "true" : "false") +
                                                                "\npersistence false\nlog_dest stderr\nlog_type error\n" +
                                                                extra_);
        process_ = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{"/usr/sbin/mosquitto", "-c", conf});
        // Returns as soon as the port accepts. If ten seconds pass first, it returns all the same,
        // and the failure shows in the test's next step.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Accepts(port_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    }
    void Kill()
    {
        // SIGKILL cannot be caught, so clients lose the connection without any orderly close.
        process_->Signal(SIGKILL);
        process_->Finish(5s);
        // No process is held from here on: Start has to come before the next Log or Kill.
        process_.reset();
    }
    int Port() const { return port_; }
    // What the broker has logged so far (log_type lines in extraConfig).
    std::string Log()
    {
        process_->ReadFor(std::chrono::milliseconds(50));
        return process_->Stderr();
    }

private:
    const TempDir &dir_;
    std::string name_, extra_;
    bool anonymous_;
    int port_;
    std::unique_ptr<testing_support::ChildProcess> process_;
};

struct Message {
    std::string topic;
    std::string payload;
    // Under MQTT 3.1.1 the broker sets this on a stored message sent because of a new
    // subscription, not on one forwarded live to an existing subscriber.
    bool retained = false;
    int qos = 0;
};

// A client of the broker, pumped by Wait from the test's thread.
class Client {
public:
    explicit Client(int port, const std::string &subscription = "#", std::string id = "", const char *user = nullptr,
                    const char *password = nullptr, const char *caFile = nullptr)
    {
        mosquitto_lib_init();
        static int n = 0;
        // A broker drops the older connection when a second client uses the same id, so default
        // ids must differ.
        if (id.empty()) id = "test-client-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        // The callbacks get this object's address back as self, so a Client must stay where it was
        // built.
        client_ = mosquitto_new(id.c_str(), true, this);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_message_callback_set(client_, [](mosquitto *, void *self, const mosquitto_message *m) {
            // The library frees the message after the callback, hence the copies. The explicit
            // length keeps zero bytes in binary payloads, and a length of zero gives the empty
            // payload that clears a retained topic.
            static_cast<Client *>(self)->messages_.push_back(
                {m->topic, std::string(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen)),
                 m->retain, m->qos});
        });
        mosquitto_publish_callback_set(client_, [](mosquitto *, void *self, int mid) {
            static_cast<Client *>(self)->acked_.push_back(mid);
        });
        mosquitto_connect_callback_set(client_, [](mosquitto *, void *self, int rc) {
            static_cast<Client *>(self)->connected_ = rc == 0;
        });
        // Credentials and TLS have to be set before the connect call to take part in it.
        if (user) mosquitto_username_pw_set(client_, user, password);
        if (caFile) mosquitto_tls_set(client_, caFile, nullptr, nullptr, nullptr, nullptr);
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS) {
            // The connect call only sends CONNECT; the broker's answer is read by pumping. A
            // refusal leaves connected_ false until the five seconds are up.
            Wait([&] { return connected_; }, 5s);
            if (!subscription.empty()) mosquitto_subscribe(client_, nullptr, subscription.c_str(), 1);
        }
    }
    ~Client()
    {
        mosquitto_disconnect(client_);
        mosquitto_destroy(client_);
    }

    // Tells how the handshake ended. No disconnect callback is set, so it stays true after a later
    // loss.
    bool Connected() const { return connected_; }

    // Publishes at QoS 1 and waits for the broker's PUBACK: the broker has
    // then taken the message (or, under an ACL, dropped it) and passed it
    // on ahead of anything published after.
    bool PublishAcknowledged(const std::string &topic, const std::string &payload, bool retain = false)
    {
        int mid = 0;
        if (mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                              retain) != MOSQ_ERR_SUCCESS)
            return false;
        // The acknowledgement can only be read inside this Wait, after mid is known, so it cannot
        // be missed.
        return Wait([&] { return std::find(acked_.begin(), acked_.end(), mid) != acked_.end(); });
    }

    void Publish(const std::string &topic, const std::string &payload, bool retain = false)
    {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
        Pump(20ms);
    }

    // Pumps the network until `done` or the time is up; returns done().
    bool Wait(const std::function<bool()> &done, std::chrono::milliseconds wait = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // The condition is tested before the first pump, so something already collected succeeds
        // at once, even with no time left.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            Pump(20ms);
        }
        return true;
    }
    // The slice is an upper limit: the loop call returns earlier when the socket has activity.
    void Pump(std::chrono::milliseconds slice) { mosquitto_loop(client_, static_cast<int>(slice.count()), 1); }

    const std::vector<Message> &Messages() const { return messages_; }
    // Exact topic match, without wildcards, in order of arrival. The result is a copy, so later
    // pumping does not disturb it, unlike the reference from Messages.
    std::vector<Message> On(const std::string &topic) const
    {
        std::vector<Message> on;
        for (const Message &m : messages_) {
            if (m.topic == topic) on.push_back(m);
        }
        return on;
    }
    std::optional<Message> Last(const std::string &topic) const
    {
        const auto on = On(topic);
        if (on.empty()) return std::nullopt;
        return on.back();
    }
    // Waits for a message on `topic` whose payload contains `part`.
    bool WaitFor(const std::string &topic, const std::string &part, std::chrono::milliseconds wait = 10s)
    {
        return Wait(
            [&] {
                for (const Message &m : messages_) {
                    // Earlier messages count too, so call Clear first to wait for a new one. The
                    // match is a substring: "value":1 is also found in "value":11.
                    if (m.topic == topic && m.payload.find(part) != std::string::npos) return true;
                }
                return false;
            },
            wait);
    }
    void Clear() { messages_.clear(); }

private:
    mosquitto *client_ = nullptr;
    bool connected_ = false;
    std::vector<Message> messages_;
    std::vector<int> acked_;
};

// cnet-gateway running a map written into the folder.
class GatewayProcess {
public:
    GatewayProcess(const TempDir &dir, const std::string &name, const std::string &map)
        : process_(std::vector<std::string>{CNET_GATEWAY_PATH, dir.File(name + ".toml", map)})
    {
    }

    testing_support::ChildProcess &Process() { return process_; }
    int Stop()
    {
        // SIGTERM asks for an orderly end, whose exit status the tests compare with 0.
        process_.Signal(SIGTERM);
        return process_.Finish(10s);
    }

private:
    testing_support::ChildProcess process_;
};

}  // namespace mqtt_testing
