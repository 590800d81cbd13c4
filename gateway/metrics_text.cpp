/*
 * Renders the gateway's counters as Prometheus text in one pass. MetricsText makes an Exposition
 * and hands it to the link, tag and write functions, which append to it in turn; Take then moves
 * the finished text out. A family's header comes before its samples and its samples stay together,
 * so the loops run over families outside and links inside. Parts the source does not have are left
 * out, down to the version sample alone.
 */
#include "gateway/metrics_text.h"

#include <fmt/format.h>

#include <map>

#include "gateway/gateway.h"

namespace cnetgw {
namespace {

class Exposition {
public:
    // A metric family's HELP and TYPE lines, once, before its samples.
    void Family(const char *name, const char *type, const char *help)
    {
        text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
    }
    void Sample(const std::string &name, const std::string &labels, double value)
    {
        // Doubled braces are fmt's escape for a literal one: the label link="a" with value 3 ends
        // in {link="a"} 3. With no labels the braces are dropped altogether.
        text_ += labels.empty() ? fmt::format("{} {}\n", name, value) : fmt::format("{}{{{}}} {}\n", name, labels, value);
    }
    // Moves the text out, so this has to be the last call on the object.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

std::string LinkLabel(const LinkConfig &link) { return "link=" + MetricsLabel(link.name); }

struct LinkCount {
    const char *name;
    const char *help;
    // A pointer to member lets one loop in LinkMetrics read a different counter for each row;
    // another uint64_t counter needs only a new row in kLinkCounts.
    uint64_t LinkCounters::*member;
};

constexpr LinkCount kLinkCounts[] = {
    {"cnet_link_polls_total", "Read operations done.", &LinkCounters::polls},
    {"cnet_link_poll_failures_total", "Read operations that failed.", &LinkCounters::failures},
    {"cnet_link_writes_total", "Writes the PLC acknowledged.", &LinkCounters::writes},
    {"cnet_link_write_failures_total", "Writes refused, failed or of unknown outcome.", &LinkCounters::writeFailures},
    {"cnet_link_frames_total", "Frames sent, every copy counted.", &LinkCounters::frames},
    {"cnet_link_timeouts_total", "Response windows that ended without a complete reply.", &LinkCounters::timeouts},
    {"cnet_link_retries_total", "Frames sent again after a time-out or a bad reply.", &LinkCounters::retries},
    {"cnet_link_late_replies_total", "Replies discarded as late or unasked for.", &LinkCounters::lateReplies},
    {"cnet_link_confirm_mismatches_total", "Confirmed reads whose two readings differed.",
     &LinkCounters::confirmMismatches},
    {"cnet_link_reconnects_total", "Times the link was opened again after it was lost.", &LinkCounters::reconnects},
};

void LinkMetrics(Exposition &out, const GatewayConfig &config, const std::vector<LinkCounters> &counters)
{
    out.Family("cnet_link_up", "gauge", "Whether the link is open.");
    // Counters and links are paired by position here and in the loops below, so the counters must
    // be in the map's link order and no more than its links.
    for (size_t i = 0; i < counters.size(); ++i) {
        out.Sample("cnet_link_up", LinkLabel(config.links[i]), counters[i].linkUp ? 1 : 0);
    }
    for (const LinkCount &count : kLinkCounts) {
        out.Family(count.name, "counter", count.help);
        for (size_t i = 0; i < counters.size(); ++i) {
            out.Sample(count.name, LinkLabel(config.links[i]), static_cast<double>(counters[i].*count.member));
        }
    }
    out.Family("cnet_link_write_queue", "gauge", "Writes waiting for the link's worker.");
    for (size_t i = 0; i < counters.size(); ++i) {
        out.Sample("cnet_link_write_queue", LinkLabel(config.links[i]), static_cast<double>(counters[i].writesQueued));
    }
    out.Family("cnet_station_state", "gauge", "Each station's state: answering, failing, or not polled yet (unpolled).");
    for (size_t i = 0; i < counters.size(); ++i) {
        for (const StationCounters &s : counters[i].stations) {
            const std::string station = LinkLabel(config.links[i]) + ",station=\"" + std::to_string(s.station) + "\"";
            // Each station gets a sample for each of the three states, 1 for the one it is in and
            // 0 for the others: a failing station gives 0, 1, 0. A change of state changes values
            // and leaves the set of series as it was.
            for (const auto state : {StationCounters::State::Answering, StationCounters::State::Failing,
                                     StationCounters::State::Unpolled}) {
                out.Sample("cnet_station_state", station + ",state=" + MetricsLabel(StationStateName(state)),
                           s.state == state ? 1 : 0);
            }
        }
    }
    out.Family("cnet_link_response_seconds", "histogram", "From the end of a request to the end of its reply.");
    for (size_t i = 0; i < counters.size(); ++i) {
        const LinkCounters &c = counters[i];
        const std::string link = LinkLabel(config.links[i]);
        // Bounds are divided from milliseconds into seconds, so 250 becomes le="0.25"; 1000.0
        // keeps the fraction. Prometheus buckets are cumulative and nothing is added up here, so
        // responsesWithin[b] must already count every response up to its bound.
        for (size_t b = 0; b < cnethost::kResponseBucketsMs.size(); ++b) {
            out.Sample("cnet_link_response_seconds_bucket",
                       link + ",le=\"" + fmt::format("{}", cnethost::kResponseBucketsMs[b] / 1000.0) + "\"",
                       static_cast<double>(c.responsesWithin[b]));
        }
        // The format wants the +Inf bucket equal to the _count sample, so both are written from
        // c.responses.
        out.Sample("cnet_link_response_seconds_bucket", link + ",le=\"+Inf\"", static_cast<double>(c.responses));
        // Dividing by 1e6 takes the total as microseconds: 2500000 gives 2.5 seconds.
        out.Sample("cnet_link_response_seconds_sum", link, static_cast<double>(c.responseTotal.count()) / 1e6);
        out.Sample("cnet_link_response_seconds_count", link, static_cast<double>(c.responses));
    }
}

void TagMetrics(Exposition &out, const Gateway &gateway)
{
    // Seeded with zeros so that a quality no tag has at the moment is still written, as 0.
    std::map<std::string, size_t> byQuality{{"good", 0}, {"stale", 0}, {"bad", 0}};
    const auto known = gateway.Store().Known();
    for (const auto &entry : known) ++byQuality[QualityName(entry.second.quality)];
    // Tags without a stored entry: 10 tags with 7 known give 3. The subtraction is unsigned, so it
    // relies on the store knowing no more tags than the map has.
    byQuality["unread"] = gateway.Config().tags.size() - known.size();
    out.Family("cnet_tags", "gauge", "Tags of the map by quality; unread: not read yet.");
    for (const auto &[quality, count] : byQuality) {
        out.Sample("cnet_tags", "quality=" + MetricsLabel(quality), static_cast<double>(count));
    }
}

void WriteMetrics(Exposition &out, const Gateway &gateway)
{
    out.Family("cnet_writes_total", "counter", "Writes answered, by the surface they came in on and their result.");
    for (const auto &[key, count] : gateway.Writes().Outcomes()) {
        out.Sample("cnet_writes_total", "surface=" + MetricsLabel(key.first) + ",result=" + MetricsLabel(key.second),
                   static_cast<double>(count));
    }
}

}  // namespace

std::string MetricsLabel(const std::string &value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        // Backslash, double quote and newline are the characters the format escapes in a label
        // value; without this a name holding a quote would end the value early.
        if (c == '\\') quoted += "\\\\";
        else if (c == '"') quoted += "\\\"";
        else if (c == '\n') quoted += "\\n";
        else quoted += c;
    }
    return quoted + "\"";
}

std::string MetricsText(const MetricsSource &source)
{
    Exposition out;
    out.Family("cnet_gateway_info", "gauge", "The gateway's version.");
    out.Sample("cnet_gateway_info", "version=" + MetricsLabel(CNET_GATEWAY_VERSION), 1);
    if (source.gateway) {
        LinkMetrics(out, source.gateway->Config(), source.gateway->Counters());
        TagMetrics(out, *source.gateway);
        WriteMetrics(out, *source.gateway);
    }
    if (source.mqttConnected) {
        // Two ways to have no MQTT: no function set, or a function that returns an empty optional.
        // Either leaves the family out, whereas a session that is down is written as 0.
        if (const std::optional<bool> up = source.mqttConnected()) {
            out.Family("cnet_mqtt_connected", "gauge", "Whether the MQTT session is connected.");
            out.Sample("cnet_mqtt_connected", "", *up ? 1 : 0);
        }
    }
    return out.Take();
}

}  // namespace cnetgw
