#include "gateway/sparkplug_sink.h"

#include <functional>
#include <iostream>
#include <mosquitto.h>
#include <stdexcept>

#include "gateway/json_text.h"
#include "gateway/mqtt_client.h"

namespace cnetgw {
namespace {

constexpr const char *kRebirth = "Node Control/Rebirth";
constexpr const char *kWriteResult = "Write Result";

uint64_t Now() { return SparkplugTime(std::chrono::system_clock::now()); }

spb::Payload::Metric &AddBdSeq(spb::Payload &payload, uint8_t bdSeq)
{
    auto &m = *payload.add_metrics();
    m.set_name("bdSeq");
    m.set_datatype(spb::Int64);
    m.set_long_value(bdSeq);
    m.set_timestamp(payload.timestamp());
    return m;
}

}  // namespace

std::string SparkplugSink::DeviceId(const LinkConfig &link, uint8_t station)
{
    return link.name + "-" + std::to_string(station);
}

SparkplugSink::SparkplugSink(const GatewayConfig &config, WritePath &writes)
    : config_(config), mqtt_(*config.mqtt), writes_(writes), latest_(config.tags.size())
{
    // Aliases: the tags 1..N in map order, then each device's Write Result,
    // then the rebirth control; unique over the node, as hosts require.
    deviceOfTag_.resize(config.tags.size());
    for (const LinkConfig &link : config.links) {
        for (uint8_t station : link.stations) {
            Device d;
            d.id = DeviceId(link, station);
            for (size_t t = 0; t < config.tags.size(); ++t) {
                if (config.tags[t].link == link.name && config.tags[t].station == station) {
                    d.tags.push_back(t);
                    deviceOfTag_[t] = devices_.size();
                }
            }
            if (!d.tags.empty()) devices_.push_back(std::move(d));
        }
    }
    uint64_t alias = config.tags.size();
    for (Device &d : devices_) d.resultAlias = ++alias;
    rebirthAlias_ = ++alias;

    client_ = NewMqttClient(mqtt_, this);
    try {
        Configure();
    } catch (...) {
        mosquitto_destroy(client_);
        throw;
    }
}

SparkplugSink::~SparkplugSink()
{
    DestroyMqttClient(client_, loopRunning_);
}

void SparkplugSink::Configure()
{
    SetWill();
    mosquitto_connect_callback_set(client_, &SparkplugSink::OnConnect);
    mosquitto_disconnect_callback_set(client_, &SparkplugSink::OnDisconnect);
    mosquitto_message_callback_set(client_, &SparkplugSink::OnMessage);
    mosquitto_subscribe_callback_set(client_, &SparkplugSink::OnSubscribe);
}

// The NDEATH the broker sends when this session ends without one of ours;
// set before each connection (the network thread reconnects after its
// disconnect callback), so it names the session's bdSeq.
void SparkplugSink::SetWill()
{
    spb::Payload death;
    {
        std::lock_guard lock(mutex_);
        death.set_timestamp(Now());
        AddBdSeq(death, bdSeq_);
    }
    const std::string bytes = death.SerializeAsString();
    CheckMosquitto(mosquitto_will_set(client_, Topic("NDEATH").c_str(), static_cast<int>(bytes.size()), bytes.data(), 1, false),
          "last will");
}

std::string SparkplugSink::Topic(const char *type) const
{
    return "spBv1.0/" + mqtt_.groupId + "/" + type + "/" + mqtt_.nodeId;
}

std::string SparkplugSink::Topic(const char *type, const Device &device) const
{
    return Topic(type) + "/" + device.id;
}

void SparkplugSink::Online() { TryConnect(); }

void SparkplugSink::TryConnect()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < nextAttempt_) return;
    const int rc = mosquitto_connect_async(client_, mqtt_.host.c_str(), mqtt_.port,
                                           static_cast<int>(MosquittoSeconds(mqtt_.keepAlive)));
    if (rc != MOSQ_ERR_SUCCESS) {
        attemptBackOff_ = attemptBackOff_.count() == 0 ? mqtt_.reconnectMin
                                                       : std::min(attemptBackOff_ * 2, mqtt_.reconnectMax);
        nextAttempt_ = now + attemptBackOff_;
        if (!reportedDown_) {
            std::cerr << "cnet-gateway: mqtt " << mqtt_.host << ":" << mqtt_.port << ": cannot connect ("
                      << mosquitto_strerror(rc) << "); retrying\n";
        }
        reportedDown_ = true;
        return;
    }
    CheckMosquitto(mosquitto_loop_start(client_), "network thread");
    loopRunning_ = true;
}

