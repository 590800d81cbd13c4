// The map's grammar: its tables and keys, read through gateway/toml_reader.h.

#include "gateway/config_loader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "host/address.h"
#include "host/errors.h"
#include "host/setting_limits.h"
#include "host/tcp_link.h"
#include "gateway/modbus_config_reader.h"
#include "gateway/modbus_layout.h"
#include "gateway/tag_types.h"
#include "gateway/tag_values_reader.h"
#include "gateway/toml_reader.h"
#include "gateway/topic_names.h"
#include "numbers/number_text.h"
#include "host/open_link.h"

namespace cnetgw {
namespace {

namespace limits = cnethost::limits;

// Puts one problem on each line of the exception's text, with no line break after the last: "a"
// and "b" give "a\nb", and an empty list gives an empty text.
std::string Join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Files named in the map are found beside it, wherever the gateway starts.
std::string BesideMap(const std::string &map, const std::string &path)
{
    // An empty path comes back empty, because the callers test for emptiness to see whether a file
    // was named. Otherwise "certs/ca.pem" in /etc/cnet/map.toml becomes /etc/cnet/certs/ca.pem,
    // and "../ca.pem" becomes /etc/ca.pem.
    if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
    // A map given as plain "map.toml" has an empty parent path, so its files stay relative to the
    // working directory, where the map itself was found.
    return (std::filesystem::path(map).parent_path() / path).lexically_normal().string();
}

// Walks the parsed tables once and fills config_, recording each refusal in problems_ and reading
// on, so that one run can report many mistakes. Good for a single Load(), which moves the
// configuration out.
class Loader {
public:
    // config_.file is set before anything is read, since BesideMap and the places of missing
    // tables depend on it.
    Loader(const toml::table &root, const std::string &file) : root_(root), problems_(file) { config_.file = file; }

    // The order matters. [mqtt] takes defaults from the gateway's name, a tag looks up its link in
    // config_.links, and the Modbus layout needs both links and tags. Nothing is returned unless
    // problems_ is empty at the end.
    GatewayConfig Load()
    {
        ReadGateway();
        ReadMqtt();
        for (const toml::table *t : TablesOf(root_, "link", problems_)) ReadLink(*t);
        for (const toml::table *t : TablesOf(root_, "tag", problems_)) ReadTag(*t);
        ReadModbus();
        // An absent table has no position of its own, so the refusal points at the first line and
        // column of the map.
        if (config_.links.empty()) problems_.Add(SourcePlace{config_.file, 1, 1}, "the map has no [[link]]");
        if (config_.tags.empty()) problems_.Add(SourcePlace{config_.file, 1, 1}, "the map has no [[tag]]");
        // TableReader covers the keys inside a table; this loop does the same for the top level,
        // so that a misspelt [[tags]] is refused and not silently ignored.
        for (const auto &[key, node] : root_) {
            const std::string k(key.str());
            if (k != "gateway" && k != "mqtt" && k != "link" && k != "tag" && k != "modbus") {
                problems_.Add(key.source(), "unknown table or key '" + k +
                                                "' (the map has [gateway], [mqtt], [modbus], [[link]], [[tag]])");
            }
        }
        if (problems_.Any()) throw ConfigError(problems_.Take());
        // config_ is a member, so a plain return would copy it with all its links and tags.
        return std::move(config_);
    }

private:
    // Gives null both for an absent table and for a key that is no table, such as gateway = 3. The
    // second case is recorded here, so callers may treat null as "use the defaults".
    const toml::table *Table(std::string_view key)
    {
        const toml::node *node = root_.get(key);
        if (!node) return nullptr;
        if (!node->is_table()) {
            problems_.Add(node->source(), "[" + std::string(key) + "] must be a table");
            return nullptr;
        }
        return node->as_table();
    }

    // Records a bad name but does not stop the caller from keeping it; the recorded problem is
    // enough to make Load() throw.
    void CheckTopicName(TableReader &r, std::string_view key, const std::string &name, TopicNameUse use)
    {
        if (auto problem = TopicNameProblem(name, use)) {
            problems_.Add(r.PlaceOf(key), std::string(key) + " '" + name + "' " + *problem);
        }
    }

