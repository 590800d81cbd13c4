// The libmosquitto client every MQTT sink starts from: MQTT 3.1.1, the
// map's credentials (from a file or the environment), TLS when a CA file is
// given, and the broker's reconnect back-off. Each sink then sets its own
// will and callbacks.
#pragma once

#include <chrono>
#include <mosquitto.h>
#include <string>

#include "gateway/config.h"

namespace cnetgw {

// Throws std::runtime_error("mqtt: WHAT: reason") unless `rc` is success.
void CheckMosquitto(int rc, const std::string &what);

// Whole seconds, at least one, as libmosquitto takes its intervals.
unsigned MosquittoSeconds(std::chrono::milliseconds t);

// A configured client whose callbacks get `self`; std::runtime_error when
// the library or a setting refuses. The caller owns it (DestroyMqttClient).
mosquitto *NewMqttClient(const MqttConfig &mqtt, void *self);

// Disconnects and stops the network thread when it runs, then frees.
void DestroyMqttClient(mosquitto *client, bool loopRunning);

}  // namespace cnetgw
