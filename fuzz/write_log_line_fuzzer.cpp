// The write log's line for arbitrary request text: TAG \0 PAYLOAD \0 USER,
// the payload read as JSON when it is JSON (as the write path reads it).
// Oracle: nothing escapes; the line is one line of JSON whose quoted
// members are short, and it records the tag and the origin given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/write_log.h"

namespace {

std::string Next(std::string_view &rest)
{
    const auto end = rest.find('\0');
    std::string part(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    cnetgw::WriteRecord record;
    record.tag = Next(rest);
    const std::string payload = Next(rest);
    record.origin = {.surface = "mqtt", .user = Next(rest), .address = "192.0.2.1"};
    cnetgw::Json asked = cnetgw::Json::parse(payload, nullptr, false);
    record.asked = asked.is_discarded() ? cnetgw::Json(payload) : asked;
    record.result = {{"result", "error"}, {"error", "refused"}, {"id", payload}};
    const std::string line = cnetgw::WriteLogLine(record, static_cast<int64_t>(size) * 1000);
    if (line.find('\n') != std::string::npos) std::abort();
    const cnetgw::Json parsed = cnetgw::Json::parse(line, nullptr, false);
    if (!parsed.is_object() || parsed.value("surface", "") != "mqtt" || parsed.value("result", "") != "error") std::abort();
    if (!parsed["tag"].is_string() || parsed["tag"].get<std::string>().size() > 3 * 256) std::abort();
    if (line.size() > 4096) std::abort();  // every quoted member is cut short
    return 0;
}
