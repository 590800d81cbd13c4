/*
 * Wires the link workers, the tag store, the sinks and the write path into one running gateway,
 * and starts and stops them in a fixed order. Tag states go from the store to the sinks through a
 * callback, and write jobs go from the write path to the worker of their link. A supervisor thread
 * ticks the store and the sinks and sends out the counters. On a reload, what Handover returns
 * goes into the constructor of the next gateway.
 */
#include "gateway/gateway.h"

#include "gateway/json_text.h"
#include "gateway/log.h"

namespace cnetgw {

// Initialisation follows the member order in the class: the sinks exist before the store whose
// callback publishes to them, and the write log before the write path that gets its raw pointer.
// The write path's callback looks up workers_ only when called, since that vector is still empty
// at this point.
Gateway::Gateway(const GatewayConfig &config, std::shared_ptr<const cnethost::Driver> driver, Inheritance inherited)
    : config_(config),
      plans_(PlanFrames(config)),
      sinks_(config),
      store_(config, [this](size_t tag, const TagState &state) { sinks_.PublishTag(config_.tags[tag], state); }),
      writeLog_(config.writeLog ? std::make_unique<WriteLog>(*config.writeLog) : nullptr),
      writes_(config, [this](size_t link, WriteJob job) { workers_.at(link)->Submit(std::move(job)); },
              writeLog_.get())
{
    store_.OnBatchEnd([this](const std::vector<size_t> &tags) { sinks_.PublishedTogether(tags); });
    writes_.Import(std::move(inherited.writes));
    // Without a handover pausedAt is the clock's epoch and this span means nothing, but then there
    // are no inherited tags to receive it.
    const SteadyTime::duration paused = std::chrono::steady_clock::now() - inherited.pausedAt;
    for (size_t i = 0; i < config.tags.size(); ++i) {
        auto kept = inherited.tags.find(config.tags[i].name);
        if (kept != inherited.tags.end()) store_.Import(i, std::move(kept->second), paused);
    }
    for (const LinkPlan &plan : plans_) {
        std::optional<LinkWorker::Session> session;
        auto kept = inherited.links.find(config.links.at(plan.link).name);
        if (kept != inherited.links.end()) session = std::move(kept->second);
        workers_.push_back(std::make_unique<LinkWorker>(config, plan, driver, store_, std::move(session)));
    }
}

Gateway::~Gateway() { Stop(); }

void Gateway::Start()
{
    started_ = true;
    supervisorBeat_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    sinks_.Online();
    for (auto &w : workers_) w->Start();
    supervisor_ = std::thread([this] { Supervise(); });
}

void Gateway::Stop()
{
    // Lets the destructor call this again after Stop or Handover without effect; after a Handover
    // the sinks must stay as they are, not go offline.
    if (!started_) return;
    // Each worker finishes its transaction in flight; one that is still busy
    // after half a second (a dead station's time-outs) is cut short, so that
    // the gateway is gone within a second.
    StopWorkers(std::chrono::milliseconds(500));
    sinks_.Offline();
}

// A reload waits for an operation in flight to end by itself (a dead
// station's time-outs and retries), so that the client handed on has not
// been cut short in the middle of an exchange.
Inheritance Gateway::Handover(const MapChange &change)
{
    Inheritance inherited;
    if (!started_) return inherited;
    inherited.pausedAt = std::chrono::steady_clock::now();
    for (auto &w : workers_) w->StopReason("the map is being reloaded");
    SteadyTime::duration patience = std::chrono::milliseconds(500);
    for (const LinkConfig &link : config_.links) {
        // With a time-out of 1000 ms, 2 retries and 50 ms between bytes this gives 2 * 1000 * 3 +
        // 50 = 6050 ms; the slowest link sets the wait for all.
        patience = std::max<SteadyTime::duration>(patience, 2 * link.timeout * (link.retries + 1) + link.interByteTimeout);
    }
    StopWorkers(patience);
    for (auto &w : workers_) {
        if (!change.KeepsLink(w->Link().name)) continue;
        if (auto session = w->TakeSession()) inherited.links.emplace(w->Link().name, std::move(*session));
    }
    for (size_t i = 0; i < config_.tags.size(); ++i) {
        if (change.KeepsTag(config_.tags[i].name)) inherited.tags.emplace(config_.tags[i].name, store_.Export(i));
    }
    inherited.writes = writes_.Export();
    return inherited;
}

void Gateway::StopWorkers(SteadyTime::duration patience)
{
    started_ = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // All workers are asked before any is waited for, so they wind down side by side within one
    // shared deadline.
    for (auto &w : workers_) w->RequestStop();
    const SteadyTime deadline = std::chrono::steady_clock::now() + patience;
    for (auto &w : workers_) {
        if (!w->WaitStopped(deadline)) w->Cancel();
    }
    for (auto &w : workers_) w->Join();
    if (supervisor_.joinable()) supervisor_.join();
}

std::vector<LinkCounters> Gateway::Counters() const
{
    std::vector<LinkCounters> counters;
    for (const auto &w : workers_) {
        LinkCounters c = w->Counters();
        // The distance from the start of the links vector is the link's index, which holds only
        // while Link() refers into that same vector.
        c.publishFailures = sinks_.Failures(static_cast<size_t>(&w->Link() - config_.links.data()));
        counters.push_back(c);
    }
    return counters;
}

std::optional<std::string> Gateway::Stuck() const
{
    if (!started_) return std::nullopt;
    const SteadyTime now = std::chrono::steady_clock::now();
    for (const auto &w : workers_) {
        if (auto stuck = w->Stuck(now)) return stuck;
    }
    // The loop comes round every 100 ms; a sink that holds it for long
    // holds every publication.
    const SteadyTime last{SteadyTime::duration(supervisorBeat_.load(std::memory_order_relaxed))};
    if (now - last > std::chrono::seconds(30)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last).count();
        return "the publishing loop has not moved for " + std::to_string(seconds) + " s";
    }
    return std::nullopt;
}

void Gateway::Supervise()
{
    using Clock = std::chrono::steady_clock;
    SteadyTime countersDue = Clock::now() + config_.linksEvery;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        supervisorBeat_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; });
        if (stopping_) break;
        // The lock is dropped for the round's work, so a slow sink cannot keep StopWorkers from
        // setting stopping_.
        lock.unlock();
        try {
            const SteadyTime now = Clock::now();
            store_.Tick(now);
            sinks_.Tick();
            if (now >= countersDue) {
                // Set before publishing and counted from now: a round that throws waits a whole
                // period for its next try, and a late one causes no burst.
                countersDue = now + config_.linksEvery;
                const std::vector<LinkCounters> counters = Counters();
                for (size_t i = 0; i < workers_.size(); ++i) sinks_.PublishLinkCounters(workers_[i]->Link(), counters[i]);
            }
        } catch (const std::exception &e) {
            // The sinks' own failures stop at the fan-out; this is the rest.
            Log(LogLevel::error, std::string("the publishing loop: ") + Quoted(e.what(), 200) + "; going on");
        }
        lock.lock();
    }
}

}  // namespace cnetgw
