// An event stream of the page read in a thread, as a browser would.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

// Reads a stream in a thread until `until` holds for what came so far.
class StreamReader {
public:
    StreamReader(uint16_t port, std::function<bool(const std::string &)> until) : until_(std::move(until))
    {
        thread_ = std::thread([this, port] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(10, 0);
            auto result = client.Get("/api/events", [this](const char *data, std::size_t length) {
                std::lock_guard lock(mutex_);
                text_.append(data, length);
                return !until_(text_);
            });
            std::lock_guard lock(mutex_);
            status_ = result ? result->status : -1;
        });
    }
    ~StreamReader() { Join(); }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }
    std::string Text()
    {
        std::lock_guard lock(mutex_);
        return text_;
    }
    int Status()
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

private:
    std::function<bool(const std::string &)> until_;
    std::mutex mutex_;
    std::string text_;
    int status_ = 0;
    std::thread thread_;
};

}  // namespace testing_support
