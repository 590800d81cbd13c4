// The latest word on every tag: its value, quality and time. Workers put
// readings and failures in; the store decides what is worth publishing (a
// change beyond the deadband, a change of quality, or publish_every since
// the tag was last published) and hands it to the publish hook, in order,
// one tag's publications never overtaking each other.
//
// The hooks are called without the store's lock, so a slow sink holds up
// only the link whose publications it is taking, never another link's
// readings. Publications wait in a queue per link, filled under the lock in
// the order of the changes and emptied by one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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
    // `first` runs under the store's lock, before the first call; the store's
    // publications queued before it go to the hooks before the replay.
    void Replay(const PublishHook &publish, const std::function<void()> &first = {});

    Entry Export(size_t tag) const;
    // Before the first reading: tag `tag` goes on from `entry`, its times
    // moved on by `paused` (the time no worker polled, which is held
    // against no tag's staleness).
    void Import(size_t tag, Entry entry, SteadyTime::duration paused);

private:
    // A publication of one tag, or (`together` not empty) the end of a batch.
    struct Outgoing {
        size_t tag = 0;
        TagState state;
        std::vector<size_t> together;
    };
    // One link's publications on their way to the hooks.
    struct Lane {
        std::mutex sending;            // held while they go to the hooks; taken before mutex_
        std::vector<Outgoing> queued;  // guarded by mutex_
    };

    // Under mutex_: queue what to publish.
    void Publish(size_t tag, Entry &entry, SteadyTime now);
    void EndBatch(const std::vector<size_t> &tags);
    size_t LaneOf(size_t tag) const;
    // Without mutex_: hand a lane's queue to the hooks.
    void Send(size_t lane);
    void Send(const std::vector<Outgoing> &outgoing);

    const GatewayConfig &config_;
    PublishHook publish_;
    BatchHook batchEnd_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace cnetgw
