// A Sparkplug command, as gateway_command hands it on, to a sink that has
// taken a reloaded map in its session: u16 is read elsewhere, i32 is gone,
// late is new. Nothing escapes; nothing goes through the write path of
// the map before; a write goes only to a metric the command names in the
// new map: by name, by the alias a kept tag had, or by an alias the map
// before never gave (a new or changed tag). An alias the map before gave
// to u16 or i32 (or to a metric that is no tag) writes nothing.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/map_change.h"
#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_node.h"
#include "gateway/sparkplug_sink.h"
#include "gateway_fuzz_map.h"

namespace {

using namespace gateway_fuzz;

std::string Replaced(std::string text, const std::string &what, const std::string &with)
{
    const size_t at = text.find(what);
    if (at == std::string::npos) Fail("the reloaded map's edit does not apply", what);
    return text.replace(at, what.size(), with);
}

const cnetgw::GatewayConfig &Reloaded()
{
    static const cnetgw::GatewayConfig config = cnetgw::ParseConfig(
        Replaced(Replaced(kMap, "name = \"u16\"\nlink = \"l\"\naddress = \"D0\"", "name = \"u16\"\nlink = \"l\"\naddress = \"D50\""),
                 "[[tag]]\nname = \"i32\"\nlink = \"l\"\naddress = \"D2\"\ntype = \"i32\"\nwritable = true\n", "") +
            "[[tag]]\nname = \"late\"\nlink = \"l\"\naddress = \"D60\"\nwritable = true\n",
        "fuzz.toml");
    return config;
}

std::vector<cnetgw::WriteJob> &Jobs()
{
    static std::vector<cnetgw::WriteJob> jobs;
    return jobs;
}

cnetgw::SparkplugSink &Sink()
{
    static cnetgw::WritePath before(Config(), [](size_t, cnetgw::WriteJob) {
        Fail("a write through the map before the reload", "");
    });
    static cnetgw::WritePath after(Reloaded(), [](size_t, cnetgw::WriteJob job) { Jobs().push_back(std::move(job)); });
    static cnetgw::SparkplugSink sink(Config(), before);
    static const bool reloaded = sink.TakeMap(Reloaded(), after, cnetgw::CompareMaps(Config(), Reloaded()));
    if (!reloaded) Fail("the reload was refused", "");
    return sink;
}

// The aliases of the map before: each tag's, and the highest of all.
struct Before {
    std::vector<uint64_t> tags;
    uint64_t highest = 0;
};

const Before &AliasesBefore()
{
    static const Before before = [] {
        Before b;
        cnetgw::SparkplugNode node(Config(), false);
        for (size_t t = 0; t < Config().tags.size(); ++t) b.tags.push_back(node.TagAlias(t));
        for (const auto &m : node.Births(0, 0)) {
            for (const auto &x : m.payload.metrics()) b.highest = std::max<uint64_t>(b.highest, x.alias());
        }
        for (uint64_t a : b.tags) b.highest = std::max(b.highest, a);
        return b;
    }();
    return before;
}

// Whether `m` may name tag `tag` of the reloaded map.
bool MayName(const cnetgw::spb::Payload::Metric &m, size_t tag, const cnetgw::MapChange &change)
{
    const std::string &name = Reloaded().tags[tag].name;
    if (m.has_name()) return m.name() == name;
    const Before &before = AliasesBefore();
    if (!change.KeepsTag(name)) return m.alias() > before.highest;
    for (size_t t = 0; t < Config().tags.size(); ++t) {
        if (Config().tags[t].name == name) return m.alias() == before.tags[t];
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    static const char *const topics[] = {"spBv1.0/cnet/NCMD/fuzz", "spBv1.0/cnet/DCMD/fuzz/l-1",
                                         "spBv1.0/cnet/DCMD/fuzz/nosuch", "spBv1.0/STATE/host"};
    static const cnetgw::MapChange change = cnetgw::CompareMaps(Config(), Reloaded());
    const std::string topic = topics[(data[0] & 0x7F) % 4];
    const bool retained = (data[0] & 0x80) != 0;
    const std::string payload(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string input = topic + (retained ? " (retained) " : " ") + cnetgw::Quoted(payload, 100);
    Jobs().clear();
    Sink().Receive(topic, payload, retained);
    std::vector<cnetgw::WriteJob> jobs = std::move(Jobs());
    Jobs().clear();
    if (jobs.empty()) return 0;
    if (retained || topic != topics[1]) Fail("a write from a command that asks none", input);
    cnetgw::spb::Payload command;
    if (!command.ParseFromString(payload)) Fail("a write from a payload that does not parse", input);
    // Each write matches the next metric that may name its tag, with its value.
    int next = 0;
    for (cnetgw::WriteJob &job : jobs) {
        bool matched = false;
        for (; next < command.metrics_size() && !matched; ++next) {
            const auto &m = command.metrics(next);
            if (job.tag >= Reloaded().tags.size() || !MayName(m, job.tag, change)) continue;
            const auto value = cnetgw::MetricValue(m, cnetgw::SparkplugType(Reloaded().tags[job.tag]));
            matched = value && !WriteProblem(job, job.tag, *value, Reloaded());
        }
        if (!matched) Fail("a write no metric of the reloaded map asked for", input);
        job.done({{"result", "ok"}});
    }
    return 0;
}
