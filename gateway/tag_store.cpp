#include "gateway/tag_store.h"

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
}

void TagStore::Publish(size_t tag, Entry &entry, SteadyTime now)
{
    entry.published = entry.state.value;
    entry.lastPublished = now;
    if (publish_) publish_(tag, entry.state);
}

void TagStore::Reading(size_t tag, const cnetgw::Reading &reading, WallTime time, SteadyTime now)
{
    if (reading.problem) return Failed(tag, *reading.problem, time);
    std::lock_guard lock(mutex_);
    Entry &e = entries_.at(tag);
    const bool fresh = !e.state.known || e.state.quality != Quality::Good;
    const bool changed = fresh || ChangedBeyondDeadband(config_.tags[tag], e.published, reading.value);
    e.state.value = reading.value;
    e.state.words = reading.words;
    e.state.quality = Quality::Good;
    e.state.time = time;
    e.state.error.clear();
    e.state.known = true;
    e.lastRead = now;
    if (changed) Publish(tag, e, now);
}

void TagStore::Failed(size_t tag, const std::string &error, WallTime time)
{
    std::lock_guard lock(mutex_);
    Entry &e = entries_.at(tag);
    if (e.state.known && e.state.quality == Quality::Bad) return;  // published once
    e.state.value = nullptr;
    e.state.words.clear();
    e.state.quality = Quality::Bad;
    e.state.time = time;
    e.state.error = error;
    e.state.known = true;
    Publish(tag, e, std::chrono::steady_clock::now());
}

void TagStore::BatchDone(const std::vector<size_t> &tags)
{
    std::lock_guard lock(mutex_);
    if (batchEnd_ && !tags.empty()) batchEnd_(tags);
}

void TagStore::Tick(SteadyTime now)
{
    std::lock_guard lock(mutex_);
    std::vector<size_t> published;
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry &e = entries_[i];
        if (!e.state.known) continue;
        if (e.state.quality == Quality::Good && now - e.lastRead > 2 * config_.tags[i].interval) {
            e.state.quality = Quality::Stale;
            Publish(i, e, now);
            published.push_back(i);
        } else if (now - e.lastPublished >= config_.publishEvery) {
            Publish(i, e, now);
            published.push_back(i);
        }
    }
    if (batchEnd_ && !published.empty()) batchEnd_(published);
}

TagStore::Entry TagStore::Export(size_t tag) const
{
    std::lock_guard lock(mutex_);
    return entries_.at(tag);
}

void TagStore::Import(size_t tag, Entry entry, SteadyTime::duration paused)
{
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

void TagStore::Replay(const PublishHook &publish, const std::function<void()> &first) const
{
    std::lock_guard lock(mutex_);
    if (first) first();
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].state.known) publish(i, entries_[i].state);
    }
}

}  // namespace cnetgw
