// A /set payload (after the first byte, which picks the tag) through the
// gateway's real write path, twice, as an MQTT redelivery would bring it.
// Every request gets exactly one result, which serialises; a write goes to
// the tag named, only when writable, with the words of the value asked.

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/tag_types.h"
#include "gateway_fuzz_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace gateway_fuzz;
    if (size == 0) return 0;
    const cnetgw::GatewayConfig &config = Config();
    const size_t pick = data[0] % (config.tags.size() + 1);
    const std::string name = pick < config.tags.size() ? config.tags[pick].name : "no/such";
    const std::string payload(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string input = name + " <- " + payload;

    std::vector<cnetgw::WriteJob> jobs;
    cnetgw::WritePath path(config, [&](size_t, cnetgw::WriteJob job) { jobs.push_back(std::move(job)); });
    int results = 0;
    for (int copy = 0; copy < 2; ++copy) {
        const size_t before = jobs.size();
        path.Submit(
            name, payload,
            [&](const cnetgw::Json &result) {
                ++results;
                CheckResult(result, input);
            },
            {.surface = "fuzz"});
        if (jobs.size() == before) continue;
        if (jobs.size() != before + 1) Fail("one request, more than one write", input);
        if (pick >= config.tags.size()) Fail("a write to no tag", input);
        // A tag of text takes a plain payload as its text, as the path does.
        const cnetgw::TagConfig &tag = config.tags[pick];
        cnetgw::WriteRequest request;
        try {
            request = cnetgw::ParseWriteRequest(payload, cnetgw::TextTag(tag));
        } catch (const cnetgw::ValueRefused &) {
            Fail("a write made of a request the path refuses", input);
        }
        CheckWritten(jobs.back(), pick, request.value, input);
        jobs.back().done({{"result", "ok"}});  // as the link worker answers
    }
    if (results != 2) Fail("a request without exactly one result", input);
    return 0;
}
