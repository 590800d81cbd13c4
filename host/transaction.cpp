#include "host/transaction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "host/errors.h"
#include "protocol/control_bytes.h"
#include "protocol/frame_text.h"

namespace cnethost {
namespace {

// <NAK> station(2) command(3) code(4) <ETX>
constexpr size_t kNakCodeAt = 6;
constexpr size_t kNakCodeLength = 4;
// Sends owed and never answered pile up when replies come damaged beyond
// recognition; past this many, the oldest are forgotten (all are copies of
// one frame, and no line has this many replies on its way).
constexpr size_t kMostOwed = 64;
// Input waiting before a send that is read (and traced) rather than flushed.
constexpr size_t kMostDiscarded = 64 * 1024;

std::string Milliseconds(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

std::string Tries(int tries) { return tries == 1 ? std::string() : " (" + std::to_string(tries) + " tries)"; }

std::string SendName(uint64_t number) { return "#" + std::to_string(number); }

// Why the last bad answer was bad, thrown when no try is left.
struct Failure {
    enum class Kind { None, Malformed, Incomplete } kind = Kind::None;
    std::string message;

    [[noreturn]] void Throw(const std::string &suffix) const
    {
        if (kind == Kind::Incomplete) throw TimeoutError(message + suffix);
        throw MalformedReplyError(message + suffix);
    }
};

}  // namespace

Transaction::Transaction(const Driver &driver, DriverRecords &records, Link &link, const ClientOptions &options,
                         ClientStats &stats)
    : driver_(driver), records_(records), link_(link), options_(options), stats_(stats), stream_(records.receive.size())
{
}

void Transaction::Run(int frame, FrameKind kind)
{
    // A decode changes the request record (the frame's data length, a
    // contact frame's address): each reply judged starts from this.
    requestBefore_ = records_.request;
    sent_ = false;
    copies_ = 0;
    const int retries = kind == FrameKind::Write ? options_.writeRetries : options_.readRetries;
    for (int reconnects = 0;; ++reconnects) {
        try {
            Accept(frame, kind, retries);
            return;
        } catch (const TransportError &e) {
            if (reconnects >= options_.reconnectAttempts || !link_.CanReopen()) throw;
            // A write on the line may have been done: sent again only as a retry.
            const bool writeSpent = kind == FrameKind::Write && sent_ && copies_ > retries;
            if (writeSpent) throw;
            Reconnect(e.what());
            if (kind == FrameKind::Read) copies_ = 0;  // a read lost with its link is not a failed try
        }
    }
}

void Transaction::Accept(int frame, FrameKind kind, int retries)
{
    std::vector<uint8_t> reading = Exchange(frame, retries);
    if (kind != FrameKind::Read || !options_.confirmReads) return;
    // A changed hex digit passes the driver's checks: two readings that agree
    // are all but certain to be what the PLC sent.
    for (int mismatches = 0;;) {
        copies_ = 0;
        std::vector<uint8_t> again = Exchange(frame, retries);
        if (again == reading) return;
        ++stats_.confirmMismatches;
        Trace(TraceDirection::Discarded, reading, 0, "the reading did not match the next one");
        if (++mismatches > retries) {
            throw MalformedReplyError("two readings of " + cnetprotocol::FrameText(FrameBytes(frame)) + " differed " +
                                      std::to_string(mismatches) + " times in a row");
        }
        reading = std::move(again);
    }
}

std::vector<uint8_t> Transaction::Exchange(int frame, int retries)
{
    const std::span<const uint8_t> request = FrameBytes(frame);
    const std::string station = std::to_string(records_.request.station);
    MakeWayFor(request);
    SendCopy(request, copies_ > 0);
    Failure failure;
    for (;;) {
        std::vector<uint8_t> reply;
        const Got got = Receive(responseDeadline_, reply);
        if (got == Got::Quiet) {
            if (failure.kind == Failure::Kind::None) {
                ++stats_.timeouts;
                Trace(TraceDirection::Timeout, {}, sends_, "no reply within " + Milliseconds(options_.timing.responseTimeout));
                failure = {Failure::Kind::Incomplete,
                           "no reply from station " + station + " within " + Milliseconds(options_.timing.responseTimeout)};
            }
            if (copies_ > retries) failure.Throw(Tries(copies_));
            SendCopy(request, true);
            failure = {};
            continue;
        }
        if (!EchoesRequest(reply, request)) {
            // Another station's answer, or one damaged in its first bytes:
            // not counted, so the next frame waits for the real one.
            Trace(TraceDirection::Discarded, reply, 0, "not an answer to " + SendName(sends_));
            failure = {Failure::Kind::Malformed, "reply " + cnetprotocol::FrameText(reply) + " is not a valid answer to " +
                                                     cnetprotocol::FrameText(request)};
            continue;
        }
        const OwedSend answered = TakeOldestOwed();
        Trace(TraceDirection::Received, reply, answered.number);
        if (got == Got::Reply) {
            std::string why;
            if (Judge(frame, reply, why) == Verdict::Answer) {
                stats_.AddResponse(
                    std::chrono::duration_cast<std::chrono::microseconds>(link_.Now() - answered.sentAt));
                return reply;
            }
            failure = {Failure::Kind::Malformed, why};
        } else {
            // The inter-byte time-out ended this reply's window: a time-out too.
            ++stats_.timeouts;
            Trace(TraceDirection::Timeout, {}, answered.number,
                  "reply incomplete, then nothing for " + Milliseconds(Gap()));
            failure = {Failure::Kind::Incomplete, "reply from station " + station + " incomplete: " +
                                                      std::to_string(reply.size()) + " bytes, then nothing for " +
                                                      Milliseconds(Gap())};
        }
        // A later copy still owed may bring a good answer; else try again now.
        if (!owed_.empty()) continue;
        if (copies_ > retries) failure.Throw(Tries(copies_));
        SendCopy(request, true);
        failure = {};
    }
}

Transaction::Verdict Transaction::Judge(int frame, std::span<const uint8_t> reply, std::string &why)
{
    // Bytes the reply does not overwrite must not pass for part of it.
    std::fill(records_.receive.begin(), records_.receive.end(), 0);
    std::copy(reply.begin(), reply.end(), records_.receive.begin());
    DriverRequest &request = records_.request;
    request = requestBefore_;
    request.currentFrame = static_cast<uint8_t>(frame);
    request.mode = MODE_DECODE;
    const int32_t result = driver_.Call(records_);
    if (result == CNETDRV_RESULT_OK) return Verdict::Answer;
    const std::string replyText = cnetprotocol::FrameText(reply);
    if (result == CNETDRV_RESULT_MALFORMED_REPLY) {
        why = "reply " + replyText + " is not a valid answer to " + cnetprotocol::FrameText(FrameBytes(frame));
        return Verdict::Bad;
    }
    if (result != CNETDRV_RESULT_NEGATIVE_REPLY) {
        throw DriverRefusedError(result, "decode of frame " + std::to_string(frame));
    }
    // The reply echoes our station and command; a NAK that lost its code is
    // as good as garbage.
    if (reply.size() < kNakCodeAt + kNakCodeLength + 1 || reply[0] != cnetprotocol::NAK) {
        why = "negative reply " + replyText + " does not answer the frame sent";
        return Verdict::Bad;
    }
    throw NegativeReplyError(std::string(reinterpret_cast<const char *>(reply.data() + kNakCodeAt), kNakCodeLength),
                             request.station);
}

void Transaction::MakeWayFor(std::span<const uint8_t> frame)
{
    if (!owed_.empty() && link_.Now() >= lastOwedActivity_ + options_.LateLimit()) GiveUpOwed();
    const bool sameFrame = std::equal(frame.begin(), frame.end(), owedFrame_.begin(), owedFrame_.end());
    if (!owed_.empty() && sameFrame) return;  // any owed reply answers this frame as well
    while (!owed_.empty()) {
        const Clock::time_point limit = lastOwedActivity_ + options_.LateLimit();
        std::vector<uint8_t> reply;
        if (Receive(limit, reply) == Got::Quiet) break;
        if (!EchoesRequest(reply, owedFrame_)) {
            Trace(TraceDirection::Discarded, reply, 0, "not an answer to " + SendName(owed_.front().number));
            continue;
        }
        const OwedSend answered = TakeOldestOwed();
        ++stats_.lateRepliesDiscarded;
        Trace(TraceDirection::Discarded, reply, answered.number,
              "late reply to " + SendName(answered.number) + ", no longer wanted");
    }
    if (!owed_.empty()) GiveUpOwed();
    DiscardWaiting();
}

void Transaction::GiveUpOwed()
{
    std::string sends;
    for (const OwedSend &owed : owed_) sends += (sends.empty() ? "" : " ") + SendName(owed.number);
    Trace(TraceDirection::GaveUp, {}, owed_.back().number,
          sends + " unanswered " + Milliseconds(options_.LateLimit()) + " after the last owed send or reply");
    owed_.clear();
}

void Transaction::DiscardWaiting()
{
    // Nothing is owed: whatever is waiting answers no send. Only what has
    // arrived is taken (a line that never stops talking must not hold the
    // send up for ever).
    std::array<uint8_t, 512> buffer;
    for (size_t taken = 0; taken < kMostDiscarded;) {
        const size_t n = link_.ReceiveSome(buffer, link_.Now());
        if (n == 0) break;
        stream_.Append({buffer.data(), n});
        taken += n;
    }
    while (std::optional<ReplyStream::Piece> piece = stream_.Next()) {
        const bool reply = piece->kind == ReplyStream::Piece::Kind::Reply;
        if (reply) ++stats_.lateRepliesDiscarded;
        Trace(TraceDirection::Discarded, piece->bytes, 0, reply ? "nothing was owed a reply" : "noise");
    }
    const std::vector<uint8_t> unfinished = stream_.TakeUnfinished();
    if (!unfinished.empty()) Trace(TraceDirection::Discarded, unfinished, 0, "nothing was owed a reply");
    link_.DiscardInput();
}

void Transaction::SendCopy(std::span<const uint8_t> frame, bool retry)
{
    ThrowIfCancelled();
    if (owed_.empty()) owedFrame_.assign(frame.begin(), frame.end());
    const uint64_t number = ++sends_;
    if (retry) {
        ++stats_.retries;
        Trace(TraceDirection::Retry, {}, number, "the frame of " + SendName(number - 1) + " again");
    }
    Trace(TraceDirection::Sent, frame, number);
    // Owed from the first byte on: a frame cut short may still be answered.
    owed_.push_back({number, link_.Now()});
    if (owed_.size() > kMostOwed) owed_.pop_front();
    sent_ = true;
    ++copies_;
    ++stats_.frames;
    link_.Send(frame);
    const Clock::time_point now = link_.Now();
    owed_.back().sentAt = now;
    lastOwedActivity_ = now;
    responseDeadline_ = now + options_.timing.responseTimeout;
}

Transaction::Got Transaction::Receive(Clock::time_point deadline, std::vector<uint8_t> &reply)
{
    std::array<uint8_t, 512> buffer;
    for (;;) {
        while (std::optional<ReplyStream::Piece> piece = stream_.Next()) {
            if (piece->kind == ReplyStream::Piece::Kind::Reply) {
                reply = std::move(piece->bytes);
                return Got::Reply;
            }
            Trace(TraceDirection::Discarded, piece->bytes, 0, "noise");
        }
        // Once a reply has begun, each byte has the gap to the next.
        const Clock::time_point until = stream_.HasUnfinished() ? lastByteAt_ + Gap() : deadline;
        const size_t n = ReceiveSliced(buffer, until);
        if (n == 0) {
            if (!stream_.HasUnfinished()) return Got::Quiet;
            reply = stream_.TakeUnfinished();
            return Got::Unfinished;
        }
        lastByteAt_ = link_.Now();
        stream_.Append({buffer.data(), n});
    }
}

Transaction::OwedSend Transaction::TakeOldestOwed()
{
    const OwedSend oldest = owed_.front();
    owed_.pop_front();
    lastOwedActivity_ = link_.Now();
    return oldest;
}

void Transaction::Reconnect(const std::string &failure)
{
    const std::chrono::milliseconds ceiling = std::max(options_.timing.responseTimeout, std::chrono::milliseconds(1));
    std::chrono::milliseconds backoff = std::min(options_.reconnectBackoff, ceiling);
    std::string last = failure;
    for (int attempt = 1; attempt <= options_.reconnectAttempts; ++attempt) {
        Trace(TraceDirection::Reconnect, {}, 0,
              "attempt " + std::to_string(attempt) + " in " + Milliseconds(backoff) + " after: " + last);
        SleepFor(backoff);
        backoff = std::min(backoff * 2, ceiling);
        try {
            link_.Reopen(link_.Now() + ceiling, options_.cancellation.get());
            ++stats_.reconnects;
            stream_.Clear();
            Trace(TraceDirection::Reconnect, {}, 0, "connected again");
            return;
        } catch (const TransportError &e) {
            last = e.what();
        } catch (const TimeoutError &e) {
            last = e.what();
        }
    }
    throw TransportError(failure + "; " + std::to_string(options_.reconnectAttempts) +
                         " attempts to connect again failed, the last: " + last);
}

size_t Transaction::ReceiveSliced(std::span<uint8_t> buffer, Clock::time_point deadline)
{
    for (;;) {
        ThrowIfCancelled();
        const Clock::time_point end =
            options_.cancellation ? std::min(deadline, link_.Now() + Cancellation::kPollSlice) : deadline;
        const size_t n = link_.ReceiveSome(buffer, end);
        if (n > 0 || link_.Now() >= deadline) return n;
    }
}

void Transaction::SleepFor(std::chrono::milliseconds time)
{
    const Clock::time_point end = Clock::now() + time;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        ThrowIfCancelled();
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, Cancellation::kPollSlice));
    }
}

void Transaction::ThrowIfCancelled() const
{
    if (options_.cancellation && options_.cancellation->Cancelled()) throw CancelledError();
}

std::chrono::milliseconds Transaction::Gap() const
{
    // 0: no limit of its own; a gap may then last a response time-out.
    return options_.timing.interByteTimeout.count() > 0 ? options_.timing.interByteTimeout
                                                        : options_.timing.responseTimeout;
}

std::span<const uint8_t> Transaction::FrameBytes(int frame) const
{
    const DriverRequest &request = records_.request;
    return {records_.send.data() + request.sendOffset[frame - 1], request.sendLength[frame - 1]};
}

void Transaction::Trace(TraceDirection direction, std::span<const uint8_t> bytes, uint64_t send,
                        std::string_view note) const
{
    if (options_.trace) options_.trace({direction, std::chrono::system_clock::now(), bytes, send, note});
}

}  // namespace cnethost