// A graceful end says NDEATH itself, then leaves without the will.
void SparkplugSink::Offline()
{
    stopped_ = true;
    if (!loopRunning_) return;
    if (connected_) {
        spb::Payload death;
        {
            std::lock_guard lock(mutex_);
            death.set_timestamp(Now());
            AddBdSeq(death, bdSeq_);
            nodeBorn_ = false;
        }
        const std::string bytes = death.SerializeAsString();
        mosquitto_publish(client_, nullptr, Topic("NDEATH").c_str(), static_cast<int>(bytes.size()), bytes.data(), 1,
                          false);
    }
    mosquitto_disconnect(client_);  // after the queued NDEATH has gone out
    mosquitto_loop_stop(client_, false);
    loopRunning_ = false;
    connected_ = false;
}

void SparkplugSink::OnConnect(mosquitto *, void *self, int rc)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    if (rc != 0) {
        if (sink->protocol_.FallBack(sink->client_, rc)) {
            std::cerr << "cnet-gateway: mqtt: the broker does not speak MQTT 5: connecting with MQTT 3.1.1\n";
        } else {
            std::cerr << "cnet-gateway: mqtt: refused: " << mosquitto_connack_string(rc) << "\n";
        }
        return;
    }
    sink->connected_ = true;
    // QoS 0, as the standard has commands sent: no redelivered command.
    const int mid = SubscribeAll(sink->client_, {sink->Topic("NCMD"), sink->Topic("DCMD") + "/+"}, 0, sink->protocol_);
    sink->subscribeMid_ = mid;
    if (mid < 0) sink->birthDue_ = true;
}

void SparkplugSink::OnSubscribe(mosquitto *, void *self, int mid, int, const int *)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    if (mid == sink->subscribeMid_) sink->birthDue_ = true;
}

void SparkplugSink::OnDisconnect(mosquitto *, void *self, int)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    sink->connected_ = false;
    {
        std::lock_guard lock(sink->mutex_);
        sink->nodeBorn_ = false;
        for (Device &d : sink->devices_) d.born = false;
        ++sink->bdSeq_;  // the next session
    }
    try {
        sink->SetWill();
    } catch (const std::exception &e) {
        std::cerr << "cnet-gateway: " << e.what() << "\n";
    }
}

void SparkplugSink::OnMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *sink = static_cast<SparkplugSink *>(self);
    sink->Command(message->topic,
                  std::string_view(static_cast<const char *>(message->payload), static_cast<size_t>(message->payloadlen)),
                  message->retain);
}

void SparkplugSink::Tick()
{
    if (loopRunning_ && protocol_.RestartDue()) {
        mosquitto_loop_stop(client_, true);
        loopRunning_ = false;
    }
    if (!loopRunning_ && !stopped_) TryConnect();
    if (!connected_ || !birthDue_.exchange(false)) return;
    std::lock_guard lock(mutex_);
    Births();
}

void SparkplugSink::Send(const std::string &topic, spb::Payload &payload)
{
    payload.set_seq(seq_);
    seq_ = static_cast<uint8_t>(seq_ + 1);
    const std::string bytes = payload.SerializeAsString();
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(bytes.size()), bytes.data(), mqtt_.qos, false);
}

void SparkplugSink::Births()
{
    seq_ = 0;
    spb::Payload birth;
    birth.set_timestamp(Now());
    AddBdSeq(birth, bdSeq_);
    auto &rebirth = *birth.add_metrics();
    rebirth.set_name(kRebirth);
    rebirth.set_alias(rebirthAlias_);
    rebirth.set_datatype(spb::Boolean);
    rebirth.set_boolean_value(false);
    rebirth.set_timestamp(birth.timestamp());
    Send(Topic("NBIRTH"), birth);
    nodeBorn_ = true;
    for (size_t d = 0; d < devices_.size(); ++d) {
        devices_[d].born = false;
        if (Alive(devices_[d]) && AllKnown(devices_[d])) DeviceBirth(d);
    }
}

bool SparkplugSink::Alive(const Device &device) const
{
    for (size_t t : device.tags) {
        if (latest_[t].known && latest_[t].quality != Quality::Bad) return true;
    }
    return false;
}

bool SparkplugSink::AllKnown(const Device &device) const
{
    for (size_t t : device.tags) {
        if (!latest_[t].known) return false;
    }
    return true;
}

void SparkplugSink::AddTagMetric(spb::Payload &payload, size_t tag, bool birth) const
{
    const TagConfig &config = config_.tags[tag];
    const TagState &state = latest_[tag];
    auto &m = *payload.add_metrics();
    const spb::DataType type = SparkplugType(config);
    m.set_alias(tag + 1);
    m.set_timestamp(SparkplugTime(state.time));
    m.set_datatype(type);  // in data messages too, which the decoders need to read the value
    if (birth) {
        m.set_name(config.name);
        if (!config.unit.empty()) {
            auto &props = *m.mutable_properties();
            props.add_keys("engUnit");
            auto &unit = *props.add_values();
            unit.set_type(spb::String);
            unit.set_string_value(config.unit);
        }
    }
    SetMetricValue(m, type, state.quality == Quality::Bad ? Json() : state.value);
}

