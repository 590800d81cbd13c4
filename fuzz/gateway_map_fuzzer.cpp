// The gateway's map loader on arbitrary text: it refuses with ConfigError
// only (every problem UTF-8 text naming the place), and a map it takes has
// a frame plan, names that serialise, enumerations of distinct names for
// numbers of their type, and no writable bit of a word.

#include <cstdint>
#include <set>
#include <string>

#include "gateway/config_loader.h"
#include "gateway/frame_plan.h"
#include "gateway/json_text.h"
#include "host/setting_limits.h"
#include "gateway_fuzz_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace gateway_fuzz;
    const std::string text(reinterpret_cast<const char *>(data), size);
    cnetgw::GatewayConfig config;
    try {
        config = cnetgw::ParseConfig(text, "/nonexistent/map.toml");
    } catch (const cnetgw::ConfigError &e) {
        if (e.Problems().empty()) Fail("a refusal without a problem", text);
        for (const std::string &p : e.Problems()) {
            if (!cnetgw::IsUtf8Text(p)) Fail("a problem that is not UTF-8: " + cnetgw::Quoted(p, 200), text);
            if (p.rfind("/nonexistent/map.toml", 0) != 0) Fail("a problem that names no place: " + p, text);
        }
        return 0;
    } catch (const std::exception &e) {
        Fail(std::string("refused other than by ConfigError: ") + e.what(), text);
    }
    try {
        cnetgw::PlanFrames(config);
    } catch (const std::exception &e) {
        Fail(std::string("a map taken that cannot be planned: ") + e.what(), text);
    }
    for (const cnetgw::TagConfig &tag : config.tags) {
        if (!cnetgw::IsUtf8Text(tag.name) || !cnetgw::IsUtf8Text(tag.unit)) Fail("a tag name that is not text", text);
        if (tag.interval.count() < cnethost::limits::kScanInterval.least) Fail("an interval below the floor", text);
        if (tag.linkIndex >= config.links.size()) Fail("a tag on no link", text);
        // A bit of a word is never written: the PLC has no write of one bit of a word.
        if (tag.bit && (tag.writable || tag.isBit || tag.Enumerated())) Fail("a bit of a word taken writable", text);
        std::set<std::string> names;
        for (const auto &[number, name] : tag.values) {
            const auto limits = cnethost::IntegerLimitsOf(tag.format.type);
            if (tag.isBit || number < limits.low || number > limits.high) Fail("a number no value of its tag", text);
            if (name.empty() || !cnetgw::IsUtf8Text(name) || !names.insert(name).second) Fail("a name taken twice or empty", text);
        }
    }
    return 0;
}
