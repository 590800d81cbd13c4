// A Sparkplug command through the sink's real handler, as the network
// thread hands it on: the first byte picks the topic (NCMD, DCMD of the
// node's device or of none, the primary host's STATE) and, with 0x80, the
// retain flag; the rest is the payload. Nothing escapes; a write goes out
// only for a DCMD, not retained, to a metric of its device, with the words
// of the value that metric carries.

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_sink.h"
#include "gateway_fuzz_map.h"

namespace {

using namespace gateway_fuzz;

std::vector<cnetgw::WriteJob> &Jobs()
{
    static std::vector<cnetgw::WriteJob> jobs;
    return jobs;
}

cnetgw::SparkplugSink &Sink()
{
    static cnetgw::WritePath path(Config(), [](size_t, cnetgw::WriteJob job) { Jobs().push_back(std::move(job)); });
    static cnetgw::SparkplugSink sink(Config(), path);
    return sink;
}

// The tag a metric names on device l-1 (every tag of the map is on it).
std::optional<size_t> TagOf(const cnetgw::spb::Payload::Metric &m)
{
    const auto &tags = Config().tags;
    for (size_t t = 0; t < tags.size(); ++t) {
        if (m.has_name() ? m.name() == tags[t].name : m.alias() == t + 1) return t;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    static const char *const topics[] = {"spBv1.0/cnet/NCMD/fuzz", "spBv1.0/cnet/DCMD/fuzz/l-1",
                                         "spBv1.0/cnet/DCMD/fuzz/nosuch", "spBv1.0/STATE/host"};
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
    // Each write matches the next metric that names its tag with its value.
    int next = 0;
    for (cnetgw::WriteJob &job : jobs) {
        bool matched = false;
        for (; next < command.metrics_size() && !matched; ++next) {
            const auto &m = command.metrics(next);
            const auto tag = TagOf(m);
            if (!tag || *tag != job.tag) continue;
            const auto value = cnetgw::MetricValue(m, cnetgw::SparkplugType(Config().tags[*tag]));
            matched = value && !WriteProblem(job, *tag, *value);
        }
        if (!matched) Fail("a write no metric asked for", input);
        job.done({{"result", "ok"}});
    }
    return 0;
}
