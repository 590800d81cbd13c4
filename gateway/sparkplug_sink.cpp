#include "gateway/sparkplug_sink.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <mosquitto.h>
#include <stdexcept>

#include "gateway/json_text.h"
#include "gateway/mqtt_client.h"

namespace cnetgw {
namespace {

constexpr const char *kRebirth = "Node Control/Rebirth";
constexpr size_t kReplayInFlight = 256;  // stored entries handed to the client, not yet gone out

uint64_t Now() { return SparkplugTime(std::chrono::system_clock::now()); }

std::string Death(uint8_t bdSeq)
{
    spb::Payload death;
    death.set_timestamp(Now());
    auto &m = *death.add_metrics();
    m.set_name("bdSeq");
    m.set_datatype(spb::Int64);
    m.set_long_value(bdSeq);
    m.set_timestamp(death.timestamp());
    return death.SerializeAsString();
}

std::string Describe(const MqttServer &server) { return server.host + ":" + std::to_string(server.port); }

}  // namespace

SparkplugSink::SparkplugSink(const GatewayConfig &config, WritePath &writes)
    : config_(config),
      mqtt_(*config.mqtt),
      writes_(writes),
      backOff_(mqtt_.reconnectMin, mqtt_.reconnectMax),
      node_(config, config.mqtt->storeMaxBytes > 0)
{
    if (!mqtt_.primaryHostId.empty()) stateTopic_ = "spBv1.0/STATE/" + mqtt_.primaryHostId;
    if (mqtt_.storeMaxBytes > 0) {
        store_ = std::make_unique<SparkplugStore>(mqtt_.storePath, mqtt_.storeMaxBytes, mqtt_.storeMaxAge);
        node_.TakeStoreCounters(store_->Count(), store_->Dropped());
        if (store_->Count() > 0) {
            std::cerr << "cnet-gateway: sparkplug: " << store_->Count() << " stored DDATA in " << store_->Path()
                      << " wait for a host\n";
        }
    }
    client_ = NewMqttClient(mqtt_, this);
    // This sink runs the client's network loop on its own thread.
    mosquitto_threaded_set(client_, true);
    mosquitto_connect_callback_set(client_, &SparkplugSink::OnConnect);
    mosquitto_disconnect_callback_set(client_, &SparkplugSink::OnDisconnect);
    mosquitto_message_callback_set(client_, &SparkplugSink::OnMessage);
    mosquitto_subscribe_callback_set(client_, &SparkplugSink::OnSubscribe);
    mosquitto_publish_callback_set(client_, &SparkplugSink::OnPublish);
}

SparkplugSink::~SparkplugSink()
{
    Offline();
    DestroyMqttClient(client_, false);
}

void SparkplugSink::Online()
{
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

void SparkplugSink::Offline()
{
    stopping_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// ---- the session thread ------------------------------------------------------

void SparkplugSink::Run()
{
    while (!stopping_) {
        try {
            if (!attempted_ && !Connect()) continue;
            const int rc = mosquitto_loop(client_, 100, 1);
            if (rc != MOSQ_ERR_SUCCESS) {
                SessionEnded();
                continue;
            }
            // A server that takes the connection but never answers it.
            const auto waited = std::chrono::steady_clock::now() - attemptStart_;
            if (!wasConnected_ && waited > std::max(mqtt_.keepAlive, std::chrono::milliseconds(5000))) {
                mosquitto_disconnect(client_);
                SessionEnded();
                continue;
            }
            Serve();
        } catch (const std::exception &e) {
            std::cerr << "cnet-gateway: sparkplug: " << e.what() << "\n";
            WaitBefore(std::chrono::milliseconds(1000));
        }
    }
    if (connected_) Leave();
}

bool SparkplugSink::Connect()
{
    const MqttServer &server = mqtt_.servers.at(server_);
    uint8_t bdSeq;
    {
        std::lock_guard lock(mutex_);
        bdSeq = bdSeq_;
    }
    // The NDEATH the broker sends when this session ends without one of ours.
    const std::string will = Death(bdSeq);
    CheckMosquitto(mosquitto_will_set(client_, node_.Topic("NDEATH").c_str(), static_cast<int>(will.size()),
                                      will.data(), 1, false),
                   "last will");
    attempted_ = true;
    attemptStart_ = std::chrono::steady_clock::now();
    const int rc = mosquitto_connect_async(client_, server.host.c_str(), server.port,
                                           static_cast<int>(MosquittoSeconds(mqtt_.keepAlive)));
    if (rc != MOSQ_ERR_SUCCESS) {
        if (!reportedDown_) {
            std::cerr << "cnet-gateway: mqtt " << Describe(server) << ": cannot connect (" << mosquitto_strerror(rc)
                      << "); trying again\n";
        }
        reportedDown_ = true;
        SessionEnded();
        return false;
    }
    return true;
}

// After a session, or an attempt at one: the next bdSeq, and the next server
// unless this one had taken us (then it is tried again first).
void SparkplugSink::SessionEnded()
{
    const bool hadSession = wasConnected_.exchange(false);
    const bool left = leaveDue_.exchange(false);
    connected_ = false;
    subscribed_ = false;
    attempted_ = false;
    {
        std::lock_guard lock(mutex_);
        node_.Died();
        host_.SessionEnded();
        replaying_ = false;
        replayedUpTo_ = 0;
        inFlight_.clear();
        ++bdSeq_;
    }
    if ((!hadSession && !sameServer_) || left) server_ = (server_ + 1) % mqtt_.servers.size();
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

void SparkplugSink::WaitBefore(std::chrono::milliseconds pause)
{
    std::unique_lock lock(waitMutex_);
    wake_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

void SparkplugSink::Serve()
{
    if (leaveDue_) {
        Leave();
        SessionEnded();
        return;
    }
    std::lock_guard lock(mutex_);
    if (subscribed_ && birthDue_ && (stateTopic_.empty() || host_.Online())) {
        birthDue_ = false;
        Births();
    }
    if (replaying_ && connected_) Replay();
}

// NDEATH first, then the disconnect, once it has gone out.
void SparkplugSink::Leave()
{
    std::string death;
    {
        std::lock_guard lock(mutex_);
        death = Death(bdSeq_);
        node_.Died();
    }
    mosquitto_publish(client_, nullptr, node_.Topic("NDEATH").c_str(), static_cast<int>(death.size()), death.data(), 1,
                      false);
    mosquitto_disconnect(client_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline && mosquitto_loop(client_, 100, 1) == MOSQ_ERR_SUCCESS) {
    }
    connected_ = false;
}

// ---- the client's callbacks (on the session thread) ---------------------------

void SparkplugSink::OnConnect(mosquitto *, void *self, int rc)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    const MqttServer &server = sink->mqtt_.servers.at(sink->server_);
    if (rc != 0) {
        if (sink->protocol_.FallBack(sink->client_, rc)) {
            std::cerr << "cnet-gateway: mqtt " << Describe(server)
                      << ": the broker does not speak MQTT 5: connecting with MQTT 3.1.1\n";
            sink->sameServer_ = true;
        } else {
            std::cerr << "cnet-gateway: mqtt " << Describe(server) << ": refused: " << mosquitto_connack_string(rc)
                      << "\n";
        }
        return;
    }
    if (sink->reportedDown_) std::cerr << "cnet-gateway: mqtt " << Describe(server) << ": connected\n";
    sink->reportedDown_ = false;
    sink->connected_ = true;
    sink->wasConnected_ = true;
    sink->backOff_.Reset();
    std::vector<std::string> topics{sink->node_.Topic("NCMD"), sink->node_.Topic("DCMD") + "/+"};
    if (!sink->stateTopic_.empty()) topics.push_back(sink->stateTopic_);
    // QoS 1: a command the broker has taken reaches us.
    const int mid = SubscribeAll(sink->client_, topics, 1, sink->protocol_);
    sink->subscribeMid_ = mid;
    if (mid < 0) {
        sink->subscribed_ = true;
        sink->birthDue_ = true;
    }
}

void SparkplugSink::OnSubscribe(mosquitto *, void *self, int mid, int, const int *)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    if (mid == sink->subscribeMid_) {
        sink->subscribed_ = true;
        sink->birthDue_ = true;
    }
}

void SparkplugSink::OnDisconnect(mosquitto *, void *self, int)
{
    static_cast<SparkplugSink *>(self)->connected_ = false;
}

void SparkplugSink::OnPublish(mosquitto *, void *self, int mid)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    std::lock_guard lock(sink->mutex_);
    const auto it = sink->inFlight_.find(mid);
    if (it == sink->inFlight_.end()) return;
    sink->store_->Remove(it->second);
    sink->inFlight_.erase(it);
}

void SparkplugSink::OnMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    try {
        sink->Message(message->topic,
                      std::string_view(static_cast<const char *>(message->payload), static_cast<size_t>(message->payloadlen)),
                      message->retain);
    } catch (const std::exception &e) {
        std::cerr << "cnet-gateway: sparkplug: " << e.what() << "\n";
    }
}

void SparkplugSink::Message(const std::string &topic, std::string_view bytes, bool retained)
{
    if (!stateTopic_.empty() && topic == stateTopic_) return HostState(bytes);
    if (retained && bytes.empty()) return;  // a retained command cleared
    spb::Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        std::cerr << "cnet-gateway: sparkplug: " << Quoted(topic, 200) << ": not a Sparkplug B payload; ignored\n";
        if (retained) ClearRetained(client_, topic);
        return;
    }
    if (retained) return RetainedCommand(topic, payload);
    if (topic == node_.Topic("NCMD")) {
        for (const auto &m : payload.metrics()) {
            if (m.name() == kRebirth && m.boolean_value()) birthDue_ = true;
        }
        return;
    }
    const std::string dcmd = node_.Topic("DCMD") + "/";
    if (topic.compare(0, dcmd.size(), dcmd) != 0) return;
    const std::string id = topic.substr(dcmd.size());
    if (const auto device = node_.DeviceIndex(id)) return DeviceCommand(*device, payload);
    std::cerr << "cnet-gateway: sparkplug: a DCMD for " << Quoted(id) << ", which is no device of this node; ignored\n";
}

