// Where publications go. The gateway hands every sink the same events; a
// sink turns them into its own form (MQTT topics, JSON lines, a web page).
// Calls come from several threads (link workers, the supervisor); a sink
// serialises them itself. The tag store's lock is not held: a sink may read
// the store, but puts nothing into it from inside a call.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/config.h"
#include "gateway/link_counters.h"
#include "gateway/tag_store.h"

namespace cnetgw {

class PublicationSink {
public:
    virtual ~PublicationSink() = default;

    // How log lines name the sink.
    virtual std::string_view Name() const { return "sink"; }

    // The gateway is up (MQTT: $status online) and going down (offline).
    virtual void Online() {}
    virtual void Offline() {}
    // Going off for a reloaded map's sinks to take over: as Offline, less
    // what would tell subscribers the gateway is gone (MQTT: $status offline).
    virtual void HandOver() { Offline(); }
    // A few times a second, from the gateway's supervisor thread.
    virtual void Tick() {}

    // One tag's state; for one tag, calls come in the order of its changes.
    virtual void PublishTag(const TagConfig &tag, const TagState &state) = 0;
    // The PublishTag calls just made for these tags (indices into the map)
    // came from one reading of their station: a sink may send them as one.
    virtual void PublishedTogether(const std::vector<size_t> & /*tags*/) {}
    virtual void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) = 0;
};

// Several sinks as one, and the boundary between them: a sink that fails
// on one publication (throws) has that publication skipped, said on one
// log line (tag or link, sink, reason) and counted against the link; the
// other sinks, and the worker that published, go on.
class SinkFanOut : public PublicationSink {
public:
    explicit SinkFanOut(const GatewayConfig &config);

    void Add(std::shared_ptr<PublicationSink> sink) { sinks_.push_back(std::move(sink)); }

    void Online() override;
    void Offline() override;
    void HandOver() override;
    void Tick() override;
    void PublishTag(const TagConfig &tag, const TagState &state) override;
    void PublishedTogether(const std::vector<size_t> &tags) override;
    void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) override;

    // Publications the sinks failed, of link `link`'s tags and counters.
    uint64_t Failures(size_t link) const;

private:
    // `what` names the publication in the log line; `link` is charged.
    void Each(const std::string &what, std::optional<size_t> link, const std::function<void(PublicationSink &)> &call);
    void Failed(const PublicationSink &sink, const std::string &what, std::optional<size_t> link,
                const std::string &why);

    const GatewayConfig &config_;
    std::vector<std::shared_ptr<PublicationSink>> sinks_;
    std::unique_ptr<std::atomic<uint64_t>[]> failures_;  // by link
    std::mutex logMutex_;
    std::string lastLine_;
    std::chrono::steady_clock::time_point lastLogged_{};
    uint64_t unlogged_ = 0;
};

}  // namespace cnetgw