    // With no [gateway] table all the defaults of GatewayConfig stand. Each key overwrites its
    // default only when the reader hands back a value.
    void ReadGateway()
    {
        const toml::table *t = Table("gateway");
        if (t) {
            TableReader r(*t, "[gateway]", problems_);
            if (auto v = r.String("name")) {
                config_.name = *v;
                CheckTopicName(r, "name", *v, TopicNameUse::Link);
            }
            if (auto v = r.String("base_topic")) {
                config_.baseTopic = *v;
                CheckTopicName(r, "base_topic", *v, TopicNameUse::Base);
            }
            if (auto v = r.Duration("publish_every", limits::kPublishEvery)) config_.publishEvery = *v;
            if (auto v = r.Duration("links_every", limits::kLinksEvery)) config_.linksEvery = *v;
            if (auto v = r.Duration("write_max_age", limits::kWriteMaxAge)) config_.writeMaxAge = *v;
            if (auto v = r.Integer("block_gap", limits::kBlockGap)) config_.blockGap = static_cast<int32_t>(*v);
            ReadWriteLog(r);
            // RefuseUnknown is given no list of keys, so it has to come after every read of this
            // table, those in ReadWriteLog included.
            r.RefuseUnknown();
        }
        // Done outside the block above, so that a map without [gateway] gets a base topic too:
        // "cnet/cnet-gateway". It must follow the reading of name, which it is built from.
        if (config_.baseTopic.empty()) config_.baseTopic = "cnet/" + config_.name;
    }

    // Shares the reader of [gateway], as the write log's keys lie in that table. config_.writeLog
    // stays unset unless write_log is given, and the size and count fall back to 10 MiB and 5
    // files.
    void ReadWriteLog(TableReader &r)
    {
        WriteLogConfig log;
        const auto path = r.String("write_log");
        if (path) log.path = BesideMap(config_.file, *path);
        if (auto v = r.Integer("write_log_max_size", limits::kWriteLogMaxSize)) log.maxSize = static_cast<uint64_t>(*v);
        if (auto v = r.Integer("write_log_keep", limits::kWriteLogKeep)) log.keep = static_cast<int>(*v);
        // Asks for the keys themselves and not for their values, so that a size or count equal to
        // the default is refused as well when no log is named.
        if (!path && (r.Node("write_log_max_size") || r.Node("write_log_keep")))
            problems_.Add(r.Place(), "[gateway] write_log_max_size and write_log_keep need write_log");
        if (path && path->empty()) problems_.Add(r.PlaceOf("write_log"), "write_log is empty: name a file");
        if (path) config_.writeLog = log;
    }

    void ReadMqtt()
    {
        const toml::table *t = Table("mqtt");
        if (!t) return;
        TableReader r(*t, "[mqtt]", problems_);
        MqttConfig m;
        if (auto v = r.String("host")) m.host = *v;
        if (auto v = r.Integer("port", limits::kMqttPort)) m.port = static_cast<int>(*v);
        if (auto v = r.String("client_id")) m.clientId = *v;
        if (auto v = r.Integer("qos", limits::kQos)) m.qos = static_cast<int>(*v);
        if (auto v = r.Duration("keep_alive", limits::kKeepAlive)) m.keepAlive = *v;
        if (auto v = r.String("username")) m.username = *v;
        // Looks at the bare node, so the key is refused whatever type its value has, and the value
        // is not repeated in the message.
        if (const toml::node *p = r.Node("password")) {
            problems_.Add(p->source(), "a password does not belong in the map: put it in credentials_file or "
                                       "the environment (CNET_MQTT_PASSWORD)");
        }
        if (auto v = r.String("credentials_file")) m.credentialsFile = BesideMap(config_.file, *v);
        if (auto v = r.String("ca_file")) m.caFile = BesideMap(config_.file, *v);
        if (auto v = r.String("cert_file")) m.certFile = BesideMap(config_.file, *v);
        if (auto v = r.String("key_file")) m.keyFile = BesideMap(config_.file, *v);
        // True when just one of the two is named: a client certificate is of no use without its
        // private key, nor the key without the certificate.
        if (m.certFile.empty() != m.keyFile.empty()) problems_.Add(r.Place(), "[mqtt] cert_file and key_file go together");
        if (!m.certFile.empty() && m.caFile.empty()) problems_.Add(r.Place(), "[mqtt] cert_file needs ca_file");
        if (auto v = r.Duration("reconnect_min", limits::kMqttReconnect)) m.reconnectMin = *v;
        if (auto v = r.Duration("reconnect_max", limits::kMqttReconnect)) m.reconnectMax = *v;
        // Compared once both are settled, defaults included. A reconnect_min of 40 s given alone
        // is refused, since reconnect_max is still 30 s; a link's back_off_max is raised in the
        // same case.
        if (m.reconnectMax < m.reconnectMin) problems_.Add(r.Place(), "[mqtt] reconnect_max is below reconnect_min");
        if (m.clientId.empty()) m.clientId = config_.name;
        // Called after port, host and the gateway's name are known: the server list and the node
        // id take their defaults from them.
        ReadMqttPayload(r, m);
        r.RefuseUnknown();
        config_.mqtt = m;
    }