// Kept by the broker, a command would be obeyed by every new session: it is
// refused, and cleared.
void SparkplugSink::RetainedCommand(const std::string &topic, const spb::Payload &payload)
{
    ClearRetained(client_, topic);
    if (topic == node_.Topic("NCMD")) {
        std::cerr << "cnet-gateway: sparkplug: a retained NCMD is refused and cleared\n";
        return;
    }
    const std::string dcmd = node_.Topic("DCMD") + "/";
    const auto device = topic.compare(0, dcmd.size(), dcmd) == 0 ? node_.DeviceIndex(topic.substr(dcmd.size()))
                                                                  : std::nullopt;
    if (!device) return;
    for (const auto &m : payload.metrics()) {
        WriteOutcome(*device, MetricLabel(m),
                     {{"result", "error"},
                      {"error", "a retained command is refused (and cleared): publish commands without retain"}});
    }
}

std::string SparkplugSink::MetricLabel(const spb::Payload::Metric &metric) const
{
    return metric.has_name() ? Quoted(metric.name(), 200) : "alias " + std::to_string(metric.alias());
}

void SparkplugSink::HostState(std::string_view bytes)
{
    const auto state = ParseHostState(bytes);
    if (!state) {
        std::cerr << "cnet-gateway: sparkplug: " << stateTopic_ << ": not a host state; ignored\n";
        return;
    }
    std::lock_guard lock(mutex_);
    const auto verdict = host_.Take(*state);
    if (verdict != PrimaryHostWatch::Verdict::Offline) return;
    // Born, the node leaves the session; not yet born, it looks for the
    // host on the next server, if there is one.
    if (node_.Born() || mqtt_.servers.size() > 1) {
        std::cerr << "cnet-gateway: sparkplug: primary host " << mqtt_.primaryHostId << " is offline: leaving the session\n";
        leaveDue_ = true;
    }
}

