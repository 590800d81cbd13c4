#include "host/transaction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "host/back_off.h"
#include "host/block_check.h"
#include "host/errors.h"
#include "host/resync_frames.h"
#include "protocol/control_bytes.h"
#include "protocol/frame_text.h"

namespace cnethost {
namespace {

// <NAK> station(2) command(3) code(4) <ETX>
constexpr size_t kNakCodeAt = 6;
constexpr size_t kNakCodeLength = 4;
// Sends owed and never answered pile up when replies come damaged beyond
// recognition, or a frame is sent again and again to a silent PLC; past this
// many, the oldest are given up. So are the sends given up, past this many
// (no line has this many replies on its way).
constexpr size_t kMostOwed = 64;
// Input waiting before a send that is read (and traced) rather than flushed.
constexpr size_t kMostDiscarded = 64 * 1024;
// Resynchronisations in a row before an operation gives up, when each
// success leaves copies of its frame owed that then go unanswered.
constexpr int kMostResyncRounds = 3;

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
    if (kind == FrameKind::Read && reading.size() > 0 && reading[0] == cnetprotocol::ACK) {
        answeredRead_ = ShapeOf(FrameBytes(frame));
    }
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
    const std::vector<uint8_t> request = OnTheLine(FrameBytes(frame));
    const std::string station = std::to_string(records_.request.station);
    MakeWayFor(request, FrameBytes(frame));
    SendCopy(request, copies_ > 0 ? Copy::Retry : Copy::First);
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
            SendCopy(request, Copy::Retry);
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
        SendCopy(request, Copy::Retry);
        failure = {};
    }
}

Transaction::Verdict Transaction::Judge(int frame, std::span<const uint8_t> wireReply, std::string &why)
{
    std::vector<uint8_t> plain;
    std::span<const uint8_t> reply = wireReply;
    if (HasBlockCheck(wireReply)) {
        if (const std::optional<std::string> fault = BlockCheckFault(wireReply)) {
            why = "reply " + cnetprotocol::FrameText(wireReply) + " is damaged: " + *fault;
            return Verdict::Bad;
        }
        // The driver reads the plain form.
        plain = WithoutBlockCheck(wireReply);
        reply = plain;
    }
    // Bytes the reply does not overwrite must not pass for part of it.
    std::fill(records_.receive.begin(), records_.receive.end(), 0);
    std::copy(reply.begin(), reply.end(), records_.receive.begin());
    DriverRequest &request = records_.request;
    request = requestBefore_;
    request.currentFrame = static_cast<uint8_t>(frame);
    request.mode = MODE_DECODE;
    const int32_t result = driver_.Call(records_);
    if (result == CNETDRV_RESULT_OK) return Verdict::Answer;
    if (result == CNETDRV_RESULT_MALFORMED_REPLY) {
        why = "reply " + cnetprotocol::FrameText(wireReply) + " is not a valid answer to " +
              cnetprotocol::FrameText(OnTheLine(FrameBytes(frame)));
        return Verdict::Bad;
    }
    if (result != CNETDRV_RESULT_NEGATIVE_REPLY) {
        throw DriverRefusedError(result, "decode of frame " + std::to_string(frame));
    }
    // The reply echoes our station and command; a NAK that lost its code, or
    // whose code is not four hexadecimal digits, is as good as garbage: the
    // PLC sent some code, not that one.
    if (reply.size() < kNakCodeAt + kNakCodeLength + 1 || reply[0] != cnetprotocol::NAK) {
        why = "negative reply " + cnetprotocol::FrameText(wireReply) + " does not answer the frame sent";
        return Verdict::Bad;
    }
    const std::string code(reinterpret_cast<const char *>(reply.data() + kNakCodeAt), kNakCodeLength);
    if (code.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        why = "negative reply " + cnetprotocol::FrameText(wireReply) + " carries a damaged error code";
        return Verdict::Bad;
    }
    throw NegativeReplyError(code, request.station);
}