    // payload, group_id, node_id, discovery, discovery_prefix.
    void ReadMqttPayload(TableReader &r, MqttConfig &m)
    {
        // "json" needs no branch of its own because sparkplug is already false. An unknown word
        // leaves the flag as it was and records a problem.
        if (auto v = r.String("payload")) {
            if (*v == "sparkplug") m.sparkplug = true;
            else if (*v != "json") problems_.Add(r.PlaceOf("payload"), "[mqtt] payload is \"json\" or \"sparkplug\"");
        }
        if (auto v = r.String("group_id")) m.groupId = *v;
        if (auto v = r.String("node_id")) m.nodeId = *v;
        if (m.nodeId.empty()) m.nodeId = config_.name;
        // Runs after the default for node_id is filled in, so a node id taken from the gateway's
        // name is held to the same rule. Both ids are checked under payload "json" too. A slash is
        // refused because it would split the id into two topic levels.
        for (auto [key, id] : {std::pair{"group_id", &m.groupId}, std::pair{"node_id", &m.nodeId}}) {
            if (id->empty() || id->find_first_of("+#/") != std::string::npos) {
                problems_.Add(r.PlaceOf(key), std::string("[mqtt] ") + key + " '" + *id +
                                                  "' must be one topic level without + or #");
            }
        }
        if (auto v = r.String("discovery")) {
            if (*v == "homeassistant") m.homeAssistant = true;
            else problems_.Add(r.PlaceOf("discovery"), "[mqtt] discovery is \"homeassistant\"");
        }
        if (auto v = r.String("discovery_prefix")) m.discoveryPrefix = *v;
        if (auto why = TopicNameProblem(m.discoveryPrefix, TopicNameUse::Base)) {
            problems_.Add(r.PlaceOf("discovery_prefix"), "[mqtt] discovery_prefix: " + *why);
        }
        // Must follow the reading of payload, as the keys read there are refused unless
        // m.sparkplug is set.
        ReadSparkplugKeys(r, m);
        if (m.homeAssistant && m.sparkplug) {
            // Discovery points at the JSON topics, which Sparkplug replaces.
            problems_.Add(r.PlaceOf("discovery"), "[mqtt] discovery needs payload = \"json\": its configs point at "
                                                  "the JSON topics");
        }
    }

    // servers, primary_host_id, store_path, store_max_bytes, store_max_age.
    void ReadSparkplugKeys(TableReader &r, MqttConfig &m)
    {
        // An entry without a port gets m.port: with port = 1884, "broker-a" means broker-a:1884
        // and "broker-b:1885" keeps its own. The order of the list is kept, as the brokers are
        // tried in turn.
        if (const toml::array *list = r.Array("servers")) {
            if (r.Has("host")) problems_.Add(r.PlaceOf("host"), "[mqtt] host and servers do not go together");
            if (list->empty()) problems_.Add(r.PlaceOf("servers"), "[mqtt] servers is empty");
            for (const toml::node &n : *list) {
                const auto text = n.value<std::string>();
                std::optional<MqttServer> server;
                // The extra is_string() test keeps out numbers and other values that are no text.
                // A bad entry is skipped and the rest are still checked.
                if (text && n.is_string()) server = ServerFrom(*text, m.port);
                if (!server) {
                    problems_.Add(n.source(), "[mqtt] servers: each is \"HOST\" or \"HOST:PORT\"");
                    continue;
                }
                m.servers.push_back(*server);
            }
        }
        // Presence counts, not the value, so a store key that merely repeats its default still
        // needs payload = "sparkplug".
        const bool anySparkplugKey = r.Has("servers") || r.Has("primary_host_id") || r.Has("store_path") ||
                                     r.Has("store_max_bytes") || r.Has("store_max_age");
        if (auto v = r.String("primary_host_id")) {
            m.primaryHostId = *v;
            if (v->empty() || v->find_first_of("+#/") != std::string::npos) {
                problems_.Add(r.PlaceOf("primary_host_id"),
                              "[mqtt] primary_host_id '" + *v + "' must be one topic level without + or #");
            }
        }
        if (auto v = r.String("store_path")) m.storePath = BesideMap(config_.file, *v);
        if (auto v = r.Integer("store_max_bytes", limits::kStoreMaxBytes)) m.storeMaxBytes = *v;
        if (auto v = r.Duration("store_max_age", limits::kStoreMaxAge)) m.storeMaxAge = *v;
        if (anySparkplugKey && !m.sparkplug) {
            problems_.Add(r.Place(), "[mqtt] servers, primary_host_id and store_* need payload = \"sparkplug\"");
        }
        // After this the list has at least one entry in both payload modes, so its users need no
        // separate case for host and port.
        if (m.servers.empty()) m.servers.push_back({m.host, m.port});
        // stem() drops the last extension only: plant.toml gives plant.sparkplug.db in the same
        // folder, and site.v2.toml gives site.v2.sparkplug.db. Two maps in one folder thus keep
        // separate stores, as long as their stems differ.
        if (m.storePath.empty()) {
            const std::filesystem::path map(config_.file);
            m.storePath = (map.parent_path() / (map.stem().string() + ".sparkplug.db")).string();
        }
    }