void SparkplugSink::DeviceBirth(size_t device)
{
    Device &d = devices_[device];
    spb::Payload birth;
    birth.set_timestamp(Now());
    for (size_t t : d.tags) AddTagMetric(birth, t, true);
    auto &result = *birth.add_metrics();
    result.set_name(kWriteResult);
    result.set_alias(d.resultAlias);
    result.set_datatype(spb::String);
    result.set_timestamp(birth.timestamp());
    result.set_string_value(d.unbornResult);
    d.unbornResult.clear();
    Send(Topic("DBIRTH", d), birth);
    d.born = true;
}

void SparkplugSink::DeviceDeath(size_t device)
{
    Device &d = devices_[device];
    spb::Payload death;
    death.set_timestamp(Now());
    Send(Topic("DDEATH", d), death);
    d.born = false;
}

void SparkplugSink::PublishTag(const TagConfig &tag, const TagState &state)
{
    if (&tag < config_.tags.data() || &tag >= config_.tags.data() + config_.tags.size()) return;  // not of this map
    const size_t index = static_cast<size_t>(&tag - config_.tags.data());
    std::lock_guard lock(mutex_);
    latest_[index] = state;
    if (!nodeBorn_ || !connected_) return;  // the next birth carries it
    const size_t device = deviceOfTag_[index];
    Device &d = devices_[device];
    const bool alive = Alive(d);
    if (d.born && !alive) return DeviceDeath(device);
    if (!d.born) {
        if (alive && AllKnown(d)) DeviceBirth(device);
        return;
    }
    spb::Payload data;
    data.set_timestamp(Now());
    AddTagMetric(data, index, false);
    Send(Topic("DDATA", d), data);
}

void SparkplugSink::Command(const std::string &topic, std::string_view bytes, bool retained)
{
    if (retained && bytes.empty()) return;  // a retained command cleared
    spb::Payload payload;
    if (!payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        std::cerr << "cnet-gateway: sparkplug: " << Quoted(topic, 200) << ": not a Sparkplug B payload; ignored\n";
        if (retained) ClearRetained(client_, topic);
        return;
    }
    if (topic == Topic("NCMD")) {
        if (retained) {
            // Kept by the broker, it would be obeyed by every new session.
            std::cerr << "cnet-gateway: sparkplug: a retained NCMD is refused and cleared\n";
            return ClearRetained(client_, topic);
        }
        for (const auto &m : payload.metrics()) {
            const bool isRebirth = m.name() == kRebirth || (!m.has_name() && m.alias() == rebirthAlias_);
            if (isRebirth && m.boolean_value()) birthDue_ = true;  // on the supervisor's thread
        }
        return;
    }
    const std::string dcmd = Topic("DCMD") + "/";
    if (topic.compare(0, dcmd.size(), dcmd) != 0) return;
    const std::string id = topic.substr(dcmd.size());
    for (size_t d = 0; d < devices_.size(); ++d) {
        if (devices_[d].id != id) continue;
        if (!retained) return DeviceCommand(d, payload);
        ClearRetained(client_, topic);
        for (const auto &m : payload.metrics()) {
            WriteOutcome(d, MetricLabel(m),
                         {{"result", "error"},
                          {"error", "a retained command is refused (and cleared): publish commands without retain"}});
        }
        return;
    }
    std::cerr << "cnet-gateway: sparkplug: a DCMD for " << Quoted(id) << ", which is no device of this node; ignored\n";
    if (retained) ClearRetained(client_, topic);
}

std::string SparkplugSink::MetricLabel(const spb::Payload::Metric &metric) const
{
    return metric.has_name() ? Quoted(metric.name(), 200) : "alias " + std::to_string(metric.alias());
}

// Not under mutex_: a refusal comes back at once, through WriteOutcome.
void SparkplugSink::DeviceCommand(size_t device, const spb::Payload &payload)
{
    const Device &d = devices_[device];
    for (const auto &m : payload.metrics()) {
        std::optional<size_t> tag;
        for (size_t t : d.tags) {
            if (m.has_name() ? m.name() == config_.tags[t].name : m.alias() == t + 1) tag = t;
        }
        const std::string label = tag ? config_.tags[*tag].name : MetricLabel(m);
        if (!tag) {
            WriteOutcome(device, label, {{"result", "error"}, {"error", "device " + d.id + " has no metric " + label}});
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
            request["id"] = "DCMD/" + d.id + "/" + std::to_string(payload.timestamp()) + "/" + label + "=" +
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
    Device &d = devices_[device];
    if (!d.born || !connected_) {
        // Said in the device's next birth, and here.
        std::cerr << "cnet-gateway: sparkplug: " << d.id << " write of " << metric << ": " << JsonText(result) << "\n";
        d.unbornResult = JsonText(text);
        return;
    }
    spb::Payload data;
    data.set_timestamp(Now());
    auto &m = *data.add_metrics();
    m.set_alias(d.resultAlias);
    m.set_datatype(spb::String);
    m.set_timestamp(data.timestamp());
    m.set_string_value(JsonText(text));
    Send(Topic("DDATA", d), data);
}

}  // namespace cnetgw
