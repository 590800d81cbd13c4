/*
 * Passes each event to the sinks in the order they were added, through one loop that catches what
 * a sink throws. A failure is counted against a link where one is known, then logged with repeats
 * held back. The counters are atomic and the log state has its own mutex, because publications
 * come from several threads. The sink list has no lock, so sinks are added before events flow.
 */
#include "gateway/publication_sink.h"

#include "gateway/json_text.h"
#include "gateway/log.h"

namespace cnetgw {

// One counter per link, all starting at zero. The config is kept by reference and must outlive
// this object.
SinkFanOut::SinkFanOut(const GatewayConfig &config)
    : config_(config), failures_(std::make_unique<std::atomic<uint64_t>[]>(config.links.size()))
{
}

void SinkFanOut::Online()
{
    Each("going online", std::nullopt, [](PublicationSink &s) { s.Online(); });
}

void SinkFanOut::Offline()
{
    Each("going offline", std::nullopt, [](PublicationSink &s) { s.Offline(); });
}

void SinkFanOut::HandOver()
{
    Each("handing over", std::nullopt, [](PublicationSink &s) { s.HandOver(); });
}

void SinkFanOut::Tick()
{
    Each("its tick", std::nullopt, [](PublicationSink &s) { s.Tick(); });
}

void SinkFanOut::PublishTag(const TagConfig &tag, const TagState &state)
{
    Each("tag " + tag.name, tag.linkIndex, [&](PublicationSink &s) { s.PublishTag(tag, state); });
}

void SinkFanOut::PublishedTogether(const std::vector<size_t> &tags)
{
    // The tags share a station, so the first one's link stands for all. An empty list or an index
    // outside the map charges no link, but the sinks are still called.
    const std::optional<size_t> link =
        tags.empty() || tags.front() >= config_.tags.size() ? std::nullopt
                                                            : std::optional(config_.tags[tags.front()].linkIndex);
    Each("a station's readings", link, [&](PublicationSink &s) { s.PublishedTogether(tags); });
}

void SinkFanOut::PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters)
{
    std::optional<size_t> index;
    for (size_t i = 0; i < config_.links.size(); ++i) {
        // The name is compared too, so a copy of the link's config still finds its counter.
        // Without a match a failure is logged but charged to no link.
        if (&config_.links[i] == &link || config_.links[i].name == link.name) index = i;
    }
    Each("the counters of link " + link.name, index, [&](PublicationSink &s) { s.PublishLinkCounters(link, counters); });
}

uint64_t SinkFanOut::Failures(size_t link) const
{
    return link < config_.links.size() ? failures_[link].load(std::memory_order_relaxed) : 0;
}

void SinkFanOut::Each(const std::string &what, std::optional<size_t> link,
                      const std::function<void(PublicationSink &)> &call)
{
    for (auto &s : sinks_) {
        try {
            call(*s);
        } catch (const std::exception &e) {
            Failed(*s, what, link, e.what());
        } catch (...) {
            Failed(*s, what, link, "an unknown exception");
        }
    }
}

void SinkFanOut::Failed(const PublicationSink &sink, const std::string &what, std::optional<size_t> link,
                        const std::string &why)
{
    // Counted before the log is thinned out, so failures that are not logged still show in the
    // total.
    if (link && *link < config_.links.size()) failures_[*link].fetch_add(1, std::memory_order_relaxed);
    const std::string line =
        "sink " + std::string(sink.Name()) + ": " + what + ": " + Quoted(why, 200) + "; that publication skipped";
    // The same failure over and over is said once every ten seconds, with
    // how often it came meanwhile.
    const auto now = std::chrono::steady_clock::now();
    std::string said;
    {
        std::lock_guard lock(logMutex_);
        // Only an identical line is held back; a different sink, tag or reason is logged at once
        // and starts a new count.
        if (line == lastLine_ && now - lastLogged_ < std::chrono::seconds(10)) {
            ++unlogged_;
            return;
        }
        // After 40 suppressed repeats, the next one past ten seconds ends in "(40 more like it
        // before)".
        said = unlogged_ > 0 && line == lastLine_ ? line + " (" + std::to_string(unlogged_) + " more like it before)" : line;
        lastLine_ = line;
        lastLogged_ = now;
        unlogged_ = 0;
    }
    // Logged after the mutex is released, so that other failing threads need not wait for the log.
    Log(LogLevel::warning, said);
}

}  // namespace cnetgw