    // device_class, state_class, entity_category: Home Assistant's words.
    void ReadDiscoveryKeys(TableReader &r, TagConfig &tag)
    {
        // Checks the characters, not a list of known classes: "Temperature" is refused for its
        // capital letter, while an unknown lower-case word passes.
        if (auto v = r.String("device_class")) {
            tag.deviceClass = *v;
            if (v->empty() || v->find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") != std::string::npos) {
                problems_.Add(r.PlaceOf("device_class"), "[[tag]] device_class is a Home Assistant device class "
                                                         "(lower-case letters, digits and _): \"temperature\", \"power\"");
            }
        }
        if (auto v = r.String("state_class")) {
            tag.stateClass = *v;
            if (*v != "measurement" && *v != "total" && *v != "total_increasing") {
                problems_.Add(r.PlaceOf("state_class"),
                              "[[tag]] state_class is \"measurement\", \"total\" or \"total_increasing\"");
            }
        }
        if (auto v = r.String("entity_category")) {
            tag.entityCategory = *v;
            if (*v != "config" && *v != "diagnostic") {
                problems_.Add(r.PlaceOf("entity_category"), "[[tag]] entity_category is \"config\" or \"diagnostic\"");
            }
        }
    }

    // Splits at the last colon. "broker" keeps the default port and "broker:1884" gives 1884,
    // while "broker:", ":1883", "broker:0" and "broker:65536" give nothing.
    static std::optional<MqttServer> ServerFrom(const std::string &text, int defaultPort)
    {
        MqttServer s{text, defaultPort};
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos) {
            s.host = text.substr(0, colon);
            const std::string port = text.substr(colon + 1);
            // Digits only and at most five of them, so that std::stoi cannot throw: the largest
            // number left is 99999, and the range test below refuses what is over 65535.
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
            s.port = std::stoi(port);
            if (s.port < 1 || s.port > 65535) return std::nullopt;
        }
        if (s.host.empty()) return std::nullopt;
        return s;
    }

    // The kind follows from which key is present. With none or several of the three a problem is
    // recorded and reading goes on, so that mistakes in the remaining keys are reported in the
    // same run.
    void ReadLinkKind(TableReader &r, LinkConfig &link)
    {
        const bool serial = r.Has("port"), tcp = r.Has("tcp"), sim = r.Has("sim");
        // The three bools add up as 0 or 1 each, so anything but one key gives a sum other than 1.
        if (serial + tcp + sim != 1) {
            problems_.Add(link.place, "link '" + link.name + "' needs exactly one of port, tcp, sim");
        }
        if (serial) {
            link.kind = LinkKind::Serial;
            if (auto v = r.String("port")) link.serial.device = *v;
        }
        if (auto v = r.Integer("baud", limits::kBaud)) link.serial.baud = static_cast<unsigned>(*v);
        if (auto v = r.Integer("data_bits", limits::kDataBits)) link.serial.dataBits = static_cast<unsigned>(*v);
        if (auto v = r.Integer("stop_bits", limits::kStopBits)) link.serial.stopBits = static_cast<unsigned>(*v);
        if (auto v = r.String("parity")) {
            if (auto p = cnethost::ParseParity(*v)) link.serial.parity = *p;
            else problems_.Add(r.PlaceOf("parity"), "parity must be none, even or odd");
        }
        if (tcp) {
            link.kind = LinkKind::Tcp;
            if (auto v = r.String("tcp")) {
                link.tcp = *v;
                // Parsed only to have its form checked, and the result is dropped: LinkConfig
                // keeps the text. The exception becomes a problem with a place in the map, so
                // loading continues.
                try {
                    cnethost::ParseTcpEndpoint(*v);
                } catch (const cnethost::Error &e) {
                    problems_.Add(r.PlaceOf("tcp"), e.what());
                }
            }
        }
        if (sim) {
            link.kind = LinkKind::Simulator;
            // The key alone has already chosen the simulator, so sim = false would contradict
            // itself; it is refused and not taken as "no simulator".
            if (auto v = r.Bool("sim"); v && !*v) problems_.Add(r.PlaceOf("sim"), "sim = false names no link");
        }
        if (auto v = r.String("sim_memory")) link.simMemory = BesideMap(config_.file, *v);
        if (const toml::array *faults = r.Array("sim_faults")) {
            for (const toml::node &f : *faults) {
                if (!f.is_string()) {
                    problems_.Add(f.source(), "sim_faults holds fault rules as strings");
                    continue;
                }
                const std::string rule = *f.value<std::string>();
                // FaultRuleProblem answers with an empty text for a rule it accepts. Only those
                // rules are kept.
                if (const std::string problem = cnethost::FaultRuleProblem(rule); !problem.empty()) {
                    problems_.Add(f.source(), "fault rule: " + problem);
                } else {
                    link.simFaults.push_back(rule);
                }
            }
        }
        if (!sim && (!link.simMemory.empty() || !link.simFaults.empty())) {
            problems_.Add(link.place, "sim_memory and sim_faults apply to a simulator link (sim = true)");
        }
    }

