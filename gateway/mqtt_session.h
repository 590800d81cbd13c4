// One connection to an MQTT broker at a time, over libmosquitto, for a sink
// that says only what goes on which topic. The session owns the client:
//
//   options     MQTT 5 (3.1.1, at once, with a broker that refuses 5), the
//               map's credentials (from a file or the environment), TLS
//               when a CA file is given
//   thread      its own: connects, runs the network, and calls the sink
//               (Listener) from there; Start and Stop begin and end it
//   servers     tried in turn; one that cannot be reached, refuses, or takes
//               the connection but does not answer it within keep_alive (at
//               least 5 s) gives way to the next; after a turn over every
//               server the session waits out the back-off (reconnect_min
//               doubling to reconnect_max), and after a session it had, it
//               waits reconnect_min before connecting again
//   states      connected, lost, down (cannot connect), stopped: each change
//               is logged once, and the sink hears each connection once
//               (SessionStarted) and each end of one, or of an attempt, once
//               (SessionEnded)
//
// Every callback of the library is an exception boundary: what the sink
// throws is logged, and the network goes on.
//
// Writes arrive as messages; a retained one would be written again by every
// new subscription. Under MQTT 5 the session subscribes with "retain as
// published", so every retained write is seen as such (and the sink refuses
// and clears it). Under 3.1.1 a broker forwards a retained message to a
// subscription that already exists as a plain one: only those it delivers
// when the subscription is made carry the flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gateway/config.h"
#include "host/back_off.h"

struct mosquitto;
struct mosquitto_message;

namespace cnetgw {

class MqttSession {
public:
    // What the session tells its sink, always from the session's thread.
    class Listener {
    public:
        virtual ~Listener() = default;
        // Before each CONNECT: the place to set the will (SetWill).
        virtual void Connecting() {}
        // The broker took the connection: the place to subscribe.
        virtual void SessionStarted() = 0;
        virtual void Subscribed(int /*mid*/) {}
        virtual void Published(int /*mid*/) {}
        virtual void Message(const std::string &topic, std::string_view payload, bool retained) = 0;
        // About ten times a second while the session runs.
        virtual void Serve() {}
        // Leaving a session on purpose: the last words, published before the
        // DISCONNECT.
        virtual void Leaving() {}
        // After every session, and every attempt at one that failed.
        virtual void SessionEnded() {}
    };

    // std::runtime_error for a client that cannot be set up (TLS files,
    // credentials file). Nothing connects before Start.
    MqttSession(const MqttConfig &mqtt, std::vector<MqttServer> servers, Listener &listener);
    ~MqttSession();
    MqttSession(const MqttSession &) = delete;
    MqttSession &operator=(const MqttSession &) = delete;

    void Start();
    // Leaves a session it has (Leaving, then DISCONNECT) and ends the thread.
    void Stop();
    // From any thread: leave this session and connect to the next server.
    void Leave() { leaveDue_ = true; }

    bool Connected() const { return connected_; }
    bool V5() const { return v5_; }

    // From Connecting. std::runtime_error when the library refuses.
    void SetWill(const std::string &topic, std::string_view payload, int qos, bool retain);
    // The message's mid, or -1 when the library did not take it.
    int Publish(const std::string &topic, std::string_view payload, int qos, bool retain);
    // Every topic, a hundred to a SUBSCRIBE, retain as published under
    // MQTT 5. The mid of the last SUBSCRIBE, or -1 when none was sent.
    int Subscribe(const std::vector<std::string> &topics, int qos);
    // An empty retained message on `topic`: the broker keeps nothing there.
    void ClearRetained(const std::string &topic) { Publish(topic, {}, 1, true); }

private:
    enum class State { Connecting, Connected, Down };

    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void OnPublish(mosquitto *, void *self, int mid);
    static void OnSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    template <typename F> void Guarded(const char *what, F &&call);

    void Run();
    void Turn();
    bool Attempt();
    void AttemptFailed(const std::string &why);
    void Refused(int rc);
    void EndSession();
    void Goodbye();
    void WaitBefore(std::chrono::milliseconds pause);
    void Report(const std::string &message);
    void MessageFailed(const std::string &report);

    const MqttConfig &mqtt_;
    const std::vector<MqttServer> servers_;
    Listener &listener_;
    mosquitto *client_ = nullptr;

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex waitMutex_;
    std::condition_variable wake_;

    // The session thread's own.
    size_t server_ = 0;
    bool attempted_ = false;  // a CONNECT is under way or was made
    bool sameServer_ = false;  // the next attempt goes to this server again, at once
    std::chrono::steady_clock::time_point attemptStart_{};
    cnethost::BackOff backOff_;
    State state_ = State::Connecting;
    std::string lastMessageFailure_;

    std::atomic<bool> v5_{true};
    std::atomic<bool> connected_{false};
    std::atomic<bool> wasConnected_{false};  // this attempt got its CONNACK
    std::atomic<bool> leaveDue_{false};
};

}  // namespace cnetgw
