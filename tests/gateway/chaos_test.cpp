// The chaos test: maps made from seeds (chaos_map.h), each run for a short
// while by a cnet-gateway process against simulators and a real mosquitto,
// with writes good and bad arriving on /set (DCMD for Sparkplug), retained
// writes, TCP links dropped at random moments, and the map reloaded (SIGHUP
// with the same map, a comment added) while all that goes on. A map fails when the
// gateway ends other than by its SIGTERM with status 0, when a sanitizer or
// an uncaught exception speaks on its standard error, when a publication
// does not parse, or when a good value is published that the PLC does not
// hold.
//
// What the PLC holds: what its memory file set, changed only by writes, and
// only by those that can have landed: a write reported ok or unknown (or
// never answered), or one without an id whose result cannot be told apart.
// A write the test made invalid (a NUL, a byte that is not UTF-8, an empty
// payload, a retained message) must never land.
//
// CNET_CHAOS_SEEDS=N runs N maps (default 200) across the shards;
// CNET_CHAOS_SEED=S runs the one map of seed S; CNET_CHAOS_FIRST=F starts
// the seeds at F (default 1).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "chaos_map.h"
#include "chaos_proxy.h"
#include "gateway/config_loader.h"
#include "gateway/sparkplug_metrics.h"
#include "gateway/tag_value.h"
#include "mqtt_fixtures.h"
#include "support/sim_process.h"