    void ReadLink(const toml::table &t)
    {
        LinkConfig link;
        TableReader r(t, "[[link]]", problems_);
        link.place = r.Place();
        if (auto v = r.String("name")) {
            link.name = *v;
            CheckTopicName(r, "name", *v, TopicNameUse::Link);
            // Reports against each earlier link of the same name. The repeated link is still
            // stored, but FindLink returns the first match, so tags are resolved against that one.
            for (const LinkConfig &other : config_.links) {
                if (other.name == *v) {
                    problems_.Add(r.PlaceOf("name"), "duplicate link name '" + *v + "' (first at line " +
                                                         std::to_string(other.place.line) + ")");
                }
            }
        } else {
            r.Missing("name");
        }
        ReadLinkKind(r, link);
        if (const toml::array *stations = r.Array("stations")) {
            for (const toml::node &s : *stations) {
                const auto n = s.value<int64_t>();
                // is_integer() is tested first: it guarantees that n holds a value, and it refuses
                // a float such as 1.0, which value() may convert. The range is checked before the
                // number is narrowed to uint8_t below.
                if (!s.is_integer() || !cnethost::CheckValue(limits::kStation, *n)) {
                    problems_.Add(s.source(), "a station is a whole number, " + cnethost::RangeText(limits::kStation));
                } else if (std::find(link.stations.begin(), link.stations.end(), *n) != link.stations.end()) {
                    problems_.Add(s.source(), "station " + std::to_string(*n) + " is listed twice");
                } else {
                    link.stations.push_back(static_cast<uint8_t>(*n));
                }
            }
        }
        // An absent key and an empty list differ: leaving stations out means station 1, while
        // stations = [] is refused on the next line.
        if (link.stations.empty() && !r.Has("stations")) link.stations = {1};
        if (link.stations.empty()) problems_.Add(link.place, "link '" + link.name + "' has no station");
        if (auto v = r.Duration("timeout", limits::kResponseTimeout)) link.timeout = *v;
        if (auto v = r.Duration("inter_byte_timeout", limits::kInterByteTimeout)) link.interByteTimeout = *v;
        if (auto v = r.Integer("retries", limits::kReadRetries)) link.retries = static_cast<int>(*v);
        if (auto v = r.Duration("back_off", limits::kLinkBackOff)) link.backOff = *v;
        if (auto v = r.Duration("back_off_max", limits::kLinkBackOff)) link.backOffMax = *v;
        if (auto v = r.Duration("turnaround", limits::kTurnaround)) link.turnaround = *v;
        // Raised without a complaint, so that a back_off longer than the 30 s default of
        // back_off_max works alone. The doubling wait then starts at its ceiling.
        if (link.backOffMax < link.backOff) link.backOffMax = link.backOff;
        if (auto v = r.Duration("late_limit", limits::kLateLimit)) link.lateLimit = *v;
        if (auto v = r.Bool("block_check")) link.blockCheck = *v;
        if (auto v = r.Bool("confirm_reads")) link.confirmReads = *v;
        if (const toml::node *units = r.Node("unit_ids")) ReadModbusUnitIds(*units, link, problems_);
        r.RefuseUnknown();
        // Stored even when problems were found in it. Tags that name it then still resolve, and
        // one faulty link does not bring a further refusal for each of its tags.
        config_.links.push_back(std::move(link));
    }

    // Gives the first link of that name and sets index to its position; with no match it returns
    // null and leaves index alone. The pointer holds only while config_.links does not grow, which
    // is so once tags are being read.
    const LinkConfig *FindLink(const std::string &name, size_t &index) const
    {
        for (size_t i = 0; i < config_.links.size(); ++i) {
            if (config_.links[i].name == name) {
                index = i;
                return &config_.links[i];
            }
        }
        return nullptr;
    }

