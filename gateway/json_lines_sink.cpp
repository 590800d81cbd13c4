/*
 * Turns each publication into one JSON object on one line of the stream, with all output passing
 * through Line under the mutex.
 */
#include "gateway/json_lines_sink.h"

#include "gateway/json_text.h"
#include "gateway/payload.h"

namespace cnetgw {

void JsonLinesSink::Line(const Json &line)
{
    std::lock_guard lock(mutex_);
    out_ << JsonText(line) << std::endl;  // a line at a time, for whoever reads the pipe
}

void JsonLinesSink::Status(bool online)
{
    {
        // The inner block frees the mutex before Line takes it again, since one thread must not
        // lock a std::mutex twice.
        std::lock_guard lock(mutex_);
        if (online_ == online) return;
        online_ = online;
    }
    Line({{"status", online ? "online" : "offline"}});
}

void JsonLinesSink::Online() { Status(true); }
void JsonLinesSink::Offline() { Status(false); }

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