// Not under mutex_: a refusal comes back at once, through WriteOutcome.
void SparkplugSink::DeviceCommand(size_t device, const spb::Payload &payload)
{
    const std::string &id = node_.DeviceName(device);
    for (const auto &m : payload.metrics()) {
        const std::optional<size_t> tag = node_.TagOf(device, m);
        const std::string label = tag ? config_.tags[*tag].name : MetricLabel(m);
        if (!tag) {
            WriteOutcome(device, label, {{"result", "error"}, {"error", "device " + id + " has no metric " + label}});
            continue;
        }
        const auto value = MetricValue(m, SparkplugType(config_.tags[*tag]));
        if (!value) {
            WriteOutcome(device, label, {{"result", "error"}, {"error", "the command carries no value for " + label}});
            continue;
        }
        if (value->is_string() && !IsUtf8Text(value->get_ref<const std::string &>())) {
            WriteOutcome(device, label,
                         {{"result", "error"},
                          {"error", "the value for " + label + " is not UTF-8 text without NUL: '" +
                                        Quoted(value->get_ref<const std::string &>()) + "'; not written"}});
            continue;
        }
        Json request{{"value", *value}};
        if (payload.has_timestamp()) {
            // The same command again (a host re-sending it) is no second
            // write; a different value in the same millisecond is.
            request["id"] = "DCMD/" + id + "/" + std::to_string(payload.timestamp()) + "/" + label + "=" +
                            std::to_string(std::hash<std::string>{}(JsonText(*value)));
        }
        writes_.Submit(label, JsonText(request),
                       [this, device, label](const Json &result) { WriteOutcome(device, label, result); },
                       {.surface = "sparkplug"});
    }
}

