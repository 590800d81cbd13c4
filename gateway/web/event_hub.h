// Fans the gateway's changes out to the page's server-sent-event streams.
//
// The gateway's workers publish from their own threads and must never wait
// for a browser: each stream has a bounded queue, and a stream that falls
// that far behind loses its queue and is told to fetch the whole picture
// again (a "resync" event) rather than holding memory without bound. The
// number of streams is capped, since each holds one of the server's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace cnetweb {

class EventHub;

// One open stream. Ends (Next returns false) when the hub closes.
class EventStream {
public:
    ~EventStream();
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    // Waits up to `wait` for events; appends every queued one to `out`
    // (nothing when the wait ran out). False once the hub has closed.
    bool Next(std::string &out, std::chrono::milliseconds wait);

private:
    friend class EventHub;
    struct Queue {
        std::deque<std::string> events;
        bool overflowed = false;
    };
    EventStream(EventHub &hub, std::list<Queue>::iterator queue) : hub_(hub), queue_(queue) {}
    EventHub &hub_;
    std::list<Queue>::iterator queue_;
};

class EventHub {
public:
    EventHub(std::size_t maxStreams, std::size_t maxQueuedPerStream);

    // A new stream, or nullptr when maxStreams are open or the hub is closed.
    std::unique_ptr<EventStream> Open();
    // Queues one event, in the text/event-stream form, for every stream.
    void Publish(const std::string &name, const std::string &data);
    // Ends every stream and refuses new ones (before the server stops).
    void Close();
    std::size_t OpenStreams() const;
    std::size_t MaxStreams() const { return maxStreams_; }

    // One event in the text/event-stream form.
    static std::string Format(const std::string &name, const std::string &data);

private:
    friend class EventStream;
    std::size_t maxStreams_;
    std::size_t maxQueued_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<EventStream::Queue> queues_;
    bool closed_ = false;
};

}  // namespace cnetweb