void Transaction::MakeWayFor(std::span<const uint8_t> frame, std::span<const uint8_t> plain)
{
    const auto sameFrame = [&] { return std::equal(frame.begin(), frame.end(), owedFrame_.begin(), owedFrame_.end()); };
    for (int round = 1;; ++round) {
        if (InStep() && !owed_.empty()) {
            // Any owed reply answers this frame as well, however late: they
            // stay owed, and the count of replies on their way stays right.
            if (sameFrame()) return;
            if (link_.Now() >= lastOwedActivity_ + options_.LateLimit()) GiveUpOwed();
        }
        if (!InStep()) {
            if (round > kMostResyncRounds) {
                throw TimeoutError("the line is out of step: " + std::to_string(kMostResyncRounds) +
                                   " resynchronisations in a row left sends unanswered; nothing is sent until one succeeds");
            }
            Resync(plain);
        }
        if (!owed_.empty() && sameFrame()) return;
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
        if (InStep()) break;
    }
    DiscardWaiting();
}

void Transaction::GiveUpOwed()
{
    std::string sends;
    for (const OwedSend &owed : owed_) sends += (sends.empty() ? "" : " ") + SendName(owed.number);
    Trace(TraceDirection::GaveUp, {}, owed_.back().number,
          sends + " unanswered " + Milliseconds(options_.LateLimit()) + " after the last owed send or reply");
    for (const OwedSend &owed : owed_) GiveUp(owed);
    owed_.clear();
}

void Transaction::GiveUp(const OwedSend &owed)
{
    // Its reply may still come: the line is out of step until a reply comes
    // that none of the sends given up can have.
    std::array<uint8_t, 5> echo{};
    std::copy_n(owedFrame_.begin() + 1, std::min<size_t>(echo.size(), owedFrame_.size() - 1), echo.begin());
    givenUp_.push_back({owed.number, ShapeOf(owedFrame_), echo});
    while (givenUp_.size() > kMostOwed) givenUp_.pop_front();
}

void Transaction::Resync(std::span<const uint8_t> next)
{
    // While out of step, the owed sends are copies of the resynchronising
    // frame, and any reply to one of them brings the line back in step (every
    // send given up went before the first copy). One copy at a time: a slow
    // PLC is not sent more work than it can answer.
    if (!owed_.empty() && owedFrame_ != resyncFrame_) GiveUpOwed();
    if (resyncFrame_.empty() || MayLookLikeGivenUp(*ShapeOf(resyncFrame_))) {
        if (!owed_.empty()) GiveUpOwed();
        ChooseResyncFrame(next);
    }
    const RequestShape shape = *ShapeOf(resyncFrame_);
    if (owed_.empty() || link_.Now() >= lastOwedActivity_ + options_.LateLimit()) {
        Trace(TraceDirection::Resync, {}, sends_ + 1,
              "the line is out of step (" + GivenUpNames() + " may still be answered): a frame no reply to them can pass for");
        SendCopy(resyncFrame_, Copy::Resync);
    }
    for (;;) {
        std::vector<uint8_t> reply;
        if (Receive(lastOwedActivity_ + options_.LateLimit(), reply) == Got::Quiet) break;
        const bool answer = IsPositiveAnswer(shape, reply) && (!shape.blockCheck || !BlockCheckFault(reply));
        if (!answer) {
            // A late reply to a send given up, or a damaged, cut or negative
            // reply: none is known to answer the resynchronising frame.
            Trace(TraceDirection::Discarded, reply, 0, "not a positive answer to " + SendName(owed_.back().number));
            continue;
        }
        const OwedSend answered = TakeOldestOwed();
        Trace(TraceDirection::Received, reply, answered.number);
        Trace(TraceDirection::Resync, {}, answered.number, "in step again: " + GivenUpNames() + " answered or lost");
        givenUp_.clear();
        return;
    }
    ++stats_.timeouts;
    Trace(TraceDirection::Timeout, {}, owed_.back().number, "no reply within " + Milliseconds(options_.LateLimit()));
    throw TimeoutError("the line is out of step: no positive reply from station " +
                       std::to_string(std::stoi(std::string{char(shape.echo[0]), char(shape.echo[1])}, nullptr, 16)) +
                       " to the resynchronising frame " + cnetprotocol::FrameText(resyncFrame_) + " within " +
                       Milliseconds(options_.LateLimit()) + "; nothing else is sent until one comes");
}

