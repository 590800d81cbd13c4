// The running gateway: one worker per link, the tag store between them and
// the sinks, the write path, and a supervisor that marks stale tags,
// republishes every publish_every and publishes the link counters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/config.h"
#include "gateway/frame_plan.h"
#include "gateway/link_worker.h"
#include "gateway/map_change.h"
#include "gateway/publication_sink.h"
#include "gateway/tag_store.h"
#include "gateway/write_path.h"
#include "host/driver.h"

namespace cnetgw {

// What the gateway on a reloaded map takes over from the one before it:
// the sessions of the links it keeps and the word on the tags it keeps.
struct Inheritance {
    std::map<std::string, LinkWorker::Session> links;  // by name
    std::map<std::string, TagStore::Entry> tags;       // by name
    WritePath::Memory writes;
    SteadyTime pausedAt{};  // when the workers were asked to stop
};

class Gateway {
public:
    // The sinks are added before Start. std::runtime_error when the write
    // log cannot be opened.
    Gateway(const GatewayConfig &config, std::shared_ptr<const cnethost::Driver> driver, Inheritance inherited = {});
    ~Gateway();

    void AddSink(std::shared_ptr<PublicationSink> sink) { sinks_.Add(std::move(sink)); }
    void Start();
    // Every worker finishes its operation in flight; then the sinks go offline.
    void Stop();
    // Stops for a reload to the map `change` leads to: every worker at the
    // end of its turn (the writes still waiting answered, not written). The
    // sinks are left as they are: the next gateway takes them over, or the
    // caller hands them over (PublicationSink::HandOver). What `change`
    // keeps is handed on.
    Inheritance Handover(const MapChange &change);

    TagStore &Store() { return store_; }
    const TagStore &Store() const { return store_; }
    WritePath &Writes() { return writes_; }
    const WritePath &Writes() const { return writes_; }
    // A job for a link's worker, run ahead of its next poll (write jobs and
    // tasks alike; see WriteJob).
    void RunOnLink(size_t link, WriteJob job) { workers_.at(link)->Submit(std::move(job)); }
    const GatewayConfig &Config() const { return config_; }
    std::vector<LinkCounters> Counters() const;
    // What has stopped moving (a link worker, the publishing loop), if anything.
    std::optional<std::string> Stuck() const;

private:
    void Supervise();
    void StopWorkers(SteadyTime::duration patience);

    const GatewayConfig &config_;
    std::vector<LinkPlan> plans_;
    SinkFanOut sinks_;
    TagStore store_;
    std::unique_ptr<WriteLog> writeLog_;  // none without [gateway] write_log
    WritePath writes_;
    std::vector<std::unique_ptr<LinkWorker>> workers_;
    std::thread supervisor_;
    std::atomic<SteadyTime::rep> supervisorBeat_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> started_ = false;
};

}  // namespace cnetgw
