// Where publications go. The gateway hands every sink the same events; a
// sink turns them into its own form (MQTT topics, JSON lines, a web page).
// Calls come from several threads (link workers, the supervisor); a sink
// serialises them itself.
#pragma once

#include <memory>
#include <vector>

#include "gateway/config.h"
#include "gateway/link_counters.h"
#include "gateway/tag_store.h"

namespace cnetgw {

class PublicationSink {
public:
    virtual ~PublicationSink() = default;

    // The gateway is up (MQTT: $status online) and going down (offline).
    virtual void Online() {}
    virtual void Offline() {}
    // A few times a second, from the gateway's supervisor thread.
    virtual void Tick() {}

    // One tag's state; for one tag, calls come in the order of its changes.
    virtual void PublishTag(const TagConfig &tag, const TagState &state) = 0;
    // The PublishTag calls just made for these tags (indices into the map)
    // came from one reading of their station: a sink may send them as one.
    virtual void PublishedTogether(const std::vector<size_t> & /*tags*/) {}
    virtual void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) = 0;
    // The outcome of a write asked for through this sink (or another).
    virtual void PublishWriteResult(const TagConfig &tag, const Json &result) = 0;
};

// Several sinks as one.
class SinkFanOut : public PublicationSink {
public:
    void Add(std::shared_ptr<PublicationSink> sink) { sinks_.push_back(std::move(sink)); }

    void Online() override
    {
        for (auto &s : sinks_) s->Online();
    }
    void Offline() override
    {
        for (auto &s : sinks_) s->Offline();
    }
    void Tick() override
    {
        for (auto &s : sinks_) s->Tick();
    }
    void PublishTag(const TagConfig &tag, const TagState &state) override
    {
        for (auto &s : sinks_) s->PublishTag(tag, state);
    }
    void PublishedTogether(const std::vector<size_t> &tags) override
    {
        for (auto &s : sinks_) s->PublishedTogether(tags);
    }
    void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) override
    {
        for (auto &s : sinks_) s->PublishLinkCounters(link, counters);
    }
    void PublishWriteResult(const TagConfig &tag, const Json &result) override
    {
        for (auto &s : sinks_) s->PublishWriteResult(tag, result);
    }

private:
    std::vector<std::shared_ptr<PublicationSink>> sinks_;
};

}  // namespace cnetgw
