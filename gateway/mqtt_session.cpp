/*
 * Drives one libmosquitto client from a single thread, through attempt, session and end, over a
 * list of servers. Run repeats Turn, which makes an attempt when none is under way and then runs
 * the network for a slice; the library's callbacks fire inside that slice, record the outcome in
 * flags and pass events to the listener. Turn acts on those flags afterwards, and EndSession
 * clears them, picks the next server and waits. Stop sets a flag that the loop checks, and the
 * thread takes its leave of the broker on the way out.
 */
#include "gateway/mqtt_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <stdexcept>

#include "gateway/json_text.h"
#include "gateway/mqtt_credentials.h"

namespace cnetgw {
namespace {

using Clock = std::chrono::steady_clock;

void CheckMosquitto(int rc, const std::string &what)
{
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: " + what + ": " + mosquitto_strerror(rc));
}

// Whole seconds, at least one, as libmosquitto takes its intervals.
int MosquittoSeconds(std::chrono::milliseconds t)
{
    // Rounds up: 1500 ms gives 2499 / 1000 = 2, and 0 ms gives 0, which max lifts to 1.
    return static_cast<int>(std::max<int64_t>(1, (t.count() + 999) / 1000));
}

void InitLibrary()
{
    // A function-local static is initialized once even when several sessions are constructed at
    // the same time on different threads.
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

void Configure(mosquitto *client, const MqttConfig &mqtt)
{
    CheckMosquitto(mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), "protocol version");
    const MqttCredentials credentials = LoadMqttCredentials(mqtt);
    if (!credentials.username.empty()) {
        // A null password sends the user name alone, which is not the same as sending an empty
        // password.
        CheckMosquitto(mosquitto_username_pw_set(client, credentials.username.c_str(),
                                                 credentials.password ? credentials.password->c_str() : nullptr),
                       "credentials");
    }
    if (!mqtt.caFile.empty()) {
        CheckMosquitto(mosquitto_tls_set(client, mqtt.caFile.c_str(), nullptr,
                                         mqtt.certFile.empty() ? nullptr : mqtt.certFile.c_str(),
                                         mqtt.keyFile.empty() ? nullptr : mqtt.keyFile.c_str(), nullptr),
                       "TLS with ca_file " + mqtt.caFile);
    }
    // The session's thread runs the network; sinks publish from theirs.
    CheckMosquitto(mosquitto_threaded_set(client, true), "threads");
}

// A 3.1.1 broker answers "unacceptable protocol version" (1), which the
// library hands on as MQTT 5's reason code.
bool RefusesVersion5(int rc)
{
    return rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION;
}

// What the library says went wrong; the system's words when it says errno.
std::string Why(int rc) { return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc); }

std::string Describe(const MqttServer &server) { return server.host + ":" + std::to_string(server.port); }

}  // namespace

// The configuration and the listener are kept by reference, so both must outlive the session.
MqttSession::MqttSession(const MqttConfig &mqtt, std::vector<MqttServer> servers, Listener &listener)
    : mqtt_(mqtt), servers_(std::move(servers)), listener_(listener), backOff_(mqtt.reconnectMin, mqtt.reconnectMax)
{
    // EndSession takes server_ modulo the number of servers, so the list must not be empty.
    if (servers_.empty()) throw std::invalid_argument("mqtt: no server to connect to");
    InitLibrary();
    // `this` comes back as `self` in every callback; true asks for a clean session, so the broker
    // keeps no subscriptions and the listener has to subscribe after each connection.
    client_ = mosquitto_new(mqtt_.clientId.c_str(), true, this);
    if (!client_) throw std::runtime_error("mqtt: cannot create a client");
    try {
        Configure(client_, mqtt_);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the client is
        // freed here.
        mosquitto_destroy(client_);
        throw;
    }
    mosquitto_connect_callback_set(client_, &MqttSession::OnConnect);
    mosquitto_disconnect_callback_set(client_, &MqttSession::OnDisconnect);
    mosquitto_message_callback_set(client_, &MqttSession::OnMessage);
    mosquitto_publish_callback_set(client_, &MqttSession::OnPublish);
    mosquitto_subscribe_callback_set(client_, &MqttSession::OnSubscribe);
}

MqttSession::~MqttSession()
{
    // The thread uses client_ until it ends, so it is joined before the client is destroyed.
    Stop();
    mosquitto_destroy(client_);
}

void MqttSession::Start()
{
    // A second Start does nothing, and neither does one after Stop: stopping_ is never cleared.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { Run(); });
}

