/*
 * Runs a link's polls and writes in a loop of turns: open the link if it is closed, do the waiting
 * writes, then run the group that is due first. Readings and failures go to the tag store, counts
 * to counters_. The kind of exception decides how far a failure reaches: one read's tags, a
 * station with its back-off, or the whole link, whose client is then dropped. Client, plan and
 * station states are used without a lock by the worker's thread, while the write queue, stop flag
 * and counters are shared under mutex_. After Join, TakeSession can hand the live state to a
 * successor.
 */
#include "gateway/link_worker.h"

#include <algorithm>
#include <iostream>

#include "gateway/planned_read.h"
#include "host/errors.h"

namespace cnetgw {
namespace {

using Clock = std::chrono::steady_clock;

std::string NegativeText(const cnethost::NegativeReplyError &e)
{
    return std::string(e.what());
}

// The frame went out and no acknowledgement came back: the PLC may have
// done the write. It is reported so, and never sent again.
Json Unknown(const std::exception &e)
{
    return {{"result", "unknown"},
            {"error", std::string(e.what()) + ": the write may or may not have been done; not sent again"}};
}

}  // namespace

// Keeps references to `config` and `store`, which must outlive the worker; the plan is copied,
// because measuring the line may replace it.
LinkWorker::LinkWorker(const GatewayConfig &config, const LinkPlan &plan,
                       std::shared_ptr<const cnethost::Driver> driver, TagStore &store, std::optional<Session> session)
    : config_(config),
      link_(config.links.at(plan.link)),
      plan_(plan),
      driver_(std::move(driver)),
      store_(store),
      opener_(link_, session ? session->simulator : nullptr),
      reopenBackOff_(link_.backOff, link_.backOffMax)
{
    // Comes before groups_ is filled: TakeOver may replace plan_, and each GroupState points into
    // plan_.groups.
    if (session) TakeOver(std::move(*session));
    const SteadyTime now = Clock::now();
    // Every group starts due at once, also after a session was taken over.
    for (const ReadGroup &g : plan_.groups) groups_.push_back({&g, now});
    counters_.turnaround = plan_.cost.turnaround;
    // Each station as shown, kept from the worker this one takes over from.
    std::vector<StationCounters> shown;
    // Follows the new map's station list: a station it no longer has drops out of the counters,
    // and a new one starts as unpolled.
    for (const uint8_t s : link_.stations) {
        Station(s);
        const auto kept = std::find_if(counters_.stations.begin(), counters_.stations.end(),
                                       [s](const StationCounters &c) { return c.station == s; });
        shown.push_back(kept != counters_.stations.end() ? *kept : StationCounters{.station = s});
    }
    counters_.stations = std::move(shown);
    for (size_t i = 0; i < config.tags.size(); ++i) {
        if (config.tags[i].linkIndex == plan.link) linkTags_.push_back(i);
    }
}

// The new map's plan keeps the turnaround the link measured; everything the
// link has learnt and counted goes on.
void LinkWorker::TakeOver(Session session)
{
    client_ = std::move(session.client);
    // The client handed over was built with this cancellation, so Cancel on this worker must act
    // on the same object to reach it.
    if (session.cancellation) cancellation_ = std::move(session.cancellation);
    reopenAt_ = session.reopenAt;
    reopenBackOff_ = session.reopenBackOff;
    everOpened_ = session.everOpened;
    lastReport_ = std::move(session.lastReport);
    lostStats_ = session.lostStats;
    reopens_ = session.reopens;
    stations_ = std::move(session.stations);
    counters_ = session.counters;
    counters_.linkUp = client_ != nullptr;
    // A turnaround set in the map wins over the measured one. Otherwise the plan is made again
    // only if the measurement differs from what it assumed.
    if (!link_.turnaround && session.turnaround != plan_.cost.turnaround) {
        plan_ = PlanLink(config_, plan_.link, LineCostOf(link_, session.turnaround));
    }
}

std::optional<LinkWorker::Session> LinkWorker::TakeSession()
{
    // The members below belong to the worker's thread and are read without a lock, so that thread
    // must have been joined first.
    if (thread_.joinable() || cancelled_) return std::nullopt;
    Session session;
    session.client = std::move(client_);
    session.cancellation = cancellation_;
    session.simulator = opener_.Simulator();
    session.reopenAt = reopenAt_;
    session.reopenBackOff = reopenBackOff_;
    session.everOpened = everOpened_;
    session.lastReport = lastReport_;
    session.lostStats = lostStats_;
    session.reopens = reopens_;
    session.stations = stations_;
    session.turnaround = plan_.cost.turnaround;
    std::lock_guard lock(mutex_);
    session.counters = counters_;
    return session;
}

// Call it before RequestStop: the text is read when later writes are refused and when Run answers
// those left in the queue.
void LinkWorker::StopReason(std::string why)
{
    std::lock_guard lock(mutex_);
    stopReason_ = std::move(why);
}

// Waits for the operation in flight to end; call Cancel first to cut that wait short.
LinkWorker::~LinkWorker()
{
    RequestStop();
    Join();
}

void LinkWorker::Start()
{
    // Beats before running_ is set, so that Stuck does not measure from a beat that was never
    // made. running_ is set before the thread exists, so that it cannot overwrite the false stored
    // at the end of Run.
    Beat();
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void LinkWorker::Beat() { beat_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

std::optional<std::string> LinkWorker::Stuck(SteadyTime now) const
{
    if (!running_.load()) return std::nullopt;
    // An operation waits at most its time-out on every try (twice over for
    // a confirmed read), and opening a link its connect time-out; beyond a
    // generous multiple of that the worker is hung, not slow.
    const auto operation = link_.timeout * (link_.retries + 1);
    const auto allowance = std::chrono::seconds(10) + operation * 4;
    const SteadyTime last{SteadyTime::duration(beat_.load(std::memory_order_relaxed))};
    if (now - last <= allowance) return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last).count();
    return "link " + link_.name + ": its worker has not moved for " + std::to_string(seconds) + " s";
}

void LinkWorker::RequestStop()
{
    {
        // Set under the mutex, so that a worker between testing its wait condition and falling
        // asleep cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

// True once Run has answered the waiting writes and ended, or when there is no thread to wait for;
// false if the deadline passes first.
bool LinkWorker::WaitStopped(SteadyTime deadline)
{
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, deadline, [&] { return stopped_ || !thread_.joinable(); });
}

// Does not end the loop by itself: Run goes on until RequestStop has set stop_. It also rules out
// a later TakeSession.
void LinkWorker::Cancel()
{
    cancelled_ = true;
    cancellation_->Cancel();
}

void LinkWorker::Join()
{
    if (thread_.joinable()) thread_.join();
}

void LinkWorker::Submit(WriteJob job)
{
    std::string refused;
    {
        std::lock_guard lock(mutex_);
        // Assumes the worker is stopping; a full queue replaces this text below.
        refused = stopReason_ + ": not written";
        if (!stop_ && writes_.size() < kWritesWaiting) {
            job.queued = Clock::now();
            writes_.push_back(std::move(job));
            // The queued copy now owns the callback. Clearing it here makes the Answer below do
            // nothing for an accepted job, so that call serves refusals alone. It stands outside
            // the lock, so a callback may call back into the worker.
            job.done = nullptr;
        } else if (!stop_) {
            refused = "link " + link_.name + " has " + std::to_string(kWritesWaiting) + " writes waiting: not written";
        }
    }
    Answer(job, {{"result", "error"}, {"error", refused}});
    wake_.notify_all();
}

LinkCounters LinkWorker::Counters() const
{
    std::lock_guard lock(mutex_);
    LinkCounters counters = counters_;
    // Taken from the queue at the moment of asking; the worker does not keep this field up to date
    // in counters_.
    counters.writesQueued = writes_.size();
    return counters;
}

void LinkWorker::Report(const std::string &message)
{
    // Drops a repeat of the last message. The retry wait is part of the text, so a link that stays
    // down is reported while its back-off grows and falls quiet once the wait stops changing.
    if (message == lastReport_) return;
    lastReport_ = message;
    std::cerr << "cnet-gateway: link " + link_.name + ": " + message + "\n" << std::flush;
}

static cnethost::ClientStats Sum(const cnethost::ClientStats &a, const cnethost::ClientStats &b)
{
    cnethost::ClientStats s = a;
    s.frames += b.frames;
    s.timeouts += b.timeouts;
    s.retries += b.retries;
    s.lateRepliesDiscarded += b.lateRepliesDiscarded;
    s.reconnects += b.reconnects;
    s.confirmMismatches += b.confirmMismatches;
    s.resyncs += b.resyncs;
    // A side without responses has a minimum of 0 that means nothing. If `a` has none and `b` has
    // a minimum of 12 ms, the sum must say 12 ms, not 0.
    if (b.responses > 0) {
        s.responseMin = a.responses > 0 ? std::min(a.responseMin, b.responseMin) : b.responseMin;
        s.responseMax = std::max(a.responseMax, b.responseMax);
        s.responseTotal += b.responseTotal;
        s.responses += b.responses;
        for (size_t i = 0; i < s.responsesWithin.size(); ++i) s.responsesWithin[i] += b.responsesWithin[i];
    }
    return s;
}

// The client's counts, copied where the supervisor's thread may read them.
void LinkWorker::SyncStats()
{
    // A client's counts start again with each new client, so those of lost clients are added to
    // keep the totals from falling back after a reopening.
    const cnethost::ClientStats s = client_ ? Sum(lostStats_, client_->Stats()) : lostStats_;
    std::lock_guard lock(mutex_);
    counters_.frames = s.frames;
    counters_.timeouts = s.timeouts;
    counters_.retries = s.retries;
    counters_.lateReplies = s.lateRepliesDiscarded;
    counters_.confirmMismatches = s.confirmMismatches;
    counters_.resyncs = s.resyncs;
    // Reopenings made by this worker, plus those the client counted itself.
    counters_.reconnects = reopens_ + s.reconnects;
    counters_.responses = s.responses;
    counters_.responseMin = s.responseMin;
    counters_.responseMax = s.responseMax;
    counters_.responseTotal = s.responseTotal;
    counters_.responsesWithin = s.responsesWithin;
}

// True when client_ can be used. False leaves reopenAt_ as the time of the next try; until then
// calls return at once, without touching the line or the tags.
bool LinkWorker::EnsureOpen()
{
    if (client_) return true;
    if (Clock::now() < reopenAt_) return false;
    try {
        cnethost::ClientOptions options;
        options.timing.responseTimeout = link_.timeout;
        options.timing.interByteTimeout = link_.interByteTimeout;
        options.readRetries = link_.retries;
        options.lateLimit = link_.lateLimit;
        options.blockCheck = link_.blockCheck;
        options.writeRetries = 0;  // a write whose acknowledgement was lost may have been done
        options.cancellation = cancellation_;
        // If Open throws, client_ stays null, and that is how the rest of the worker knows the
        // link is down.
        client_ = std::make_unique<cnethost::Client>(driver_, opener_.Open(cancellation_.get()), options);
    } catch (const cnethost::Error &e) {
        const std::chrono::milliseconds wait = reopenBackOff_.Step();
        reopenAt_ = Clock::now() + wait;
        Report(std::string(e.what()) + "; trying again in " + std::to_string(wait.count()) + " ms");
        ShowLinkDown(e.what());
        TagsFailed(linkTags_, std::string("link down: ") + e.what());
        return false;
    }
    reopenBackOff_.Reset();
    // The very first opening is not a reconnection.
    if (everOpened_) ++reopens_;
    SyncStats();
    {
        std::lock_guard lock(mutex_);
        counters_.linkUp = true;
    }
    if (everOpened_) Report("open again");
    everOpened_ = true;
    // Forgets the last message, so that the next failure is reported even if it reads the same as
    // the one before.
    lastReport_.clear();
    return true;
}

// Needs a live client_. On return it is null, so callers must test it before using the client
// again.
void LinkWorker::LinkLost(const std::string &why)
{
    // Before the reset, or the counts of this client would be gone with it.
    lostStats_ = Sum(lostStats_, client_->Stats());
    client_.reset();
    ShowLinkDown(why);
    const std::chrono::milliseconds wait = reopenBackOff_.Step();
    reopenAt_ = Clock::now() + wait;
    Report("lost: " + why + "; opening again in " + std::to_string(wait.count()) + " ms");
    TagsFailed(linkTags_, "link lost: " + why);
}

void LinkWorker::CountFailure()
{
    // A failed read counts as a poll too, so failures are a part of polls and not an addition to
    // them.
    std::lock_guard lock(mutex_);
    ++counters_.polls;
    ++counters_.failures;
}

// All the tags get the same failure time, and the store hears of the end of the batch once, after
// the last of them.
void LinkWorker::TagsFailed(const std::vector<size_t> &tags, const std::string &why)
{
    const WallTime now = std::chrono::system_clock::now();
    for (const size_t t : tags) store_.Failed(t, why, now);
    store_.BatchDone(tags);
}

void LinkWorker::StationFailed(uint8_t station, const std::string &why)
{
    StationState &s = Station(station);
    // Tested before `failed` is set below, so a run of failures is reported once, at its start.
    if (!s.failed) Report("station " + std::to_string(station) + ": " + why);
    ShowStation(station, StationCounters::State::Failing, why);
    s.failed = true;
    // NextGroup holds back all groups of this station until then.
    s.retryAt = Clock::now() + s.backOff.Step();
    // Every tag of the station on this link fails, not just those of the read that went wrong.
    std::vector<size_t> tags;
    for (const size_t t : linkTags_) {
        if (config_.tags[t].station == station) tags.push_back(t);
    }
    TagsFailed(tags, why);
}

// Called for a negative reply as well: a station that refuses a request is still alive, so its
// back-off ends.
void LinkWorker::StationAnswered(uint8_t station)
{
    StationState &s = Station(station);
    if (s.failed) Report("station " + std::to_string(station) + " answers again");
    // In the usual case, a station that keeps answering, this spares each poll the lock and the
    // search in ShowStation.
    const bool shown = s.shownAnswering;
    s.failed = false;
    s.retryAt = {};
    s.backOff.Reset();
    if (!shown) ShowStation(station, StationCounters::State::Answering, {});
}

LinkWorker::StationState &LinkWorker::Station(uint8_t station)
{
    // An existing entry is left as it is, with its back-off and failure state; a new one starts
    // with the link's back-off limits.
    return stations_.try_emplace(station, cnethost::BackOff(link_.backOff, link_.backOffMax)).first->second;
}

// What the page and the counters' readers see of a station. Its failure
// time is the first of a run of failures; its last error stays once it
// answers again.
void LinkWorker::ShowStation(uint8_t station, StationCounters::State state, const std::string &why)
{
    Station(station).shownAnswering = state == StationCounters::State::Answering;
    std::lock_guard lock(mutex_);
    for (StationCounters &c : counters_.stations) {
        if (c.station != station) continue;
        if (state == StationCounters::State::Failing) {
            if (c.state != state) c.since = std::chrono::system_clock::now();
            c.lastError = why;
        }
        c.state = state;
    }
}

// A link down fails every station on it, for the link's reason.
void LinkWorker::ShowLinkDown(const std::string &why)
{
    {
        std::lock_guard lock(mutex_);
        // Failed tries to reopen keep the first time: a link lost at 10:00 whose tries fail at
        // 10:01 and 10:02 still shows 10:00.
        if (counters_.linkUp || counters_.downSince == WallTime{}) counters_.downSince = std::chrono::system_clock::now();
        counters_.linkUp = false;
        counters_.linkError = why;
    }
    // Outside the block above, because ShowStation locks mutex_ itself and would deadlock. It also
    // clears shownAnswering, so the first answer after a reopening is shown again.
    for (const uint8_t station : link_.stations) ShowStation(station, StationCounters::State::Failing, "link down: " + why);
}

Reading LinkWorker::ReadBack(const TagConfig &tag)
{
    Reading reading = ReadTag(*client_, tag);
    // A reading with a problem becomes an exception, so RunWrite reports it as a read-back error
    // and does not store it.
    if (reading.problem) throw cnethost::MalformedReplyError(*reading.problem);
    return reading;
}

void LinkWorker::RunWrite(WriteJob &job)
{
    const TagConfig &tag = config_.tags[job.tag];
    // Whether a write frame left at all: a write that failed before its
    // frame went out (the link lost first, the line out of step) is not
    // written, and is said so rather than "unknown".
    auto writeFramesSent = [this] {
        const cnethost::ClientStats stats = client_->Stats();
        // Resynchronising frames carry no write. If frames go from 40 to 41 and resyncs from 2 to
        // 3, the difference stays at 38: no write frame left.
        return stats.frames - stats.resyncs;
    };
    const uint64_t framesBefore = writeFramesSent();
    auto unknown = [&](const std::exception &e) {
        if (client_ && writeFramesSent() == framesBefore) {
            return Json{{"result", "error"}, {"error", std::string(e.what()) + ": no frame went out; not written"}};
        }
        return Unknown(e);
    };
    Json result;
    try {
        // The client is shared by all stations of the link, so each operation sets its station
        // first.
        client_->Options().station = tag.station;
        if (tag.isBit) client_->WriteBit(tag.letter, tag.number, job.bit);
        else client_->WriteWords(tag.letter, tag.number, job.words);
        {
            std::lock_guard lock(mutex_);
            ++counters_.writes;
        }
        result = {{"result", "ok"}};
        // The write is acknowledged by now. A failed read back is caught here and added to the
        // result, which stays "ok".
        try {
            const Reading back = ReadBack(tag);
            result["value"] = back.value;
            store_.Reading(job.tag, back, std::chrono::system_clock::now(), Clock::now());
            store_.BatchDone({job.tag});
        } catch (const std::exception &e) {
            result["read_back_error"] = e.what();
        }
    } catch (const cnethost::NegativeReplyError &e) {
        // The PLC answered and refused, so the outcome is known and "unknown" would be wrong.
        result = {{"result", "error"}, {"error", NegativeText(e)}, {"code", e.Code()}};
    } catch (const cnethost::InvalidRequestError &e) {
        result = {{"result", "error"}, {"error", e.what()}};
    } catch (const cnethost::DriverRefusedError &e) {
        result = {{"result", "error"}, {"error", e.what()}};
    } catch (const cnethost::TransportError &e) {
        // Before LinkLost, which destroys the client whose frame count `unknown` compares.
        result = unknown(e);
        LinkLost(e.what());
    } catch (const cnethost::CancelledError &e) {
        result = e.WriteOutcomeUnknown() ? unknown(e) : Json{{"result", "error"}, {"error", e.what()}};
    } catch (const cnethost::TimeoutError &e) {
        result = unknown(e);
        // Left out when no frame went out, as the PLC then had nothing to answer.
        if (result["result"] == "unknown") result["no_reply"] = true;  // the PLC said nothing (a Modbus client hears 0x0B)
    } catch (const std::exception &e) {
        result = unknown(e);  // whatever it was, the frame may have gone out
    }
    if (result["result"] != "ok") {
        std::lock_guard lock(mutex_);
        ++counters_.writeFailures;
    }
    SyncStats();
    Answer(job, result);
}

void LinkWorker::RunTask(WriteJob &job)
{
    // A task's frames are not counted as RunWrite's are, so after a failure a task that writes is
    // reported as of unknown outcome.
    auto failed = [&](const std::exception &e) {
        return job.taskWrites ? Unknown(e) : Json{{"result", "error"}, {"error", e.what()}};
    };
    Json result;
    try {
        result = job.task(*client_);
    } catch (const cnethost::NegativeReplyError &e) {
        result = {{"result", "error"}, {"error", NegativeText(e)}, {"code", e.Code()}};
    } catch (const cnethost::TimeoutError &e) {
        result = failed(e);
        result["no_reply"] = true;
    } catch (const cnethost::TransportError &e) {
        result = failed(e);
        LinkLost(e.what());
    } catch (const cnethost::CancelledError &e) {
        result = e.WriteOutcomeUnknown() ? Unknown(e) : Json{{"result", "error"}, {"error", e.what()}};
    } catch (const std::exception &e) {
        result = failed(e);
    }
    SyncStats();
    Answer(job, result);
}

// Takes one job at a time and runs it without the lock, so Submit never waits for the line. On a
// stop it leaves the rest to Run, which answers them with the reason for stopping.
void LinkWorker::RunWrites()
{
    for (;;) {
        WriteJob job;
        {
            std::lock_guard lock(mutex_);
            if (writes_.empty() || stop_) return;
            job = std::move(writes_.front());
            writes_.pop_front();
        }
        // Tested for every job, since the one before may have lost the link. The rest are refused
        // at once and do not wait for a reopening.
        if (!client_) {
            Answer(job, {{"result", "error"}, {"error", "link " + link_.name + " is down: not written"}});
            continue;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.queued);
        // In whole milliseconds, and the limit itself still passes: with a maximum of 5000 ms,
        // 5000.9 ms counts as 5000 and is written, 5001 ms is refused.
        if (waited > config_.writeMaxAge) {
            // Late, a write may undo what was decided since: not done at all.
            {
                std::lock_guard lock(mutex_);
                ++counters_.writeFailures;
            }
            Answer(job, {{"result", "error"},
                         {"error", "expired: not written (it waited " + std::to_string(waited.count()) +
                                       " ms, write_max_age is " + std::to_string(config_.writeMaxAge.count()) + " ms)"}});
            continue;
        }
        Beat();
        if (job.task) RunTask(job);
        else RunWrite(job);
    }
}

void LinkWorker::ReadPlanned(const PlannedRead &read, bool confirmed)
{
    // Both clocks are read before the request, so a value is stamped with the start of its read
    // and does not look fresher than it is.
    const WallTime wall = std::chrono::system_clock::now();
    const SteadyTime now = Clock::now();
    const cnethost::ClientStats before = client_->Stats();
    RunPlannedRead(*client_, config_, read, [&](size_t tag, const Reading &r) { store_.Reading(tag, r, wall, now); });
    const SteadyTime::duration took = Clock::now() - now;
    store_.BatchDone(read.tags);
    // Only a read that went as planned says what a frame costs.
    const cnethost::ClientStats after = client_->Stats();
    // A retry or a second confirmation puts extra time and frames into `took`, which would pass
    // for a slower turnaround.
    if (after.retries == before.retries && after.confirmMismatches == before.confirmMismatches &&
        after.lateRepliesDiscarded == before.lateRepliesDiscarded) {
        // A confirmed read goes over the line twice: a plan of 100 bytes in 2 frames is measured
        // as 200 bytes in 4.
        const size_t copies = confirmed ? 2 : 1;
        turnaround_.Add(took, copies * read.bytes, copies * static_cast<size_t>(read.frames), plan_.cost);
    }
}

void LinkWorker::ReplanIfMeasuredOtherwise()
{
    const std::optional<std::chrono::microseconds> measured = turnaround_.Mean();
    if (link_.turnaround || !measured || !WorthReplanning(plan_.cost.turnaround, *measured)) return;
    // Leaves the pointers in groups_ on the replaced plan until the loop below sets them again, so
    // this must not run while a group is being read.
    plan_ = PlanLink(config_, plan_.link, LineCostOf(link_, *measured));
    {
        std::lock_guard lock(mutex_);
        counters_.turnaround = plan_.cost.turnaround;
    }
    // The same groups in the same order: only their reads change.
    for (size_t i = 0; i < groups_.size(); ++i) groups_[i].group = &plan_.groups[i];
    // The old samples were taken under the old plan; the next decision rests on reads made under
    // the new one.
    turnaround_.Clear();
}

void LinkWorker::RunGroup(GroupState &g)
{
    const ReadGroup &group = *g.group;
    for (const PlannedRead &read : group.reads) {
        {
            std::lock_guard lock(mutex_);
            // Looked at before each read, so a stop waits for one read and not for the rest of the
            // round.
            if (stop_) return;
        }
        // Writes go in between the reads of a group too. They may change the client's station or
        // lose the link, hence the test and the options set again below.
        RunWrites();
        if (!client_) return;
        Beat();
        client_->Options().station = group.station;
        client_->Options().confirmReads = group.confirmReads;
        try {
            ReadPlanned(read, group.confirmReads);
            StationAnswered(group.station);
            std::lock_guard lock(mutex_);
            ++counters_.polls;
        } catch (const cnethost::NegativeReplyError &e) {
            // The station answered: only this read's tags are at fault.
            CountFailure();
            StationAnswered(group.station);
            TagsFailed(read.tags, NegativeText(e));
        } catch (const cnethost::CancelledError &) {
            return;  // stopping: the tags keep what they had
        } catch (const cnethost::TransportError &e) {
            CountFailure();
            return LinkLost(e.what());
        } catch (const cnethost::InvalidRequestError &e) {
            // The request itself was refused, which says nothing about the station: its back-off
            // is left alone and the next read goes on.
            CountFailure();
            TagsFailed(read.tags, e.what());
        } catch (const cnethost::DriverRefusedError &e) {
            CountFailure();
            TagsFailed(read.tags, e.what());
        } catch (const cnethost::Error &e) {
            // No reply, or one that is not an answer: the station failed.
            CountFailure();
            StationFailed(group.station, e.what());
            // The group's other reads go to the same silent station and could each cost another
            // time-out.
            return;
        }
    }
}

// Picks the group that may run first and sets `due` to that time. Returns null and leaves `due`
// unset when the plan has no groups.
LinkWorker::GroupState *LinkWorker::NextGroup(SteadyTime &due)
{
    GroupState *next = nullptr;
    for (GroupState &g : groups_) {
        // The later of the group's own time and its station's back-off. A group due at 10 s whose
        // station is held until 14 s gives way to one due at 12 s. On a tie the earlier group in
        // the plan wins.
        const SteadyTime at = std::max(g.due, Station(g.group->station).retryAt);
        if (!next || at < due) {
            next = &g;
            due = at;
        }
    }
    return next;
}

// Waits in slices of at most a second, so that a long back-off still shows
// the worker alive; the callers look again at what is due after each.
void LinkWorker::WaitUntil(SteadyTime when)
{
    Beat();
    when = std::min(when, Clock::now() + std::chrono::seconds(1));
    std::unique_lock lock(mutex_);
    // A submitted write or a stop ends the wait early; with a write already queued it does not
    // wait at all.
    wake_.wait_until(lock, when, [&] { return stop_ || !writes_.empty(); });
}

bool LinkWorker::Stopping() const
{
    std::lock_guard lock(mutex_);
    return stop_;
}

// One turn of the worker: open the link, run the writes, then the group due.
void LinkWorker::Step()
{
    if (!EnsureOpen()) {
        RunWrites();  // refused: the link is down
        WaitUntil(reopenAt_);
        return;
    }
    RunWrites();
    if (!client_) return;  // lost during a write: reopened after its back-off
    SteadyTime due;
    GroupState *g = NextGroup(due);
    // A link without groups still serves writes and tasks, so it keeps turning.
    if (!g) return WaitUntil(Clock::now() + std::chrono::seconds(1));
    if (due > Clock::now()) return WaitUntil(due);
    // With an interval of 1 s, a round due at 10.0 s that ends at 10.4 s is next due at 11.0 s;
    // one that ends at 11.3 s is due at 11.3 s. Rounds missed meanwhile are not made up.
    RunGroup(*g);
    {
        std::lock_guard lock(mutex_);
        ++counters_.rounds;
    }
    SyncStats();
    // The group keeps its phase while it keeps up; once overdue it is due
    // now, and waits only for groups due before it.
    g->due = std::max(g->due + g->group->interval, Clock::now());
    // Last in the turn, when no read of the old plan is under way.
    ReplanIfMeasuredOtherwise();
}

void LinkWorker::Run()
{
    while (!Stopping()) {
        Beat();
        try {
            Step();
        } catch (const std::exception &e) {
            // Whatever went wrong in one turn, the link goes on: said once,
            // and the next turn waits out the link's back-off.
            Report(std::string("unexpected failure, going on: ") + e.what());
            WaitUntil(Clock::now() + link_.backOff);
        } catch (...) {
            Report("unexpected failure, going on");
            WaitUntil(Clock::now() + link_.backOff);
        }
    }
    // Writes still waiting are answered, not dropped silently.
    std::deque<WriteJob> left;
    std::string why;
    {
        std::lock_guard lock(mutex_);
        // stop_ is set by now, so Submit adds nothing more and this swap takes the last of the
        // queue. The callbacks then run without the lock.
        left.swap(writes_);
        why = stopReason_ + ": not written";
    }
    for (WriteJob &job : left) Answer(job, {{"result", "error"}, {"error", why}});
    {
        std::lock_guard lock(mutex_);
        // Set after the leftover writes are answered, so a true WaitStopped means that none is
        // still waiting.
        stopped_ = true;
        running_ = false;
    }
    wake_.notify_all();
}

// A result handed to whoever asked; their failure to take it is theirs.
void LinkWorker::Answer(WriteJob &job, const Json &result)
{
    if (!job.done) return;
    try {
        job.done(result);
    } catch (const std::exception &e) {
        Report(std::string("a write result could not be delivered: ") + e.what());
    } catch (...) {
        Report("a write result could not be delivered");
    }
    // Cleared so that a job is answered once at most.
    job.done = nullptr;
}

}  // namespace cnetgw
