// Reading and writing an Asio stream (serial port or socket): a read with
// a deadline is one read_some raced against a timer on the link's own
// io_context; a write sends every byte or throws.
#pragma once

#include <asio.hpp>

#include <span>
#include <string>

#include "host/errors.h"
#include "host/link.h"

namespace cnethost {

// Bytes read (0 when the deadline came first). The read is started before
// the timer, and Asio tries a read at once when it is started, so bytes that
// are already waiting are taken even with a deadline in the past.
template <typename Stream>
size_t ReadSomeUntil(asio::io_context &io, Stream &stream, std::span<uint8_t> buffer,
                     Clock::time_point deadline, const std::string &linkName)
{
    size_t received = 0;
    std::error_code readError;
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
    if (readError && readError != asio::error::operation_aborted) {
        const std::string why = readError == asio::error::eof ? "connection closed" : readError.message();
        throw TransportError(linkName + ": " + why);
    }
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
