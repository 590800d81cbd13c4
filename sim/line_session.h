// One client's end of the line over an asio stream (a TCP socket, a
// pseudo-terminal master, a serial port): bytes read are cut into frames by
// the client's own reader and handed to the Line, which answers them one at
// a time; the session writes each answer's emissions after their delays, so
// pacing and injected delays look on the wire as they would from a PLC, and
// logs each emission when it has been written.
#pragma once

#include <asio.hpp>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "sim/frame_reader.h"
#include "sim/line.h"

namespace cnetsim {

template <class Stream>
class LineSession : public LineClient, public std::enable_shared_from_this<LineSession<Stream>> {
public:
    LineSession(Stream stream, Line &line)
        : stream_(std::move(stream)), timer_(stream_.get_executor()), line_(line), reader_(line.Limits())
    {
    }

    void Start()
    {
        line_.Attach(this->shared_from_this());
        Read();
    }

    void Close()
    {
        closed_ = true;
        asio::error_code ignored;
        stream_.close(ignored);
        timer_.cancel();
    }

    bool Closed() const override { return closed_; }

    void Tick(Clock::time_point now) override
    {
        line_.Take(this->shared_from_this(), reader_.Feed({}, now), now);
    }

    void Play(std::vector<Emission> emissions, std::function<void()> done) override
    {
        playing_ = std::move(emissions);
        next_ = 0;
        done_ = std::move(done);
        PlayNext();
    }

private:
    void Read()
    {
        auto self = this->shared_from_this();
        stream_.async_read_some(asio::buffer(buffer_), [this, self](asio::error_code error, std::size_t n) {
            if (error || closed_) return Close();
            const Clock::time_point now = Clock::now();
            line_.Take(self, reader_.Feed(std::span(buffer_.data(), n), now), now);
            Read();
        });
    }

    void PlayNext()
    {
        if (closed_ || next_ == playing_.size()) return Finish();
        // An answer due at once goes out at once: a timer would cost two
        // system calls per reply for nothing.
        if (playing_[next_].delay <= std::chrono::microseconds::zero()) return WriteNext();
        auto self = this->shared_from_this();
        timer_.expires_after(playing_[next_].delay);
        timer_.async_wait([this, self](asio::error_code error) {
            if (error || closed_) return Finish();
            WriteNext();
        });
    }

    void WriteNext()
    {
        auto self = this->shared_from_this();
        asio::async_write(stream_, asio::buffer(playing_[next_].bytes), [this, self](asio::error_code error, std::size_t) {
            if (error) {
                Close();
                return Finish();
            }
            line_.Sent(playing_[next_], Clock::now());
            ++next_;
            PlayNext();
        });
    }

    void Finish()
    {
        playing_.clear();
        std::function<void()> done = std::move(done_);
        done_ = nullptr;
        if (done) done();
    }

    Stream stream_;
    asio::steady_timer timer_;
    Line &line_;
    FrameReader reader_;
    std::array<std::uint8_t, 512> buffer_{};
    std::vector<Emission> playing_;
    std::size_t next_ = 0;
    std::function<void()> done_;
    bool closed_ = false;
};

}  // namespace cnetsim