void MqttSession::Stop()
{
    // Cuts short a wait between attempts; a running Turn is left to finish first. Not to be called
    // from a Listener callback, where the thread would be joining itself.
    stopping_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MqttSession::SetWill(const std::string &topic, std::string_view payload, int qos, bool retain)
{
    CheckMosquitto(mosquitto_will_set(client_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain),
                   "last will");
}

int MqttSession::Publish(const std::string &topic, std::string_view payload, int qos, bool retain)
{
    int mid = -1;
    const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                     retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

int MqttSession::Subscribe(const std::vector<std::string> &topics, int qos)
{
    // Subscription options exist only in MQTT 5, so a 3.1.1 connection passes none.
    const int options = v5_ ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
    int last = -1;
    // 250 topics go out as 100, 100 and 50, and the mid of the 50 is returned. The const_cast only
    // fits the library's signature.
    for (size_t at = 0; at < topics.size(); at += 100) {
        std::vector<char *> chunk;
        for (size_t i = at; i < std::min(topics.size(), at + 100); ++i) chunk.push_back(const_cast<char *>(topics[i].c_str()));
        int mid = 0;
        if (mosquitto_subscribe_multiple(client_, &mid, static_cast<int>(chunk.size()), chunk.data(), qos, options,
                                         nullptr) == MOSQ_ERR_SUCCESS) {
            last = mid;
        }
    }
    return last;
}

void MqttSession::Report(const std::string &message)
{
    std::cerr << "cnet-gateway: mqtt " + Describe(servers_[server_]) + ": " + message + "\n" << std::flush;
}

// ---- the session thread ------------------------------------------------------

void MqttSession::Run()
{
    while (!stopping_) {
        // Whatever goes wrong in one turn, the session goes on.
        try {
            Turn();
        } catch (const std::exception &e) {
            Report(std::string("unexpected failure, going on: ") + e.what());
            // The pause keeps a failure that repeats at every turn from spinning the thread and
            // flooding the log.
            WaitBefore(std::chrono::milliseconds(1000));
        } catch (...) {
            Report("unexpected failure, going on");
            WaitBefore(std::chrono::milliseconds(1000));
        }
    }
    try {
        if (connected_) Goodbye();
    } catch (const std::exception &e) {
        Report(std::string("leaving: ") + e.what());
    }
    connected_ = false;
}

void MqttSession::Turn()
{
    // A failed Attempt has already gone through EndSession, so returning lets Run look at
    // stopping_ before the next one.
    if (!attempted_ && !Attempt()) return;
    if (const int rc = mosquitto_loop(client_, 100, 1); rc != MOSQ_ERR_SUCCESS) {
        // Refused or reset before the broker answered (a fall-back to 3.1.1
        // aside, which tries again at once).
        if (!wasConnected_ && !sameServer_) AttemptFailed("cannot connect (" + Why(rc) + ")");
        return EndSession();
    }
    // A server that takes the connection but never answers it.
    const auto waited = Clock::now() - attemptStart_;
    // With a keep-alive of 60 s the broker has 60 s to answer; with 2 s it still has 5 s.
    if (!wasConnected_ && waited > std::max(mqtt_.keepAlive, std::chrono::milliseconds(5000))) {
        mosquitto_disconnect(client_);
        AttemptFailed("no answer to the connection");
        return EndSession();
    }
    if (leaveDue_) {
        Goodbye();
        return EndSession();
    }
    listener_.Serve();
}

bool MqttSession::Attempt()
{
    // Called before attempted_ is set: if the listener throws, no attempt counts as made and the
    // next turn starts one afresh.
    listener_.Connecting();
    attempted_ = true;
    attemptStart_ = Clock::now();
    const MqttServer &server = servers_[server_];
    // Success here only means that the attempt has begun; the broker's answer arrives through
    // OnConnect while Turn runs the loop.
    const int rc = mosquitto_connect_async(client_, server.host.c_str(), server.port, MosquittoSeconds(mqtt_.keepAlive));
    if (rc != MOSQ_ERR_SUCCESS) {
        AttemptFailed("cannot connect (" + Why(rc) + ")");
        EndSession();
        return false;
    }
    return true;
}

// A broker that stays out of reach is said once, not at every attempt.
void MqttSession::AttemptFailed(const std::string &why)
{
    // Down lasts until OnConnect sees a success, so failures of the other servers in between are
    // not logged either.
    if (state_ == State::Down) return;
    state_ = State::Down;
    Report(why + "; trying again");
}

// After a session, or an attempt at one: the next server unless this one
// had taken us (then it is tried again first), and the wait before it.
void MqttSession::EndSession()
{
    // connected_ may already have been cleared by OnDisconnect; wasConnected_ survives until here,
    // and so tells a lost session from an attempt that never became one.
    const bool hadSession = wasConnected_.exchange(false);
    const bool left = leaveDue_.exchange(false);
    connected_ = false;
    attempted_ = false;
    if (state_ == State::Connected) state_ = State::Connecting;
    listener_.SessionEnded();
    // A requested leave moves on even from a server that had accepted the session; with one server
    // the index stays 0.
    if ((!hadSession && !sameServer_) || left) server_ = (server_ + 1) % servers_.size();
    if (sameServer_) {
        sameServer_ = false;
        return;  // at once, in the protocol it fell back to
    }
    if (!hadSession && !left) {
        const std::chrono::milliseconds pause = backOff_.Step();
        // One turn over every server before the pause.
        if (server_ == 0) WaitBefore(pause);
        return;
    }
    backOff_.Reset();
    WaitBefore(backOff_.First());
}

// The sink's last words first, then the DISCONNECT, once they have gone out.
void MqttSession::Goodbye()
{
    listener_.Leaving();
    mosquitto_disconnect(client_);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    // Runs the network so that queued messages can leave; the loop stops being successful once the
    // connection is closed, and the deadline bounds a broker that does not let go.
    while (Clock::now() < deadline && mosquitto_loop(client_, 100, 1) == MOSQ_ERR_SUCCESS) {
    }
    connected_ = false;
}

void MqttSession::WaitBefore(std::chrono::milliseconds pause)
{
    std::unique_lock lock(waitMutex_);
    // The predicate ignores spurious wake-ups and returns at once when stopping_ was set before
    // the wait began.
    wake_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

// ---- the library's callbacks (on the session thread) ---------------------------

template <typename F> void MqttSession::Guarded(const char *what, F &&call)
{
    // The callers are C code, through which an exception must not unwind.
    try {
        call();
    } catch (const std::exception &e) {
        Report(std::string(what) + " failed: " + Quoted(e.what(), 200) + "; ignored");
    } catch (...) {
        Report(std::string(what) + " failed; ignored");
    }
}

void MqttSession::OnConnect(mosquitto *, void *self, int rc)
{
    auto *session = static_cast<MqttSession *>(self);
    session->Guarded("a connection", [&] {
        if (rc != 0) return session->Refused(rc);
        session->state_ = State::Connected;
        session->Report("connected");
        // Set before SessionStarted, so that a listener which checks Connected() before publishing
        // can already do so from there.
        session->connected_ = true;
        session->wasConnected_ = true;
        session->backOff_.Reset();
        session->listener_.SessionStarted();
    });
}

void MqttSession::Refused(int rc)
{
    // Setting sameServer_ makes Turn skip the failure report and EndSession keep the server and
    // skip the wait. v5_ is not set back, so later attempts, to other servers too, use 3.1.1.
    if (v5_ && RefusesVersion5(rc) &&
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311) == MOSQ_ERR_SUCCESS) {
        v5_ = false;
        sameServer_ = true;
        Report("the broker does not speak MQTT 5: connecting with MQTT 3.1.1");
        return;
    }
    AttemptFailed(std::string("refused: ") + mosquitto_connack_string(rc));
}

void MqttSession::OnDisconnect(mosquitto *, void *self, int rc)
{
    auto *session = static_cast<MqttSession *>(self);
    session->Guarded("a disconnection", [&] {
        // Does nothing for a refused or unanswered attempt, which never set connected_. An rc of 0
        // is a disconnect this side asked for, and so is not reported as a loss.
        if (!session->connected_.exchange(false) || session->state_ != State::Connected) return;
        session->state_ = State::Connecting;
        if (rc != 0) session->Report("connection lost; reconnecting");
    });
}

void MqttSession::OnMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *session = static_cast<MqttSession *>(self);
    // Nothing a message does ends the network thread.
    const std::string topic = message->topic ? message->topic : "";
    try {
        // The view points into the library's buffer, valid only during this callback: a listener
        // that needs the payload later must copy it. An empty message gives a view of length 0.
        session->listener_.Message(topic,
                                   std::string_view(static_cast<const char *>(message->payload),
                                                    static_cast<size_t>(message->payloadlen)),
                                   message->retain);
    } catch (const std::exception &e) {
        session->MessageFailed("a message on " + Quoted(topic, 200) + " failed: " + Quoted(e.what(), 200) + "; ignored");
    } catch (...) {
        session->MessageFailed("a message on " + Quoted(topic, 200) + " failed; ignored");
    }
}

// The same failure again (a flood of one bad message) is said once.
void MqttSession::MessageFailed(const std::string &report)
{
    // Only the latest report is remembered, so two different failures taking turns are both logged
    // each time.
    if (report == lastMessageFailure_) return;
    lastMessageFailure_ = report;
    Report(report);
}

void MqttSession::OnPublish(mosquitto *, void *self, int mid)
{
    auto *session = static_cast<MqttSession *>(self);
    // The mid is the one Publish returned; at QoS 0 this means the message was sent, at QoS 1 that
    // the broker acknowledged it.
    session->Guarded("a delivery", [&] { session->listener_.Published(mid); });
}

void MqttSession::OnSubscribe(mosquitto *, void *self, int mid, int, const int *)
{
    auto *session = static_cast<MqttSession *>(self);
    // The mid matches the one Subscribe returned when this SUBACK answers its last chunk; earlier
    // chunks arrive here with mids of their own.
    session->Guarded("a subscription", [&] { session->listener_.Subscribed(mid); });
}

}  // namespace cnetgw
