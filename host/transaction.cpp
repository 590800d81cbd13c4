#include "host/transaction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "host/errors.h"
#include "host/reply_framing.h"
#include "protocol/control_bytes.h"
#include "protocol/frame_text.h"

namespace cnethost {
namespace {

// <NAK> station(2) command(3) code(4) <ETX>
constexpr size_t kNakCodeAt = 6;
constexpr size_t kNakCodeLength = 4;

std::string Milliseconds(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

std::string Tries(int tries) { return tries == 1 ? std::string() : " (" + std::to_string(tries) + " tries)"; }

}  // namespace

Transaction::Transaction(const Driver &driver, DriverRecords &records, Link &link, const ClientOptions &options,
                         ClientStats &stats)
    : driver_(driver),
      records_(records),
      link_(link),
      options_(options),
      timing_(options.timing),
      trace_(options.trace),
      stats_(stats)
{
}

void Transaction::Run(int frame, int retries)
{
    sent_ = false;
    for (int attempt = 0;; ++attempt) {
        try {
            if (attempt > 0) ++stats_.retries;
            Attempt(frame);
            return;
        } catch (const TimeoutError &e) {
            ++stats_.timeouts;
            // The reply may still come; it must not be taken as the answer to
            // the next frame sent, whichever that is.
            WaitForQuietLine();
            if (attempt >= retries) throw TimeoutError(e.what() + Tries(attempt + 1));
        } catch (const MalformedReplyError &e) {
            if (attempt >= retries) throw MalformedReplyError(e.what() + Tries(attempt + 1));
        }
    }
}

void Transaction::Attempt(int frame)
{
    DiscardWaitingInput();
    SendFrame(frame);
    Decode(frame, ReceiveReply());
}

void Transaction::DiscardWaitingInput()
{
    // A late reply to an earlier frame, or noise, must not be read as this
    // frame's answer: whatever is waiting now is thrown away (and traced).
    std::array<uint8_t, 256> stale;
    for (;;) {
        const size_t n = link_.ReceiveSome(stale, Clock::now());
        if (n == 0) break;
        Trace(TraceDirection::Discarded, {stale.data(), n});
    }
    link_.DiscardInput();
}

void Transaction::SendFrame(int frame)
{
    const DriverRequest &request = records_.request;
    const std::span<const uint8_t> bytes(records_.send.data() + request.sendOffset[frame - 1],
                                         request.sendLength[frame - 1]);
    ThrowIfCancelled();
    Trace(TraceDirection::Sent, bytes);
    sent_ = true;
    link_.Send(bytes);
    ++stats_.frames;
}

size_t Transaction::ReceiveReply()
{
    // Bytes the reply does not overwrite must not pass for part of it.
    std::fill(records_.receive.begin(), records_.receive.end(), 0);
    const std::span<uint8_t> buffer(records_.receive);
    const int station = records_.request.station;
    size_t received = 0;
    const Clock::time_point sentAt = Clock::now();
    const Clock::time_point responseDeadline = sentAt + timing_.responseTimeout;
    Clock::time_point deadline = responseDeadline;
    for (;;) {
        const size_t n = ReceiveUntil(buffer.subspan(received), deadline);
        if (n == 0) {
            if (received == 0) {
                throw TimeoutError("no reply from station " + std::to_string(station) + " within " +
                                   Milliseconds(timing_.responseTimeout));
            }
            Trace(TraceDirection::Received, buffer.first(received));
            throw TimeoutError("reply from station " + std::to_string(station) + " incomplete: " +
                               std::to_string(received) + " bytes, then nothing for " +
                               Milliseconds(timing_.interByteTimeout));
        }
        received += n;
        if (const auto length = CompleteReplyLength(buffer.first(received))) {
            Trace(TraceDirection::Received, buffer.first(*length));
            stats_.AddResponse(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sentAt));
            return *length;
        }
        if (received == buffer.size()) {
            Trace(TraceDirection::Received, buffer.first(received));
            throw MalformedReplyError("reply from station " + std::to_string(station) + " has no end within " +
                                      std::to_string(buffer.size()) + " bytes");
        }
        // Without an inter-byte limit the whole reply has the response time-out.
        deadline = timing_.interByteTimeout.count() > 0 ? Clock::now() + timing_.interByteTimeout : responseDeadline;
    }
}

void Transaction::Decode(int frame, size_t replyLength)
{
    DriverRequest &request = records_.request;
    request.currentFrame = static_cast<uint8_t>(frame);
    request.mode = MODE_DECODE;
    const int32_t result = driver_.Call(records_);
    if (result == CNETDRV_RESULT_OK) return;
    // A reply the driver refuses is left as it came.
    const std::string replyText = cnetprotocol::FrameText({records_.receive.data(), replyLength});
    if (result == CNETDRV_RESULT_MALFORMED_REPLY) {
        throw MalformedReplyError("reply " + replyText + " is not a valid answer to " +
                                  cnetprotocol::FrameText({records_.send.data() + request.sendOffset[frame - 1],
                                                           request.sendLength[frame - 1]}));
    }
    if (result != CNETDRV_RESULT_NEGATIVE_REPLY) {
        throw DriverRefusedError(result, "decode of frame " + std::to_string(frame));
    }

    // The driver leaves a negative reply in the buffer. It is ours only if it
    // echoes our station and command: a NAK for another station on the same
    // line, or one that lost its code, is as good as garbage.
    const uint8_t *reply = records_.receive.data();
    const uint8_t *sent = records_.send.data() + request.sendOffset[frame - 1];
    if (replyLength < kNakCodeAt + kNakCodeLength + 1 || reply[0] != cnetprotocol::NAK || std::memcmp(reply + 1, sent + 1, 5) != 0) {
        throw MalformedReplyError("negative reply " + replyText + " does not answer the frame sent");
    }
    throw NegativeReplyError(std::string(reinterpret_cast<const char *>(reply + kNakCodeAt), kNakCodeLength),
                             request.station);
}

void Transaction::WaitForQuietLine()
{
    std::array<uint8_t, 256> late;
    const Clock::time_point giveUp = Clock::now() + options_.LateLimit();
    for (;;) {
        const Clock::time_point quietUntil = std::min(giveUp, Clock::now() + timing_.responseTimeout);
        const size_t n = ReceiveUntil(late, quietUntil);
        if (n == 0 || Clock::now() >= giveUp) {
            if (n > 0) Trace(TraceDirection::Discarded, {late.data(), n});
            return;
        }
        Trace(TraceDirection::Discarded, {late.data(), n});
    }
}

size_t Transaction::ReceiveUntil(std::span<uint8_t> buffer, Clock::time_point deadline)
{
    for (;;) {
        ThrowIfCancelled();
        const Clock::time_point slice = options_.cancellation ? Clock::now() + Cancellation::kPollSlice : deadline;
        const size_t n = link_.ReceiveSome(buffer, std::min(deadline, slice));
        if (n > 0 || Clock::now() >= deadline) return n;
    }
}

void Transaction::ThrowIfCancelled() const
{
    if (options_.cancellation && options_.cancellation->Cancelled()) throw CancelledError();
}

void Transaction::Trace(TraceDirection direction, std::span<const uint8_t> bytes) const
{
    if (trace_) trace_({direction, std::chrono::system_clock::now(), bytes});
}

}  // namespace cnethost
