// Reading and writing an Asio stream (serial port or socket): a read with
// a deadline is a poll() and a read on POSIX, a read_some raced against a
// timer on the link's own io_context on Windows; a write sends every byte
// or throws.
#pragma once

#include <asio.hpp>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <string>
#include <system_error>

#include "host/errors.h"
#include "host/link.h"

namespace cnethost {

[[noreturn]] inline void ThrowReadError(const std::error_code &error, const std::string &linkName)
{
    const std::string why = error == asio::error::eof ? "connection closed" : error.message();
    throw TransportError(linkName + ": " + why);
}

// How many bytes wait to be read; 0 where the system cannot tell.
template <typename Stream>
size_t BytesWaiting(Stream &stream)
{
#if defined(FIONREAD) && !defined(_WIN32)
    int waiting = 0;
    if (::ioctl(stream.native_handle(), FIONREAD, &waiting) == 0 && waiting > 0) return static_cast<size_t>(waiting);
#else
    (void)stream;
#endif
    return 0;
}

// Bytes read (0 when the deadline came first); bytes already waiting are
// taken even with a deadline in the past (draining stale input).
#if !defined(_WIN32)
// A poll() on the descriptor, then one read: two system calls whether the
// bytes wait or not. An Asio timer raced against an async read costs a
// timer armed and cancelled and a turn of the event loop on top, and this
// read is the one of every round trip that waits for the reply.
template <typename Stream>
size_t ReadSomeUntil(asio::io_context &, Stream &stream, std::span<uint8_t> buffer, Clock::time_point deadline,
                     const std::string &linkName)
{
    const int fd = stream.native_handle();
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000)));
        if (polled < 0 && errno != EINTR) ThrowReadError(std::error_code(errno, std::system_category()), linkName);
        if (polled <= 0) {
            if (Clock::now() >= deadline) return 0;
            continue;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) ThrowReadError(asio::error::eof, linkName);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ThrowReadError(std::error_code(errno, std::system_category()), linkName);
        }
        if (Clock::now() >= deadline) return 0;
    }
}
#else
template <typename Stream>
size_t ReadSomeUntil(asio::io_context &io, Stream &stream, std::span<uint8_t> buffer,
                     Clock::time_point deadline, const std::string &linkName)
{
    std::error_code readError;
    if (BytesWaiting(stream) > 0) {
        const size_t n = stream.read_some(asio::buffer(buffer.data(), buffer.size()), readError);
        if (readError) ThrowReadError(readError, linkName);
        return n;
    }
    if (Clock::now() >= deadline) return 0;

    size_t received = 0;
    asio::steady_timer timer(io, deadline);
    stream.async_read_some(asio::buffer(buffer.data(), buffer.size()), [&](std::error_code ec, size_t n) {
        readError = ec;
        received = n;
        timer.cancel();
    });
    timer.async_wait([&](std::error_code ec) {
        if (!ec) stream.cancel();
    });
    io.restart();
    io.run();
    if (readError && readError != asio::error::operation_aborted) ThrowReadError(readError, linkName);
    return received;
}
#endif

template <typename Stream>
void WriteAll(Stream &stream, std::span<const uint8_t> bytes, const std::string &linkName)
{
    std::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) throw TransportError(linkName + ": " + ec.message());
}

}  // namespace cnethost
