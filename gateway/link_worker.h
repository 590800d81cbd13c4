// One thread per link. A serial line is a half-duplex bus: one transaction
// at a time on it, so everything on the link (polls of every station,
// writes, reads back) runs on this thread, in turn. Writes go ahead of the
// next poll. A station that fails (no reply, a garbled reply) waits out a
// back-off that doubles up to its limit, so it costs the others on its line
// no more than its time-out each back-off; a link that fails (port gone,
// connection closed) is opened again with the same back-off. A group whose
// round is due runs as soon as the line is free: the line is never idle
// while a group is due, and a group that overran its interval runs again
// at once (after any that were due before it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/config.h"
#include "gateway/frame_plan.h"
#include "gateway/link_counters.h"
#include "gateway/link_opener.h"
#include "gateway/tag_store.h"
#include "gateway/turnaround_meter.h"
#include "gateway/write_job.h"
#include "host/back_off.h"
#include "host/client.h"
#include "host/driver.h"

namespace cnetgw {

// Writes waiting on one link, at most: a flood is refused, not queued for hours.
inline constexpr size_t kWritesWaiting = 64;

class LinkWorker {
    struct StationState {
        explicit StationState(cnethost::BackOff b) : backOff(b) {}
        SteadyTime retryAt{};
        cnethost::BackOff backOff;
        bool failed = false;
        bool shownAnswering = false;  // what counters_ say of it, without taking the lock
    };

public:
    // What a worker hands on to its successor when a reloaded map keeps its
    // link's settings: the open client, the back-offs of the link and its
    // stations, the counters, the measured turnaround and a simulator's
    // memory. Only the poll plan is the new map's.
    struct Session {
        std::unique_ptr<cnethost::Client> client;
        std::shared_ptr<cnethost::Cancellation> cancellation;  // the client's
        std::shared_ptr<cnetsim::Simulator> simulator;
        SteadyTime reopenAt{};
        cnethost::BackOff reopenBackOff{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
        bool everOpened = false;
        std::string lastReport;
        cnethost::ClientStats lostStats;
        uint64_t reopens = 0;
        std::map<uint8_t, StationState> stations;
        LinkCounters counters;
        std::chrono::microseconds turnaround{0};
    };

    LinkWorker(const GatewayConfig &config, const LinkPlan &plan, std::shared_ptr<const cnethost::Driver> driver,
               TagStore &store, std::optional<Session> session = std::nullopt);
    ~LinkWorker();

    void Start();
    // Finishes the operation in flight and stops; WaitStopped waits for
    // that until `deadline`; Cancel cuts the operation short (a write frame
    // on the line is then reported as of unknown outcome); Join waits.
    void RequestStop();
    bool WaitStopped(SteadyTime deadline);
    void Cancel();
    void Join();
    // After Join: the session, for a worker on the next map; none when the
    // worker was cut short (its client's state is then not to be trusted).
    std::optional<Session> TakeSession();
    // The reason given to the writes still waiting when it stops.
    void StopReason(std::string why);

    void Submit(WriteJob job);
    LinkCounters Counters() const;
    // Why the worker looks stuck: no sign of life for longer than its
    // slowest operation can take. Empty while it moves.
    std::optional<std::string> Stuck(SteadyTime now) const;
    const LinkConfig &Link() const { return link_; }

private:
    struct GroupState {
        const ReadGroup *group;
        SteadyTime due;
    };
    void TakeOver(Session session);
    void Run();
    void Step();
    bool Stopping() const;
    void Answer(WriteJob &job, const Json &result);
    bool EnsureOpen();
    void LinkLost(const std::string &why);
    void RunWrites();
    void RunWrite(WriteJob &job);
    void RunTask(WriteJob &job);
    Reading ReadBack(const TagConfig &tag);
    void RunGroup(GroupState &g);
    void ReadPlanned(const PlannedRead &read, bool confirmed);
    void ReplanIfMeasuredOtherwise();
    void StationFailed(uint8_t station, const std::string &why);
    void StationAnswered(uint8_t station);
    StationState &Station(uint8_t station);
    void ShowStation(uint8_t station, StationCounters::State state, const std::string &why);
    void ShowLinkDown(const std::string &why);
    void CountFailure();
    void TagsFailed(const std::vector<size_t> &tags, const std::string &why);
    GroupState *NextGroup(SteadyTime &due);
    void WaitUntil(SteadyTime when);
    void SyncStats();
    void Report(const std::string &message);
    void Beat();

    const GatewayConfig &config_;
    const LinkConfig &link_;
    LinkPlan plan_;  // made again once the link's turnaround is measured, unless set
    TurnaroundMeter turnaround_;
    std::shared_ptr<const cnethost::Driver> driver_;
    TagStore &store_;
    LinkOpener opener_;
    std::unique_ptr<cnethost::Client> client_;
    std::vector<GroupState> groups_;
    std::map<uint8_t, StationState> stations_;
    std::vector<size_t> linkTags_;
    SteadyTime reopenAt_{};
    cnethost::BackOff reopenBackOff_;
    bool everOpened_ = false;
    std::string lastReport_;
    cnethost::ClientStats lostStats_;  // of the clients that went with their links
    uint64_t reopens_ = 0;

    std::thread thread_;
    mutable std::mutex mutex_;  // writes_, stop_, counters_
    std::condition_variable wake_;
    std::deque<WriteJob> writes_;
    bool stop_ = false;
    bool stopped_ = false;
    LinkCounters counters_;
    std::atomic<SteadyTime::rep> beat_{0};  // steady clock ticks of the last sign of life
    std::atomic<bool> running_{false};      // between Start and the end of Run
    std::shared_ptr<cnethost::Cancellation> cancellation_ = std::make_shared<cnethost::Cancellation>();
    bool cancelled_ = false;
    std::string stopReason_ = "the gateway is stopping";  // under mutex_
};

}  // namespace cnetgw
