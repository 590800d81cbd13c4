// Reading and writing an Asio stream (serial port or socket): a read with
// a deadline is one read_some raced against a timer on the link's own
// io_context; a write sends every byte or throws.
#pragma once

#include <asio.hpp>

#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif

#include <span>
#include <string>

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
// taken even with a deadline in the past. Those, and a deadline already
// past (draining stale input), need no timer: a timer armed and cancelled
// costs more system calls than the read.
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

template <typename Stream>
void WriteAll(Stream &stream, std::span<const uint8_t> bytes, const std::string &linkName)
{
    std::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) throw TransportError(linkName + ": " + ec.message());
}

}  // namespace cnethost
