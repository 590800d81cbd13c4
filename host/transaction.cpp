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
// A line that never goes quiet after a time-out is given this many response
// time-outs before the next frame goes out anyway.
constexpr int kQuietWaitLimit = 4;

std::string Milliseconds(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

std::string Tries(int tries) { return tries == 1 ? std::string() : " (" + std::to_string(tries) + " tries)"; }

}  // namespace

Transaction::Transaction(const Driver &driver, DriverRecords &records, Link &link, const Timing &timing,
                         const TraceHook &trace)
    : driver_(driver), records_(records), link_(link), timing_(timing), trace_(trace)
{
}

void Transaction::Run(int frame, int retries)
{
    for (int attempt = 0;; ++attempt) {
        try {
            Attempt(frame);
            return;
        } catch (const TimeoutError &e) {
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
    Trace(TraceDirection::Sent, bytes);
    link_.Send(bytes);
}

size_t Transaction::ReceiveReply()
{
    // Bytes the reply does not overwrite must not pass for part of it.
    std::fill(records_.receive.begin(), records_.receive.end(), 0);
    const std::span<uint8_t> buffer(records_.receive);
    const int station = records_.request.station;
    size_t received = 0;
    Clock::time_point deadline = Clock::now() + timing_.responseTimeout;
    for (;;) {
        const size_t n = link_.ReceiveSome(buffer.subspan(received), deadline);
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
            return *length;
        }
        if (received == buffer.size()) {
            Trace(TraceDirection::Received, buffer.first(received));
            throw MalformedReplyError("reply from station " + std::to_string(station) + " has no end within " +
                                      std::to_string(buffer.size()) + " bytes");
        }
        deadline = Clock::now() + timing_.interByteTimeout;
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
    const Clock::time_point giveUp = Clock::now() + kQuietWaitLimit * timing_.responseTimeout;
    for (;;) {
        const Clock::time_point quietUntil = std::min(giveUp, Clock::now() + timing_.responseTimeout);
        const size_t n = link_.ReceiveSome(late, quietUntil);
        if (n == 0 || Clock::now() >= giveUp) {
            if (n > 0) Trace(TraceDirection::Discarded, {late.data(), n});
            return;
        }
        Trace(TraceDirection::Discarded, {late.data(), n});
    }
}

void Transaction::Trace(TraceDirection direction, std::span<const uint8_t> bytes) const
{
    if (trace_) trace_({direction, std::chrono::system_clock::now(), bytes});
}

}  // namespace cnethost
