/*
 * Turns readings, failures and the passing of time into publications in two steps. Under mutex_ a
 * change is written into the tag's entry and a copy of its state is queued on the lane of its
 * link. Once mutex_ is released, Send takes that lane's queue and calls the hooks. The locks go in
 * one order, a lane's sending and then mutex_, so nothing that holds mutex_ may call Send by lane.
 */
#include "gateway/tag_store.h"

#include <algorithm>

namespace cnetgw {

const char *QualityName(Quality quality)
{
    switch (quality) {
    case Quality::Good: return "good";
    case Quality::Stale: return "stale";
    case Quality::Bad: return "bad";
    }
    return "bad";
}

TagStore::TagStore(const GatewayConfig &config, PublishHook publish)
    : config_(config), publish_(std::move(publish)), entries_(config.tags.size())
{
    // There is a lane even when no link is configured, or the lanes_.size() - 1 in LaneOf would
    // wrap round.
    for (size_t i = 0; i < std::max<size_t>(config.links.size(), 1); ++i) lanes_.push_back(std::make_unique<Lane>());
}

size_t TagStore::LaneOf(size_t tag) const
{
    return std::min(config_.tags.at(tag).linkIndex, lanes_.size() - 1);
}

// The value and time are noted even without a hook, since the deadband and publishEvery are
// measured from them. The queue gets a copy of the state, so a later reading does not alter what
// is already waiting.
void TagStore::Publish(size_t tag, Entry &entry, SteadyTime now)
{
    entry.published = entry.state.value;
    entry.lastPublished = now;
    if (publish_) lanes_[LaneOf(tag)]->queued.push_back({tag, entry.state, {}});
}

void TagStore::EndBatch(const std::vector<size_t> &tags)
{
    // A non-empty list is what marks an entry as a batch end. Queued with an empty one, it would
    // be sent as a publication of tag 0.
    if (batchEnd_ && !tags.empty()) lanes_[LaneOf(tags.front())]->queued.push_back({0, {}, tags});
}

void TagStore::Send(size_t lane)
{
    // Held from before the swap until the last hook returns. If it were taken after the swap, two
    // threads could each take a part of the queue and deliver the later part first. A thread that
    // waited here may find the queue already emptied, and then sends nothing.
    std::lock_guard sending(lanes_[lane]->sending);
    std::vector<Outgoing> outgoing;
    {
        std::lock_guard lock(mutex_);
        outgoing.swap(lanes_[lane]->queued);
    }
    Send(outgoing);
}

void TagStore::Send(const std::vector<Outgoing> &outgoing)
{
    for (const Outgoing &o : outgoing) {
        if (!o.together.empty()) batchEnd_(o.together);
        else publish_(o.tag, o.state);
    }
}

void TagStore::Reading(size_t tag, const cnetgw::Reading &reading, WallTime time, SteadyTime now)
{
    // This comes before the lock because Failed takes mutex_ itself.
    if (reading.problem) return Failed(tag, *reading.problem, time);
    {
        std::lock_guard lock(mutex_);
        Entry &e = entries_.at(tag);
        // A first reading, or one that ends a stale or bad spell, is published even if the value
        // is the same, so the return to good is seen.
        const bool fresh = !e.state.known || e.state.quality != Quality::Good;
        // Compared with the value last published, not the one last read, so slow drift still gets
        // out: with a deadband of 5 and 10 published, 13 is held back but 16 is sent.
        const bool changed = fresh || ChangedBeyondDeadband(config_.tags[tag], e.published, reading.value);
        e.state.value = reading.value;
        e.state.words = reading.words;
        e.state.quality = Quality::Good;
        e.state.time = time;
        e.state.error.clear();
        e.state.known = true;
        e.lastRead = now;
        if (!changed) return;
        Publish(tag, e, now);
    }
    Send(LaneOf(tag));
}

void TagStore::Failed(size_t tag, const std::string &error, WallTime time)
{
    {
        std::lock_guard lock(mutex_);
        Entry &e = entries_.at(tag);
        // Until a good reading comes, further failures leave the first error and its time in
        // place. The test of known lets the first failure of an unread tag through, as quality
        // starts out Bad.
        if (e.state.known && e.state.quality == Quality::Bad) return;  // published once
        e.state.value = nullptr;
        e.state.words.clear();
        e.state.quality = Quality::Bad;
        e.state.time = time;
        e.state.error = error;
        e.state.known = true;
        Publish(tag, e, std::chrono::steady_clock::now());
    }
    Send(LaneOf(tag));
}

// Call it after the Reading or Failed calls of the batch, so that the end is queued behind their
// publications. The whole batch goes to the lane of its first tag.
void TagStore::BatchDone(const std::vector<size_t> &tags)
{
    if (!batchEnd_ || tags.empty()) return;
    {
        std::lock_guard lock(mutex_);
        EndBatch(tags);
    }
    Send(LaneOf(tags.front()));
}

void TagStore::Tick(SteadyTime now)
{
    std::vector<std::vector<size_t>> published(lanes_.size());  // by lane
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < entries_.size(); ++i) {
            Entry &e = entries_[i];
            if (!e.state.known) continue;
            // With an interval of 1 s, a tag read at 10 s is still good at 12 s and stale just
            // after. It keeps its last value, and from then on is repeated every publishEvery like
            // the others.
            if (e.state.quality == Quality::Good && now - e.lastRead > 2 * config_.tags[i].interval) {
                e.state.quality = Quality::Stale;
            } else if (now - e.lastPublished < config_.publishEvery) {
                continue;
            }
            Publish(i, e, now);
            published[LaneOf(i)].push_back(i);
        }
        for (const auto &tags : published) EndBatch(tags);
    }
    for (size_t lane = 0; lane < lanes_.size(); ++lane) {
        if (!published[lane].empty()) Send(lane);
    }
}