    // A tag may leave out its link when the map has just one, and its station when the link has
    // just one. With several to choose from, nothing is guessed and the key is reported as
    // missing.
    void ReadTagLink(TableReader &r, TagConfig &tag)
    {
        // Stays null when the link is unknown; the station checks below are then skipped, as there
        // is no station list to check against.
        const LinkConfig *link = nullptr;
        if (auto v = r.String("link")) {
            tag.link = *v;
            link = FindLink(*v, tag.linkIndex);
            if (!link) problems_.Add(r.PlaceOf("link"), "no [[link]] is named '" + *v + "'");
        } else if (config_.links.size() == 1) {
            link = &config_.links[0];
            tag.link = link->name;
            tag.linkIndex = 0;
        } else {
            r.Missing("link (the map has several links)");
        }
        if (auto v = r.Integer("station", limits::kStation)) {
            tag.station = static_cast<uint8_t>(*v);
            if (link && std::find(link->stations.begin(), link->stations.end(), tag.station) == link->stations.end()) {
                problems_.Add(r.PlaceOf("station"), "station " + std::to_string(*v) + " is not among the stations of link '" +
                                                        link->name + "'");
            }
        } else if (link && !r.Has("station")) {
            // Reached only when the key is absent. A station that is present but unreadable must
            // not be reported as missing as well.
            if (link->stations.size() == 1) tag.station = link->stations[0];
            else r.Missing("station (its link has several)");
        }
    }

    // Needs tag.isBit, so the address has to be read first: a bit address fixes the type as bool,
    // and type may then be left out.
    void ReadTagType(TableReader &r, TagConfig &tag)
    {
        const std::optional<std::string> type = r.String("type");
        if (tag.isBit) {
            if (type && *type != "bool") {
                problems_.Add(r.PlaceOf("type"), "a bit address (" + cnethost::FormatAddress(tag.letter, tag.number) +
                                                     ") holds type bool only");
            }
        } else if (type) {
            if (auto t = cnethost::ValueTypeFromName(*type)) tag.format.type = *t;
            else problems_.Add(r.PlaceOf("type"), "type '" + *type + "' is not one of bool " + cnethost::ValueTypeNames());
            if (*type == "bool") problems_.Add(r.PlaceOf("type"), "type bool needs a bit address (H K L M Y C T)");
        }
        if (auto v = r.String("order")) {
            if (*v == "low-first") tag.format.order = cnethost::WordOrder::LowFirst;
            else if (*v == "high-first") tag.format.order = cnethost::WordOrder::HighFirst;
            else problems_.Add(r.PlaceOf("order"), "order must be low-first or high-first");
        }
        if (auto v = r.Bool("byte_swap")) tag.format.byteSwap = *v;
        if (auto v = r.Integer("length", limits::kTextLength)) tag.length = static_cast<int>(*v);
        // A str tag has no natural size, so its length must be given. An explicit length = 0 is
        // not called missing here.
        if (tag.format.type == cnethost::ValueType::Str && !tag.isBit && tag.length == 0 && !r.Has("length")) {
            r.Missing("length (characters of a str tag)");
        }
    }

    void ReadTagNumbers(TableReader &r, TagConfig &tag)
    {
        // Boolean() looks at isBit and bit, so this must run after the address and the bit have
        // been read: D100 may take a scale, D100.3 may not.
        const bool numeric = !tag.Boolean() && !TextTag(tag);
        for (const char *key : {"deadband", "scale", "offset"}) {
            if (!numeric && r.Has(key)) problems_.Add(r.PlaceOf(key), std::string(key) + " applies to numeric tags only");
        }
        if (auto v = r.Number("deadband")) {
            if (*v < 0) problems_.Add(r.PlaceOf("deadband"), "deadband must not be negative");
            tag.deadband = *v;
        }
        if (auto v = r.Number("scale")) {
            if (*v == 0) problems_.Add(r.PlaceOf("scale"), "scale must not be 0");
            tag.scale = *v;
        }
        if (auto v = r.Number("offset")) tag.offset = *v;
    }