namespace {

using namespace mqtt_testing;
using cnetgw::Json;
using chaos::ChaosMap;
using chaos::ChaosTag;

constexpr int kShards = 20;
constexpr auto kRunTime = 1200ms;
constexpr auto kSettleTime = 300ms;

uint64_t EnvNumber(const char *name, uint64_t fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The seeds of one shard.
std::vector<uint64_t> SeedsOf(int shard)
{
    if (const uint64_t one = EnvNumber("CNET_CHAOS_SEED", 0)) {
        return shard == 0 ? std::vector<uint64_t>{one} : std::vector<uint64_t>{};
    }
    const uint64_t total = EnvNumber("CNET_CHAOS_SEEDS", 200), first = EnvNumber("CNET_CHAOS_FIRST", 1);
    std::vector<uint64_t> seeds;
    for (uint64_t i = static_cast<uint64_t>(shard); i < total; i += kShards) seeds.push_back(first + i);
    return seeds;
}

bool SanitizerSpoke(const std::string &err)
{
    for (const char *mark : {"Sanitizer", "runtime error:", "terminate called", "Assertion", "double free",
                             "stack smashing"}) {
        if (err.find(mark) != std::string::npos) return true;
    }
    return false;
}

std::string Tail(const std::string &text, size_t most = 3000)
{
    return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

// A write the test sent, and whether it may change the PLC.
struct SentWrite {
    size_t tag = 0;
    std::string id;          // empty: none
    bool valid = false;      // a value the tag takes, sent whole
    bool retained = false;
    Json landsAs;            // what the tag then publishes
    std::optional<Json> result;
};

class ChaosRun {
public:
    ChaosRun(uint64_t seed) : map_(chaos::MakeMap(seed)), dice_(seed ^ 0x9E3779B97F4A7C15ull) {}

    void Run()
    {
        // The free port a broker is given can be taken by another program
        // before the broker binds it: then another one, on another port.
        std::unique_ptr<Broker> broker;
        for (int attempt = 0; attempt < 3 && !(broker && Accepts(broker->Port())); ++attempt) {
            broker = std::make_unique<Broker>(dir_, "broker" + std::to_string(attempt));
        }
        StartLinks();
        text_ = map_.Toml(broker->Port(), endpoints_, memoryFiles_);
        const std::string file = dir_.File(map_.name + ".toml", text_);
        try {
            config_ = cnetgw::ParseConfig(text_, file);
        } catch (const cnetgw::ConfigError &e) {
            FAIL() << "the generator made a map the gateway refuses: " << e.what() << "\n" << Described();
        }
        base_ = "cnet/" + map_.name + "/";
        Client client(broker->Port(), "#");
        ASSERT_TRUE(client.Connected());
        GatewayProcess gateway(dir_, map_.name, text_);
        client.Wait([&] { return false; }, 200ms);
        const auto end = std::chrono::steady_clock::now() + kRunTime;
        while (std::chrono::steady_clock::now() < end) {
            Act(client, gateway);
            client.Pump(std::chrono::milliseconds(dice_() % 30 + 5));
            gateway.Process().ReadFor(1ms);
        }
        client.Wait([&] { return false; }, kSettleTime);
        const int status = gateway.Stop();
        client.Wait([&] { return false; }, 100ms);
        const std::string &err = gateway.Process().Stderr();
        EXPECT_EQ(status, 0) << Context() << Tail(err) << "\n" << Described();
        EXPECT_FALSE(SanitizerSpoke(err)) << Context() << Tail(err);
        EXPECT_EQ(Occurrences(err, "reloading " + file), reloads_) << Context() << Tail(err);
        EXPECT_EQ(Occurrences(err, "the new map is refused"), 0u) << Context() << Tail(err);
        Judge(client.Messages());
    }

private:
    // The map and the memory files it names.
    std::string Described() const
    {
        std::string text = text_;
        for (size_t i = 0; i < map_.links.size(); ++i) text += "# " + memoryFiles_[i] + ":\n" + map_.links[i].memory;
        return text;
    }

    std::string Context() const { return "seed " + std::to_string(map_.seed) + " (CNET_CHAOS_SEED=" + std::to_string(map_.seed) + "):\n"; }

    void StartLinks()
    {
        for (size_t i = 0; i < map_.links.size(); ++i) {
            const chaos::ChaosLink &link = map_.links[i];
            memoryFiles_.push_back(dir_.File(link.name + ".mem", link.memory));
            if (!link.tcp) {
                endpoints_.emplace_back();
                proxies_.emplace_back();
                continue;
            }
            std::string stations;
            for (int s : link.stations) stations += (stations.empty() ? "" : ",") + std::to_string(s);
            std::vector<std::string> args{"--station", stations, "--memory", memoryFiles_.back()};
            for (const std::string &rule : link.faults) args.insert(args.end(), {"--fault", rule});
            sims_.push_back(std::make_unique<testing_support::SimProcess>(testing_support::SimTransport::Tcp, args));
            const std::string &address = sims_.back()->Address();
            const int port = std::stoi(address.substr(address.rfind(':') + 1));
            proxies_.push_back(std::make_unique<chaos::DroppingProxy>(port));
            endpoints_.push_back(proxies_.back()->Endpoint());
        }
    }

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(dice_) < p; }
    size_t Below(size_t n) { return static_cast<size_t>(dice_() % n); }

    static size_t Occurrences(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }

    // The same map again, a comment added: every link and tag is kept, and
    // the writes and readings around it must be as true as without it.
    // Two SIGHUPs pending at once are one: the next waits until the gateway
    // has taken the one before.
    void Reload(GatewayProcess &gateway)
    {
        if (Occurrences(gateway.Process().Stderr(), "reloading ") < reloads_) return;
        ++reloads_;
        text_ += "# reloaded " + std::to_string(reloads_) + "\n";
        dir_.File(map_.name + ".toml", text_);
        gateway.Process().Signal(SIGHUP);
    }

    void Act(Client &client, GatewayProcess &gateway)
    {
        const double roll = std::uniform_real_distribution<double>(0, 1)(dice_);
        if (roll > 0.98 && reloads_ < 3) return Reload(gateway);
        if (roll < 0.5) return Write(client, Below(map_.tags.size()));
        if (roll < 0.6) {
            for (auto &proxy : proxies_) {
                if (proxy && Chance(0.5)) proxy->Drop();
            }
            return;
        }
        if (roll < 0.65) return Stray(client);
    }

    // Topics and payloads no tag asked for.
    void Stray(Client &client)
    {
        const std::vector<std::string> topics{base_ + "nosuchtag/set", base_ + "set",
                                              "spBv1.0/g" + std::to_string(map_.seed) + "/NCMD/" + map_.name,
                                              "spBv1.0/g" + std::to_string(map_.seed) + "/DCMD/" + map_.name + "/x-1"};
        client.Publish(topics[Below(topics.size())], Garbage());
    }

    std::string Garbage()
    {
        const std::vector<std::string> payloads{"", "\xFF", std::string("6\0xyz", 5), "{\"value\":", "[1,2]",
                                                "{\"value\":1,\"id\":\"" + std::string(300, 'x') + "\"}",
                                                std::string(5000, '9'), "null", "true", "\"\xC3\x28\""};
        return payloads[Below(payloads.size())];
    }

    // A value the tag takes: the reading of random words (random text for a
    // str), or a bit.
    Json GoodValue(const ChaosTag &tag, const cnetgw::TagConfig &config)
    {
        if (tag.isBit) {
            const std::vector<Json> bits{true, false, 1, 0, "true", "0"};
            return bits[Below(bits.size())];
        }
        if (tag.isText) {
            std::string text;
            const size_t length = Below(static_cast<size_t>(config.length) + 2);  // one too long at times
            for (size_t i = 0; i < length; ++i) text += static_cast<char>(' ' + Below(95));
            return text;
        }
        std::vector<uint16_t> words(static_cast<size_t>(config.Words()));
        for (uint16_t &w : words) w = static_cast<uint16_t>(Chance(0.5) ? dice_() % 10 : dice_());
        const cnetgw::Reading reading = cnetgw::DecodeTagWords(config, words);
        return reading.problem ? Json(12) : reading.value;
    }

    // What the tag publishes once `value` is written, or nothing when the
    // tag refuses it.
    std::optional<Json> LandsAs(const cnetgw::TagConfig &config, const Json &value)
    {
        try {
            if (config.isBit) return Json(cnetgw::EncodeTagBit(value));
            const cnetgw::Reading r = cnetgw::DecodeTagWords(config, cnetgw::EncodeTagWords(config, value));
            if (r.problem) return std::nullopt;
            return r.value;
        } catch (const cnetgw::ValueRefused &) {
            return std::nullopt;
        }
    }

    void Write(Client &client, size_t index)
    {
        const ChaosTag &tag = map_.tags[index];
        const cnetgw::TagConfig &config = config_.tags[index];
        Json value = GoodValue(tag, config);
        SentWrite sent;
        sent.tag = index;
        const std::optional<Json> lands = LandsAs(config, value);
        sent.valid = lands.has_value() && config.writable;
        if (lands) sent.landsAs = *lands;
        if (map_.sparkplug && Chance(0.7)) return Command(client, sent, value);
        std::string payload;
        const int form = static_cast<int>(Below(10));
        if (form < 4) {
            sent.id = "w" + std::to_string(writes_.size());
            payload = Json{{"value", value}, {"id", sent.id}}.dump();
        } else if (form < 6 || value.is_string()) {
            payload = value.dump();  // a JSON scalar; text always goes as JSON
        } else {
            payload = value.dump();  // a number or bool as a person types it
        }
        if (Chance(0.15)) {
            // Spoilt: a NUL and more, a byte that is not UTF-8, or nothing.
            const std::vector<std::string> spoilt{payload + std::string("\0xyz", 4), "\xFE" + payload, payload + "\xC0",
                                                  ""};
            payload = spoilt[Below(spoilt.size())];
            sent.valid = false;
        }
        sent.retained = Chance(0.05);
        if (sent.retained) sent.valid = false;
        client.Publish(base_ + tag.name + "/set", payload, sent.retained);
        writes_.push_back(sent);
    }

    void Command(Client &client, SentWrite &sent, const Json &value)
    {
        const cnetgw::TagConfig &config = config_.tags[sent.tag];
        cnetgw::spb::Payload payload;
        payload.set_timestamp(static_cast<uint64_t>(1700000000000 + writes_.size()));
        auto *metric = payload.add_metrics();
        metric->set_name(config.name);
        const cnetgw::spb::DataType type = cnetgw::SparkplugType(config);
        metric->set_datatype(type);
        try {
            cnetgw::SetMetricValue(*metric, type, value);
        } catch (const std::exception &) {
            return;
        }
        if (const auto carried = cnetgw::MetricValue(*metric, type)) {
            const auto lands = LandsAs(config, *carried);
            sent.valid = lands.has_value() && config.writable;
            if (lands) sent.landsAs = *lands;
        } else {
            sent.valid = false;
        }
        const std::string device = map_.links[map_.tags[sent.tag].link].name + "-" + std::to_string(config.station);
        client.Publish("spBv1.0/g" + std::to_string(map_.seed) + "/DCMD/" + map_.name + "/" + device,
                       payload.SerializeAsString());
        writes_.push_back(sent);
    }

    // Every value each tag may show: its reading of the memory file, and
    // of every write that can have landed.
    std::vector<std::vector<Json>> Allowed() const
    {
        std::vector<std::vector<Json>> allowed(map_.tags.size());
        for (size_t i = 0; i < map_.tags.size(); ++i) {
            const ChaosTag &tag = map_.tags[i];
            if (tag.isBit) {
                allowed[i].push_back(tag.bit);
                continue;
            }
            const cnetgw::Reading r = cnetgw::DecodeTagWords(config_.tags[i], tag.words);
            if (!r.problem) allowed[i].push_back(r.value);
        }
        for (const SentWrite &w : writes_) {
            if (!w.valid) continue;
            const bool refused = w.result && (*w.result)["result"] == "error";
            if (w.id.empty() || !refused) allowed[w.tag].push_back(w.landsAs);
        }
        return allowed;
    }

    void CollectResults(const std::vector<Message> &messages)
    {
        std::map<std::string, SentWrite *> byId;
        for (SentWrite &w : writes_) {
            if (!w.id.empty()) byId[w.id] = &w;
        }
        for (const Message &m : messages) {
            if (!m.topic.ends_with("/set/result")) continue;
            const Json result = Json::parse(m.payload, nullptr, false);
            if (!result.is_object() || !result.contains("id") || !result["id"].is_string()) continue;
            const auto it = byId.find(result["id"].get<std::string>());
            if (it != byId.end() && !result.contains("duplicate")) it->second->result = result;
        }
    }

    void Judge(const std::vector<Message> &messages)
    {
        CollectResults(messages);
        for (const SentWrite &w : writes_) {
            if (!w.valid && w.result && (*w.result)["result"] == "ok") {
                ADD_FAILURE() << Context() << "a write that was not a value for " << map_.tags[w.tag].name
                              << " was reported done: " << w.result->dump() << "\n" << Described();
            }
        }
        const auto allowed = Allowed();
        std::map<std::string, size_t> tagOf;
        for (size_t i = 0; i < map_.tags.size(); ++i) tagOf[base_ + map_.tags[i].name] = i;
        const std::string sparkplug = "spBv1.0/g" + std::to_string(map_.seed) + "/";
        for (const Message &m : messages) {
            if (m.topic.starts_with(sparkplug)) {
                cnetgw::spb::Payload payload;
                const bool ours = m.topic.find("/DCMD/") != std::string::npos || m.topic.find("/NCMD/") != std::string::npos;
                if (!ours && !m.payload.empty() && !payload.ParseFromString(m.payload)) {
                    ADD_FAILURE() << Context() << "not a Sparkplug payload on " << m.topic;
                }
                if (m.topic.find("/DBIRTH/") != std::string::npos || m.topic.find("/DDATA/") != std::string::npos) {
                    JudgeMetrics(payload, allowed);
                }
                continue;
            }
            if (!m.topic.starts_with(base_) && !m.topic.starts_with("ha" + std::to_string(map_.seed) + "/")) continue;
            // Cleared retained writes, ours, and the plain-text status.
            if (m.payload.empty() || m.topic.ends_with("/set") || m.topic == base_ + "$status") continue;
            const Json payload = Json::parse(m.payload, nullptr, false);
            if (payload.is_discarded()) {
                ADD_FAILURE() << Context() << "not JSON on " << m.topic << ": " << Tail(m.payload, 200);
                continue;
            }
            const auto tag = tagOf.find(m.topic);
            if (tag == tagOf.end() || !map_.tags[tag->second].judged) continue;
            if (!payload.is_object() || payload.value("quality", "") != "good") continue;
            const Json &value = payload["value"];
            const auto &may = allowed[tag->second];
            if (std::find(may.begin(), may.end(), value) == may.end()) {
                std::string shown;
                for (const Json &v : may) shown += v.dump() + " ";
                ADD_FAILURE() << Context() << map_.tags[tag->second].name << " published " << value.dump()
                              << ", which the PLC never held; it may show: " << shown << "\n" << Described();
            }
        }
    }

    // A metric's value as the write path reads it, for a published value.
    static std::optional<Json> AsMetric(const cnetgw::TagConfig &config, const Json &value)
    {
        cnetgw::spb::Payload::Metric metric;
        const cnetgw::spb::DataType type = cnetgw::SparkplugType(config);
        cnetgw::SetMetricValue(metric, type, value);
        return cnetgw::MetricValue(metric, type);
    }

    void JudgeMetrics(const cnetgw::spb::Payload &payload, const std::vector<std::vector<Json>> &allowed)
    {
        for (const auto &metric : payload.metrics()) {
            size_t tag = map_.tags.size();
            if (metric.has_alias() && metric.alias() >= 1 && metric.alias() <= map_.tags.size()) tag = metric.alias() - 1;
            if (tag == map_.tags.size() || !map_.tags[tag].judged || (metric.has_is_null() && metric.is_null())) continue;
            const cnetgw::TagConfig &config = config_.tags[tag];
            const std::optional<Json> value = cnetgw::MetricValue(metric, cnetgw::SparkplugType(config));
            const auto &may = allowed[tag];
            if (std::any_of(may.begin(), may.end(), [&](const Json &v) { return AsMetric(config, v) == value; })) continue;
            std::string shown;
            for (const Json &v : may) shown += v.dump() + " ";
            ADD_FAILURE() << Context() << config.name << " published the metric " << (value ? value->dump() : "?")
                          << ", which the PLC never held; it may show: " << shown << "\n" << Described();
        }
    }

    ChaosMap map_;
    std::mt19937_64 dice_;
    TempDir dir_;
    std::vector<std::string> memoryFiles_, endpoints_;
    std::vector<std::unique_ptr<testing_support::SimProcess>> sims_;
    std::vector<std::unique_ptr<chaos::DroppingProxy>> proxies_;
    std::string text_, base_;
    cnetgw::GatewayConfig config_;
    std::vector<SentWrite> writes_;
    size_t reloads_ = 0;
};

class Chaos : public testing::TestWithParam<int> {};

// Two maps at a time: a map spends most of its time waiting on its gateway.
TEST_P(Chaos, MapsFromSeedsSurviveAndPublishOnlyWhatThePlcHolds)
{
    constexpr size_t kLanes = 2;
    mosquitto_lib_init();  // once, before the lanes' clients
    const std::vector<uint64_t> seeds = SeedsOf(GetParam());
    std::vector<std::thread> lanes;
    for (size_t lane = 0; lane < kLanes; ++lane) {
        lanes.emplace_back([&seeds, lane] {
            for (size_t i = lane; i < seeds.size() && !HasFailure(); i += kLanes) {
                ChaosRun run(seeds[i]);
                run.Run();
            }
        });
    }
    for (std::thread &lane : lanes) lane.join();
}

INSTANTIATE_TEST_SUITE_P(Shards, Chaos, testing::Range(0, kShards));

}  // namespace