TagStore::Entry TagStore::Export(size_t tag) const
{
    std::lock_guard lock(mutex_);
    return entries_.at(tag);
}

void TagStore::Import(size_t tag, Entry entry, SteadyTime::duration paused)
{
    // A tag read 1 s before a pause of 30 s still counts as 1 s old afterwards. An unknown tag has
    // no times to move.
    if (entry.state.known) {
        entry.lastRead += paused;
        entry.lastPublished += paused;
    }
    std::lock_guard lock(mutex_);
    entries_.at(tag) = std::move(entry);
}

TagState TagStore::Get(size_t tag) const
{
    std::lock_guard lock(mutex_);
    return entries_.at(tag).state;
}

std::vector<std::pair<size_t, TagState>> TagStore::Known() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::pair<size_t, TagState>> known;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].state.known) known.emplace_back(i, entries_[i].state);
    }
    return known;
}

void TagStore::Replay(const PublishHook &publish, const std::function<void()> &first)
{
    // No lane sends meanwhile; what they had queued goes first, then the
    // states as they stood when it was taken, then whatever came since.
    std::vector<std::unique_lock<std::mutex>> sending;
    for (const auto &lane : lanes_) sending.emplace_back(lane->sending);
    std::vector<Outgoing> queued;
    std::vector<std::pair<size_t, TagState>> known;
    {
        // The queues and the states are taken under one lock, so a change is either included here
        // or queued later, behind the lanes held above. `first` runs inside it and must not call
        // methods that lock mutex_.
        std::lock_guard lock(mutex_);
        for (const auto &lane : lanes_) {
            queued.insert(queued.end(), std::make_move_iterator(lane->queued.begin()),
                          std::make_move_iterator(lane->queued.end()));
            lane->queued.clear();
        }
        if (first) first();
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].state.known) known.emplace_back(i, entries_[i].state);
        }
    }
    Send(queued);
    for (const auto &[tag, state] : known) publish(tag, state);
}

}  // namespace cnetgw