void Transaction::ChooseResyncFrame(std::span<const uint8_t> next)
{
    // Variables the PLC has answered for, or else those of the frame to send.
    std::optional<RequestShape> base = answeredRead_ ? answeredRead_ : ShapeOf(next);
    if (!base) throw TimeoutError("the line is out of step and there is no frame to resynchronise it with");
    const std::vector<std::vector<uint8_t>> frames = ResyncFrames(*base);
    if (frames.empty()) throw TimeoutError("the line is out of step and there is no frame to resynchronise it with");
    for (;;) {
        for (const std::vector<uint8_t> &plain : frames) {
            std::vector<uint8_t> frame = OnTheLine(plain);
            const std::optional<RequestShape> shape = ShapeOf(frame);
            if (shape && !MayLookLikeGivenUp(*shape)) {
                resyncFrame_ = std::move(frame);
                return;
            }
        }
        // Every shape has been used by sends given up (a line silent through
        // many resynchronisations): the oldest of them are forgotten.
        Trace(TraceDirection::GaveUp, {}, givenUp_.front().number,
              SendName(givenUp_.front().number) + " forgotten: every resynchronising frame's shape is still owed");
        givenUp_.pop_front();
    }
}

bool Transaction::MayLookLikeGivenUp(const RequestShape &shape) const
{
    return std::any_of(givenUp_.begin(), givenUp_.end(), [&](const GivenUp &g) {
        if (g.echo != shape.echo) return false;
        return !g.shape || g.shape->PositiveReplyLength() == shape.PositiveReplyLength();
    });
}

std::string Transaction::GivenUpNames() const
{
    if (givenUp_.empty()) return "no send";
    if (givenUp_.size() == 1) return SendName(givenUp_.front().number);
    return SendName(givenUp_.front().number) + " to " + SendName(givenUp_.back().number);
}

std::vector<uint8_t> Transaction::OnTheLine(std::span<const uint8_t> plain) const
{
    if (options_.blockCheck) return WithBlockCheck(plain);
    return {plain.begin(), plain.end()};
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

void Transaction::SendCopy(std::span<const uint8_t> frame, Copy copy)
{
    ThrowIfCancelled();
    if (owed_.empty()) owedFrame_.assign(frame.begin(), frame.end());
    const uint64_t number = ++sends_;
    if (copy == Copy::Retry) {
        ++stats_.retries;
        Trace(TraceDirection::Retry, {}, number, "the frame of " + SendName(number - 1) + " again");
    }
    Trace(TraceDirection::Sent, frame, number);
    // Owed from the first byte on: a frame cut short may still be answered.
    owed_.push_back({number, link_.Now()});
    if (owed_.size() > kMostOwed) {
        GiveUp(owed_.front());
        owed_.pop_front();
    }
    if (copy == Copy::Resync) {
        ++stats_.resyncs;
    } else {
        sent_ = true;
        ++copies_;
    }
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
    BackOff backOff(options_.reconnectBackoff, ceiling);
    std::string last = failure;
    for (int attempt = 1; attempt <= options_.reconnectAttempts; ++attempt) {
        const std::chrono::milliseconds wait = backOff.Step();
        Trace(TraceDirection::Reconnect, {}, 0,
              "attempt " + std::to_string(attempt) + " in " + Milliseconds(wait) + " after: " + last);
        SleepFor(wait);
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
