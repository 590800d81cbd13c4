// The tag map: what the gateway polls, from where, and where it publishes.
// Read from TOML by LoadConfig (config_loader.cpp); every refusal names the
// file, line and column of what it refuses, before any traffic.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway/modbus_config.h"
#include "gateway/source_place.h"
#include "host/link_description.h"
#include "host/typed_value.h"

namespace cnetgw {

using std::chrono::milliseconds;

using cnethost::LinkKind;

struct LinkConfig {
    std::string name;
    LinkKind kind = LinkKind::Simulator;
    cnethost::SerialSettings serial;       // Serial
    std::string tcp;                       // Tcp: HOST:PORT
    std::string simMemory;                 // Simulator: a memory file loaded into every station
    std::vector<std::string> simFaults;    // Simulator: fault rules
    std::vector<uint8_t> stations;
    milliseconds timeout{1000};            // response time-out of one frame
    milliseconds interByteTimeout{100};
    int retries = 1;                       // further tries of a read frame
    milliseconds backOff{1000};            // a failed station or link waits this long, doubling...
    milliseconds backOffMax{30000};        // ...up to this
    milliseconds lateLimit{0};             // 0: three response time-outs
    bool blockCheck = true;                // frames in the checked form
    bool confirmReads = false;             // the default of the link's tags
    std::map<uint8_t, uint8_t> modbusUnits; // unit_ids: station -> Modbus unit id
    // From the end of a request to its reply's first byte, for the frame
    // plan's costs; none: measured on the link.
    std::optional<milliseconds> turnaround;
    SourcePlace place;

    bool operator==(const LinkConfig &) const = default;
};

// The kind of value a tag holds: a typed value over words, or one bit.
struct TagConfig {
    std::string name;                      // also its topic below the base
    std::string link;
    size_t linkIndex = 0;
    uint8_t station = 1;
    char letter = 'D';                     // host address letter (D R c t H K L M Y C T)
    int32_t number = 0;                    // word, bit or contact number
    bool isBit = false;                    // H K L M Y C T
    cnethost::ValueFormat format;          // words only
    int length = 0;                        // str: characters
    // values: the names of an enumeration's raw values, published in their
    // place and taken by /set (integer word types; see EnumText).
    std::map<int64_t, std::string> values;
    // bit: one bit of the word tag's integer, published as a bool. Read only:
    // the PLC writes single bits into bit areas only, and a read-modify-write
    // of the word would undo whatever the PLC program changes in between.
    std::optional<int> bit;
    milliseconds interval{1000};
    double deadband = 0;
    double scale = 1;
    double offset = 0;
    std::string unit;
    // Home Assistant discovery: the entity's device_class, state_class and
    // entity_category, when the map gives them.
    std::string deviceClass, stateClass, entityCategory;
    bool writable = false;
    bool confirmReads = false;
    ModbusTagOptions modbus;               // modbus, modbus_word_order
    SourcePlace place;

    // Words the value takes (words only).
    int32_t Words() const;
    // "D100", "M37", and for a bit of a word "D100.3".
    std::string AddressText() const;
    bool Scaled() const { return scale != 1 || offset != 0; }
    bool Enumerated() const { return !values.empty(); }
    // Published as true or false: a bit address, or one bit of a word.
    bool Boolean() const { return isBit || bit.has_value(); }
    bool operator==(const TagConfig &) const = default;
};

struct MqttServer {
    std::string host;
    int port = 1883;
    bool operator==(const MqttServer &) const = default;
};

struct MqttConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    // Sparkplug: the brokers, tried in turn (default: host and port alone).
    std::vector<MqttServer> servers;
    std::string clientId;                  // default: the gateway's name
    int qos = 1;
    milliseconds keepAlive{30000};
    std::string username;
    std::string credentialsFile;           // "username\npassword" or just the password
    std::string caFile;                    // TLS when given
    std::string certFile, keyFile;         // client certificate, optional
    milliseconds reconnectMin{500}, reconnectMax{30000};
    // payload = "sparkplug": Sparkplug B under spBv1.0/GROUP/../NODE in
    // place of the JSON topics (gateway/sparkplug_sink.h).
    bool sparkplug = false;
    std::string groupId = "cnet";          // group_id
    std::string nodeId;                    // node_id, default: the gateway's name
    // Sparkplug: births wait for spBv1.0/STATE/<id> to say online.
    std::string primaryHostId;
    // Sparkplug store and forward: DDATA kept while no host takes them.
    std::string storePath;                 // default: beside the map, NAME.sparkplug.db
    int64_t storeMaxBytes = 64 * 1024 * 1024;  // 0: nothing is kept
    milliseconds storeMaxAge{7 * 24 * 3600 * 1000LL};
    // discovery = "homeassistant": retained configs under the prefix
    // (gateway/discovery_announcer.h).
    bool homeAssistant = false;
    std::string discoveryPrefix = "homeassistant";
    bool operator==(const MqttConfig &) const = default;
};

// [gateway] write_log: where every write is recorded (gateway/write_log.h).
struct WriteLogConfig {
    std::string path;
    uint64_t maxSize = 10 * 1024 * 1024;   // write_log_max_size, bytes
    int keep = 5;                          // write_log_keep: rotated files kept
};

struct GatewayConfig {
    std::string file;
    std::string name = "cnet-gateway";
    std::string baseTopic;                 // default: "cnet/" + name
    milliseconds publishEvery{60000};
    milliseconds linksEvery{5000};         // link counters
    milliseconds writeMaxAge{5000};        // a write that waited longer is not written
    // The most words of no interest between two wanted ones that a read may
    // carry; none: as many as make the plan cheapest.
    std::optional<int32_t> blockGap;
    std::optional<MqttConfig> mqtt;        // none: JSON lines on standard output
    std::optional<WriteLogConfig> writeLog;
    std::optional<ModbusConfig> modbus;    // [modbus]: the Modbus TCP server
    std::vector<LinkConfig> links;
    std::vector<TagConfig> tags;
};

}  // namespace cnetgw