void SparkplugSink::WriteOutcome(size_t device, const std::string &metric, const Json &result)
{
    Json text = result;
    text["metric"] = metric;
    std::lock_guard lock(mutex_);
    const auto data = node_.WriteResult(device, JsonText(text), Now(), connected_);
    if (!data) {
        // Said in the device's next birth, and here.
        std::cerr << "cnet-gateway: sparkplug: " << node_.DeviceName(device) << " write of " << metric << ": "
                  << JsonText(result) << "\n";
        return;
    }
    Send(*data);
}

// ---- what the node says (under mutex_) -----------------------------------------

int SparkplugSink::Send(const SparkplugNode::Message &message)
{
    spb::Payload payload = message.payload;
    payload.set_seq(seq_);
    seq_ = static_cast<uint8_t>(seq_ + 1);
    const std::string bytes = payload.SerializeAsString();
    int mid = -1;
    const int rc = mosquitto_publish(client_, &mid, message.topic.c_str(), static_cast<int>(bytes.size()), bytes.data(),
                                     0, false);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void SparkplugSink::Births()
{
    seq_ = 0;
    for (const auto &m : node_.Births(bdSeq_, Now())) Send(m);
    replaying_ = store_ && store_->Count() > 0;
    Flush(node_.Pending());
}

// The stored DDATA, oldest first, a few hundred at a time; once every one
// has been handed to the client, live data follow them.
void SparkplugSink::Replay()
{
    if (inFlight_.size() >= kReplayInFlight) return;
    const auto entries = store_->Next(replayedUpTo_, kReplayInFlight - inFlight_.size(), Now());
    if (entries.empty()) {
        replaying_ = false;
        Flush(node_.Pending());
        return;
    }
    for (const auto &e : entries) {
        replayedUpTo_ = e.id;
        size_t droppedMetrics = 0;
        const auto data = node_.Historical(e.device, e.payload, droppedMetrics);
        if (!data) {
            store_->Remove(e.id);
            store_->CountDropped(1);
            continue;
        }
        const int mid = Send(*data);
        if (mid >= 0) inFlight_[mid] = e.id;
    }
}

void SparkplugSink::Flush(const std::vector<size_t> &tags)
{
    if (tags.empty()) return;
    const bool live = Live() && connected_;
    const uint64_t now = Now();
    for (const auto &m : node_.Changes(tags, live, now)) {
        if (live) Send(m);
        else if (store_) store_->Append(m.device, now, m.payload.SerializeAsString());
    }
    if (store_) node_.TakeStoreCounters(store_->Count(), store_->Dropped());
}

// ---- the gateway's side -------------------------------------------------------

void SparkplugSink::PublishTag(const TagConfig &tag, const TagState &state)
{
    if (&tag < config_.tags.data() || &tag >= config_.tags.data() + config_.tags.size()) return;  // not of this map
    std::lock_guard lock(mutex_);
    node_.Take(static_cast<size_t>(&tag - config_.tags.data()), state);
}

void SparkplugSink::PublishedTogether(const std::vector<size_t> &tags)
{
    std::lock_guard lock(mutex_);
    Flush(tags);
}

// Changes left without their read's end (none are expected) go out after
// two ticks.
void SparkplugSink::Tick()
{
    std::lock_guard lock(mutex_);
    const std::vector<size_t> pending = node_.Pending();
    std::vector<size_t> late;
    for (size_t t : pending) {
        if (std::find(lateCandidates_.begin(), lateCandidates_.end(), t) != lateCandidates_.end()) late.push_back(t);
    }
    Flush(late);
    lateCandidates_ = node_.Pending();
}

void SparkplugSink::PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters)
{
    if (&link < config_.links.data() || &link >= config_.links.data() + config_.links.size()) return;
    std::lock_guard lock(mutex_);
    node_.TakeCounters(static_cast<size_t>(&link - config_.links.data()), counters);
    if (!Live() || !connected_) return;
    if (const auto data = node_.NodeChanges(Now())) Send(*data);
}

}  // namespace cnetgw
