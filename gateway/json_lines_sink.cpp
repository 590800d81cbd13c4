#include "gateway/json_lines_sink.h"

#include "gateway/json_text.h"
#include "gateway/payload.h"

namespace cnetgw {

void JsonLinesSink::Line(const Json &line)
{
    std::lock_guard lock(mutex_);
    out_ << JsonText(line) << std::endl;  // a line at a time, for whoever reads the pipe
}

void JsonLinesSink::Online() { Line({{"status", "online"}}); }
void JsonLinesSink::Offline() { Line({{"status", "offline"}}); }

void JsonLinesSink::PublishTag(const TagConfig &tag, const TagState &state)
{
    Json line{{"tag", tag.name}};
    line.update(TagPayload(state));
    if (!tag.unit.empty()) line["unit"] = tag.unit;
    Line(line);
}

void JsonLinesSink::PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters)
{
    Json line{{"link", link.name}};
    line.update(CountersPayload(counters));
    Line(line);
}

}  // namespace cnetgw
