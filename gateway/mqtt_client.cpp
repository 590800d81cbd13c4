/*
 * Builds a libmosquitto client, with its options set before it is handed out and so before it
 * connects, and offers the steps sinks share afterwards. Setup failures become exceptions, while
 * subscribing and clearing do not throw. The protocol object records whether version 5 was
 * refused, which decides the subscribe options.
 */
#include "gateway/mqtt_client.h"

#include <algorithm>
#include <mqtt_protocol.h>
#include <stdexcept>

#include "gateway/mqtt_credentials.h"

namespace cnetgw {
namespace {

void InitLibrary()
{
    // A function-local static is initialised once even when several threads create clients at the
    // same time.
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
    // `true` makes the delay grow exponentially from the minimum to the maximum.
    CheckMosquitto(mosquitto_reconnect_delay_set(client, MosquittoSeconds(mqtt.reconnectMin),
                                                 MosquittoSeconds(mqtt.reconnectMax), true),
                   "reconnect delay");
}

}  // namespace

void CheckMosquitto(int rc, const std::string &what)
{
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: " + what + ": " + mosquitto_strerror(rc));
}

unsigned MosquittoSeconds(std::chrono::milliseconds t)
{
    // Rounds up: 1500 ms gives 2499 / 1000 = 2, and 0 ms gives 1.
    return static_cast<unsigned>(std::max<int64_t>(1, (t.count() + 999) / 1000));
}

mosquitto *NewMqttClient(const MqttConfig &mqtt, void *self)
{
    InitLibrary();
    mosquitto *client = mosquitto_new(mqtt.clientId.c_str(), true, self);
    if (!client) throw std::runtime_error("mqtt: cannot create a client");
    try {
        Configure(client, mqtt);
    } catch (...) {
        // The caller never receives the pointer when a setting fails, so it is freed here.
        mosquitto_destroy(client);
        throw;
    }
    return client;
}

bool MqttProtocol::FallBack(mosquitto *client, int rc)
{
    // A 3.1.1 broker answers "unacceptable protocol version" (1), which the
    // library hands on as MQTT 5's reason code.
    const bool refused = rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION;
    // A refusal while already on 3.1.1 returns false, so there is no second fall-back.
    if (!v5_ || !refused) return false;
    if (mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311) != MOSQ_ERR_SUCCESS) return false;
    // Set before `restart_`, so that whoever sees a restart due also sees V5() false.
    v5_ = false;
    restart_ = true;
    return true;
}

int SubscribeAll(mosquitto *client, const std::vector<std::string> &topics, int qos, const MqttProtocol &protocol)
{
    const int options = protocol.V5() ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
    int last = -1;
    // 250 topics go out as 100, 100 and 50. A chunk the library does not accept is passed over and
    // the rest still sent.
    for (size_t at = 0; at < topics.size(); at += 100) {
        std::vector<char *> chunk;
        for (size_t i = at; i < std::min(topics.size(), at + 100); ++i) chunk.push_back(const_cast<char *>(topics[i].c_str()));
        int mid = 0;
        if (mosquitto_subscribe_multiple(client, &mid, static_cast<int>(chunk.size()), chunk.data(), qos, options,
                                         nullptr) == MOSQ_ERR_SUCCESS) {
            last = mid;
        }
    }
    return last;
}

void ClearRetained(mosquitto *client, const std::string &topic)
{
    mosquitto_publish(client, nullptr, topic.c_str(), 0, nullptr, 1, true);
}

void DestroyMqttClient(mosquitto *client, bool loopRunning)
{
    if (loopRunning) {
        // Disconnects first, then ends the thread, and only then frees the client, which the
        // thread and its callbacks use.
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, true);
    }
    mosquitto_destroy(client);
}

}  // namespace cnetgw
