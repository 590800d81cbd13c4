/*
 * Copies each published event into one bounded queue per open stream and wakes the streams waiting
 * in Next, all under the hub's single mutex. A stream holds an iterator to its queue and erases
 * that queue when destroyed, so the hub must outlive its streams.
 */
#include "gateway/web/event_hub.h"

namespace cnetweb {

EventHub::EventHub(std::size_t maxStreams, std::size_t maxQueuedPerStream)
    : maxStreams_(maxStreams), maxQueued_(maxQueuedPerStream)
{
}

std::unique_ptr<EventStream> EventHub::Open()
{
    std::lock_guard lock(mutex_);
    if (closed_ || queues_.size() >= maxStreams_) return nullptr;
    queues_.emplace_back();
    // List iterators stay valid while other streams come and go, which a vector's would not.
    return std::unique_ptr<EventStream>(new EventStream(*this, std::prev(queues_.end())));
}

std::string EventHub::Format(const std::string &name, const std::string &data)
{
    // data never holds a line break: it is one line of JSON.
    return "event: " + name + "\ndata: " + data + "\n\n";
}

void EventHub::Publish(const std::string &name, const std::string &data)
{
    const std::string event = Format(name, data);
    {
        std::lock_guard lock(mutex_);
        if (closed_ || queues_.empty()) return;
        for (EventStream::Queue &queue : queues_) {
            if (queue.overflowed) continue;
            // With a limit of 3, a fourth unread event empties the queue and is itself dropped;
            // later ones are skipped until Next has reported the resync.
            if (queue.events.size() >= maxQueued_) {
                queue.events.clear();
                queue.overflowed = true;
                continue;
            }
            queue.events.push_back(event);
        }
    }
    changed_.notify_all();
}

void EventHub::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::size_t EventHub::OpenStreams() const
{
    std::lock_guard lock(mutex_);
    return queues_.size();
}

EventStream::~EventStream()
{
    std::lock_guard lock(hub_.mutex_);
    hub_.queues_.erase(queue_);
}

bool EventStream::Next(std::string &out, std::chrono::milliseconds wait)
{
    std::unique_lock lock(hub_.mutex_);
    hub_.changed_.wait_for(lock, wait, [&] {
        return hub_.closed_ || queue_->overflowed || !queue_->events.empty();
    });
    // Closing comes before delivery: events still queued are not handed out.
    if (hub_.closed_) return false;
    if (queue_->overflowed) {
        // Reset under the lock, so events published from here on are queued again and follow the
        // resync.
        queue_->overflowed = false;
        out += EventHub::Format("resync", "{}");
        return true;
    }
    for (std::string &event : queue_->events) out += event;
    queue_->events.clear();
    return true;
}

}  // namespace cnetweb
