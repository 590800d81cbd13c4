// The embedded default: every publication as one JSON line on a stream
// (standard output), for a map with no [mqtt] section.
#pragma once

#include <mutex>
#include <ostream>

#include "gateway/publication_sink.h"

namespace cnetgw {

class JsonLinesSink : public PublicationSink {
public:
    explicit JsonLinesSink(std::ostream &out) : out_(out) {}
    std::string_view Name() const override { return "json lines"; }

    void Online() override;
    void Offline() override;
    void PublishTag(const TagConfig &tag, const TagState &state) override;
    void PublishLinkCounters(const LinkConfig &link, const LinkCounters &counters) override;

private:
    void Line(const Json &line);
    void Status(bool online);

    std::ostream &out_;
    std::mutex mutex_;
    bool online_ = false;  // under mutex_: a reloaded map's gateway says nothing new
};

}  // namespace cnetgw
