// One line between a host and the simulator over an asio stream (a TCP
// socket, a pseudo-terminal master, a serial port): bytes read are fed to
// the simulator as they come; its answers are written in order, each after
// its delay, so pacing and injected delays look on the wire as they would
// from a PLC.
#pragma once

#include <asio.hpp>

#include <array>
#include <deque>
#include <memory>

#include "sim/simulator.h"

namespace cnetsim {

template <class Stream>
class LineSession : public std::enable_shared_from_this<LineSession<Stream>> {
public:
    LineSession(Stream stream, Simulator &simulator)
        : stream_(std::move(stream)), timer_(stream_.get_executor()), simulator_(simulator)
    {
    }

    void Start() { Read(); }

    void Close()
    {
        closed_ = true;
        asio::error_code ignored;
        stream_.close(ignored);
        timer_.cancel();
    }

    bool Closed() const { return closed_; }

private:
    void Read()
    {
        auto self = this->shared_from_this();
        stream_.async_read_some(asio::buffer(buffer_), [this, self](asio::error_code error, std::size_t n) {
            if (error || closed_) return Close();
            Queue(simulator_.Receive(std::span(buffer_.data(), n), Clock::now()));
            Read();
        });
    }

    void Queue(std::vector<Emission> emissions)
    {
        for (Emission &emission : emissions) queue_.push_back(std::move(emission));
        if (!writing_) WriteNext();
    }

    void WriteNext()
    {
        writing_ = !queue_.empty() && !closed_;
        if (!writing_) return;
        // An answer due at once goes out at once: a timer would cost two
        // system calls per reply for nothing.
        if (queue_.front().delay <= std::chrono::microseconds::zero()) return WriteFront();
        auto self = this->shared_from_this();
        timer_.expires_after(queue_.front().delay);
        timer_.async_wait([this, self](asio::error_code error) {
            if (error || closed_) return;
            WriteFront();
        });
    }

    void WriteFront()
    {
        auto self = this->shared_from_this();
        sending_ = std::move(queue_.front().bytes);
        queue_.pop_front();
        asio::async_write(stream_, asio::buffer(sending_), [this, self](asio::error_code error, std::size_t) {
            if (error) return Close();
            WriteNext();
        });
    }

    Stream stream_;
    asio::steady_timer timer_;
    Simulator &simulator_;
    std::array<std::uint8_t, 512> buffer_{};
    std::deque<Emission> queue_;
    Bytes sending_;
    bool writing_ = false;
    bool closed_ = false;
};

}  // namespace cnetsim
