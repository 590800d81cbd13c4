// The latest word on every tag: its value, quality and time. Workers put
// readings and failures in; the store decides what is worth publishing (a
// change beyond the deadband, a change of quality, or publish_every since
// the tag was last published) and hands it to the publish hook, in order,
// one tag's publications never overtaking each other.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/config.h"
#include "gateway/tag_value.h"

namespace cnetgw {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

enum class Quality { Good, Stale, Bad };
const char *QualityName(Quality quality);

struct TagState {
    Json value;               // null until read, and while bad
    Quality quality = Quality::Bad;
    WallTime time;            // of the reading, or of the failure
    std::string error;        // why it is bad
    std::vector<uint16_t> words;  // the PLC's words of the value (word tags; empty while bad)
    bool known = false;       // read or failed at least once
};

class TagStore {
public:
    // One tag's word and when it was read and published: what a reloaded
    // map's store takes over for a tag it keeps.
    struct Entry {
        TagState state;
        Json published;
        SteadyTime lastRead{};
        SteadyTime lastPublished{};
    };

    using PublishHook = std::function<void(size_t tag, const TagState &state)>;
    // The publications just made of these tags came from one reading (or
    // one failure) of their station.
    using BatchHook = std::function<void(const std::vector<size_t> &tags)>;

    TagStore(const GatewayConfig &config, PublishHook publish);
    // Set before the first reading.
    void OnBatchEnd(BatchHook hook) { batchEnd_ = std::move(hook); }

    void Reading(size_t tag, const cnetgw::Reading &reading, WallTime time, SteadyTime now);
    void Failed(size_t tag, const std::string &error, WallTime time);
    // The readings or failures of `tags` just put in were one read.
    void BatchDone(const std::vector<size_t> &tags);
    // Stale tags and publish_every; called a few times a second.
    void Tick(SteadyTime now);

    TagState Get(size_t tag) const;
    // Every tag that has been published, as it stands.
    std::vector<std::pair<size_t, TagState>> Known() const;
    // Calls `publish` for every known tag, in step with the store's own
    // publications: none of them overtakes a replayed one or is overtaken.
    // `first` runs under the same lock, before the first call.
    void Replay(const PublishHook &publish, const std::function<void()> &first = {}) const;

    Entry Export(size_t tag) const;
    // Before the first reading: tag `tag` goes on from `entry`, its times
    // moved on by `paused` (the time no worker polled, which is held
    // against no tag's staleness).
    void Import(size_t tag, Entry entry, SteadyTime::duration paused);

private:
    void Publish(size_t tag, Entry &entry, SteadyTime now);

    const GatewayConfig &config_;
    PublishHook publish_;
    BatchHook batchEnd_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace cnetgw