    // Fills letter, number and isBit, and leaves word on what ReadTag needs later: addressOk_ when
    // the address parsed, addressBitGiven_ when it had a point, and addressBit_ with the number
    // after it.
    void ReadTagAddress(TableReader &r, TagConfig &tag)
    {
        const std::optional<std::string> address = r.String("address");
        if (!address) {
            if (!r.Has("address")) r.Missing("address");
            return;
        }
        // "D100.3": bit 3 of D100, as `bit = 3` says it.
        std::string word = *address;
        // This field outlives one tag, so the bit of the tag before must be cleared.
        addressBit_.reset();
        // "D100.3" leaves "D100" in word and 3 in addressBit_. "D100.x", "D100.123" and "D100.3.1"
        // leave addressBit_ empty but still set addressBitGiven_, so that the suffix is not
        // forgotten.
        if (const size_t point = word.find('.'); point != std::string::npos) {
            const std::string digits = word.substr(point + 1);
            word.resize(point);
            // Two digits at most keep std::stoll from overflowing. The test is of form only: 99
            // passes here.
            const bool number = !digits.empty() && digits.size() <= 2 &&
                                digits.find_first_not_of("0123456789") == std::string::npos;
            addressBit_ = number ? std::optional<int64_t>(std::stoll(digits)) : std::nullopt;
            addressBitGiven_ = true;
        }
        try {
            const cnethost::Address a = cnethost::ParseAddress(word);
            tag.letter = a.letter;
            tag.number = a.number;
            tag.isBit = cnethost::KindOf(a.letter) != cnethost::AreaKind::Words;
            addressOk_ = true;
        } catch (const cnethost::Error &e) {
            problems_.Add(r.PlaceOf("address"), e.what());
        }
    }

    // Checks the whole run and not just its first word, since a value of several words can start
    // inside an area and end beyond it. So it must follow the reading of type and length.
    void CheckRange(TableReader &r, const TagConfig &tag)
    {
        if (!addressOk_) return;
        // Words() is 0 for a bit address, yet the bit itself takes one unit, hence the 1.
        const int64_t units = tag.isBit ? 1 : tag.Words();
        try {
            cnethost::CheckRun(tag.letter, tag.number, units);
        } catch (const cnethost::Error &e) {
            problems_.Add(r.PlaceOf("address"), "tag '" + tag.name + "' (" + std::to_string(units) +
                                                    (units == 1 ? " unit" : " words") + "): " + e.what());
        }
    }

    void CheckWritable(TableReader &r, const TagConfig &tag)
    {
        const bool textual = TextTag(tag);
        if (!tag.stateClass.empty() && (tag.writable || tag.Boolean() || textual)) {
            // Only Home Assistant's sensors of numbers have a state class.
            problems_.Add(r.PlaceOf("state_class"), "[[tag]] state_class is for read-only number tags");
        }
        // What follows concerns writing single bits, so read-only tags and word tags are done
        // here.
        if (!tag.writable || !tag.isBit) return;
        if (tag.letter == 'H') problems_.Add(r.PlaceOf("writable"), "H bits cannot be written one by one");
    }

    // Later steps lean on earlier ones: the address decides how type is read, type and bit decide
    // whether scale is allowed, and the range needs the length. The checks on combinations of keys
    // therefore come last.
    void ReadTag(const toml::table &t)
    {
        TagConfig tag;
        TableReader r(t, "[[tag]]", problems_);
        tag.place = r.Place();
        // Both flags belong to the tag being read. Left over from the one before, they would let a
        // tag without an address pass as having one.
        addressOk_ = false;
        addressBitGiven_ = false;
        if (auto v = r.String("name")) {
            tag.name = *v;
            CheckTopicName(r, "name", *v, TopicNameUse::Tag);
            // emplace leaves an existing entry untouched, so a third tag of the same name is also
            // told the line of the first.
            if (auto [it, fresh] = tagLines_.emplace(*v, tag.place.line); !fresh) {
                problems_.Add(r.PlaceOf("name"),
                              "duplicate tag name '" + *v + "' (first at line " + std::to_string(it->second) + ")");
            }
        } else {
            r.Missing("name");
        }
        ReadTagLink(r, tag);
        // The link's setting is only the default, so it is copied before confirm_reads of the tag
        // is read further down and may replace it. The bounds test covers a map without links,
        // where linkIndex is still 0.
        if (tag.linkIndex < config_.links.size()) tag.confirmReads = config_.links[tag.linkIndex].confirmReads;
        ReadTagAddress(r, tag);
        ReadTagType(r, tag);
        if (const toml::node *v = r.Node("values")) ReadTagValues(*v, tag, problems_);
        if (const toml::node *v = r.Node("bit")) {
            // Refused even when both name the same bit, so that the map says it in one place.
            if (addressBitGiven_) problems_.Add(r.PlaceOf("bit"), "[[tag]] bit is given in the address already");
            else ReadTagBit(*v, tag, problems_);
        } else if (addressBitGiven_ && addressOk_) {
            // Skipped when the address did not parse: that is already reported, and there is no
            // word to take a bit from.
            SetTagBit(addressBit_, r.PlaceOf("address"), tag, problems_);
        }
        ReadTagNumbers(r, tag);
        ReadModbusTagKeys(r.Node("modbus"), r.Node("modbus_word_order"), tag, problems_);
        if (auto v = r.Duration("interval", limits::kScanInterval)) tag.interval = *v;
        if (auto v = r.String("unit")) tag.unit = *v;
        ReadDiscoveryKeys(r, tag);
        if (auto v = r.Bool("writable")) tag.writable = *v;
        if (auto v = r.Bool("confirm_reads")) tag.confirmReads = *v;
        CheckRange(r, tag);
        CheckWritable(r, tag);
        // The lambda gives the place of a key that is present and nothing for one that is absent,
        // so the check can point at keys without having the reader itself.
        CheckValuesAndBit(
            tag, [&r](std::string_view key) { return r.Has(key) ? std::optional(r.PlaceOf(key)) : std::nullopt; },
            problems_);
        r.RefuseUnknown();
        config_.tags.push_back(std::move(tag));
    }

