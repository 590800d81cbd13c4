// The libmosquitto client every MQTT sink starts from: MQTT 5 (3.1.1 with
// a broker that refuses 5), the map's credentials (from a file or the
// environment), TLS when a CA file is given, and the broker's reconnect
// back-off. Each sink then sets its own will and callbacks.
//
// Writes arrive as messages; a retained one would be written again by
// every new subscription. Under MQTT 5 the gateway subscribes with "retain
// as published", so every retained write is seen as such, refused and
// cleared. Under 3.1.1 a broker forwards a retained message to a
// subscription that already exists as a plain one: only those it delivers
// when the subscription is made carry the flag.
#pragma once

#include <atomic>
#include <chrono>
#include <mosquitto.h>
#include <string>
#include <vector>

#include "gateway/config.h"

namespace cnetgw {

// Throws std::runtime_error("mqtt: WHAT: reason") unless `rc` is success.
void CheckMosquitto(int rc, const std::string &what);

// Whole seconds, at least one, as libmosquitto takes its intervals.
unsigned MosquittoSeconds(std::chrono::milliseconds t);

// A configured client whose callbacks get `self`; std::runtime_error when
// the library or a setting refuses. The caller owns it (DestroyMqttClient).
mosquitto *NewMqttClient(const MqttConfig &mqtt, void *self);

// The protocol a client speaks: MQTT 5 until a broker refuses it.
class MqttProtocol {
public:
    bool V5() const { return v5_; }
    // From the connect callback: true when the broker refused version 5,
    // and the client's next connection speaks 3.1.1.
    bool FallBack(mosquitto *client, int rc);
    // From the supervisor's thread: after a fall-back the network thread
    // has ended (the library gives up on a protocol error), so the sink
    // connects again itself, once.
    bool RestartDue() { return restart_.exchange(false); }

private:
    std::atomic<bool> v5_{true};
    std::atomic<bool> restart_{false};
};

// Subscribes to every topic, a hundred to a SUBSCRIBE, retain as published
// under MQTT 5. The mid of the last SUBSCRIBE, or -1 when none was sent.
int SubscribeAll(mosquitto *client, const std::vector<std::string> &topics, int qos, const MqttProtocol &protocol);

// An empty retained message on `topic`: the broker keeps nothing there.
void ClearRetained(mosquitto *client, const std::string &topic);

// Disconnects and stops the network thread when it runs, then frees.
void DestroyMqttClient(mosquitto *client, bool loopRunning);

}  // namespace cnetgw
