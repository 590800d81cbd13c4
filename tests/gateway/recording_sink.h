// A sink that keeps everything published to it, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/publication_sink.h"

namespace cnetgw {

struct Recorded {
    std::string tag;
    TagState state;
};

class RecordingSink : public PublicationSink {
public:
    void PublishTag(const TagConfig &tag, const TagState &state) override
    {
        {
            std::lock_guard lock(mutex_);
            tags_.push_back({tag.name, state});
        }
        changed_.notify_all();
    }
    void PublishLinkCounters(const LinkConfig &, const LinkCounters &) override {}

    // Waits until `done` holds over what was published (true) or `wait` passes.
    bool WaitFor(const std::function<bool(const std::vector<Recorded> &)> &done,
                 std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return done(tags_); });
    }

    std::vector<Recorded> Of(const std::string &tag)
    {
        std::lock_guard lock(mutex_);
        std::vector<Recorded> of;
        for (const Recorded &r : tags_) {
            if (r.tag == tag) of.push_back(r);
        }
        return of;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Recorded> tags_;
};

// The last publication of `tag` satisfies `is`.
inline std::function<bool(const std::vector<Recorded> &)> Last(const std::string &tag,
                                                               std::function<bool(const TagState &)> is)
{
    return [tag, is](const std::vector<Recorded> &all) {
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->tag == tag) return is(it->state);
        }
        return false;
    };
}

}  // namespace cnetgw