    // The returned function holds a pointer to this Loader, so it must not be used after the
    // Loader is gone.
    ModbusReport Report()
    {
        return [this](const SourcePlace &place, const std::string &what) { problems_.Add(place, what); };
    }

    // [modbus] and the layout of its registers (gateway/modbus_layout.h).
    void ReadModbus()
    {
        if (const toml::node *node = root_.get("modbus")) {
            config_.modbus = ReadModbusTable(*node, config_, problems_);
            const ModbusReport report = Report();
            // Called for the problems it reports, and its result is dropped. It waits for a map
            // without problems so far, as a layout over half-read tags would add refusals that
            // only follow from the earlier ones.
            if (config_.modbus && !problems_.Any()) ModbusLayout(config_, &report);
            return;
        }
        // Without a [modbus] table no server would offer these registers, so a tag that asks for a
        // place is refused at the spot where it asks.
        for (const TagConfig &tag : config_.tags) {
            if (tag.modbus.place) problems_.Add(tag.modbus.where, "modbus places need a [modbus] table");
        }
    }

    // A reference, not a copy: the parsed table must outlive the Loader, as the local root in
    // ParseConfig does.
    const toml::table &root_;
    Problems problems_;
    GatewayConfig config_;
    // Tag name to the line of its first use, which finds duplicates without going through all the
    // tags again.
    std::map<std::string, int> tagLines_;
    bool addressOk_ = false;
    bool addressBitGiven_ = false;          // the address ends in .N
    std::optional<int64_t> addressBit_;     // N, when it is a number
};

}  // namespace

// Base classes are initialised before members, so Join still sees the full list before it is moved
// into problems_. what() then gives the joined text, while the separate problems are kept as well.
ConfigError::ConfigError(std::vector<std::string> problems)
    : std::runtime_error(Join(problems)), problems_(std::move(problems))
{
}

// A str takes as many words as its length needs, so its answer is right only once length is read;
// the other types have a fixed size.
int32_t TagConfig::Words() const
{
    if (isBit) return 0;
    if (format.type == cnethost::ValueType::Str) return static_cast<int32_t>(cnethost::WordsForCount(format.type, length));
    return cnethost::WordsPerValue(format.type);
}

std::string TagConfig::AddressText() const
{
    const std::string address = cnethost::FormatAddress(letter, number);
    // Tests whether bit is set, not its value, so bit 0 still gives "D100.0".
    return bit ? address + "." + std::to_string(*bit) : address;
}

// A syntax error ends the parse at once and is thrown as a single problem in the form
// file:line:column: description. Mistakes in the content are collected by the Loader and thrown
// together.
GatewayConfig ParseConfig(std::string_view text, const std::string &file)
{
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error &e) {
        const auto &at = e.source().begin;
        throw ConfigError({file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                           std::string(e.description())});
    }
    return Loader(root, file).Load();
}

// Each failure to get at the file becomes a ConfigError, so callers handle an unreadable map and a
// wrong one in the same way.
GatewayConfig LoadConfig(const std::string &file)
{
    std::error_code error;
    // The overload with an error code does not throw. A missing file may show up as an error or
    // just as a status, and the test below covers both.
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) {
        throw ConfigError({file + ": cannot be read: " + (error ? error.message() : std::string("no such file"))});
    }
    // Asked before opening, because on some systems a folder opens as a stream and fails only when
    // read, which would look like an empty map.
    if (std::filesystem::is_directory(status)) throw ConfigError({file + ": cannot be read: it is a folder"});
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ConfigError({file + ": cannot be read: " + std::generic_category().message(errno)});
    std::ostringstream text;
    // An empty file leaves an empty text, which is valid TOML. It is refused later, for having
    // neither [[link]] nor [[tag]].
    text << in.rdbuf();
    return ParseConfig(text.str(), file);
}

}  // namespace cnetgw
