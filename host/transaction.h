// Frames on a line that answers in order. The PLC answers every request it
// receives, one after another, and a reply carries no sequence number (a
// word read reply does not even carry its address), so a reply can only be
// told from another by its place in the line's order:
//
//   - every send not yet answered is owed a reply;
//   - a reply that arrives answers the oldest owed send;
//   - a frame other than the owed ones is not sent until they are answered
//     (their replies thrown away: no longer wanted) or the late limit has
//     passed since the last owed send or reply.
//
// So while sends are owed they are all copies of one frame (retries, or the
// same frame sent again by a later operation), and whichever of them a reply
// answers, it is decoded against the frame it was asked by. A reply that does
// not echo the owed frame's station and command is noise: not counted, since
// a reply not counted only makes the next frame wait longer, while a noise
// counted as a reply would let the next frame take a late reply for its own.
//
// Once the late limit gives up on owed sends, their replies may still come,
// at any time, and one may look just like the reply to the next frame. So
// the line is out of step until a reply comes that none of them could have
// produced: the host sends a resynchronising frame, a short read of
// variables the PLC has answered for, of a shape (command and reply length)
// no send given up has, and throws away everything before its positive
// reply. The PLC answers in order, so by then every earlier request has been
// answered or never will be. No other frame is sent while the line is out
// of step: an operation fails until a resynchronisation succeeds.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/client_options.h"
#include "host/client_stats.h"
#include "host/driver.h"
#include "host/link.h"
#include "host/reply_framing.h"
#include "host/request_shape.h"
#include "host/trace.h"

namespace cnethost {

enum class FrameKind { Read, Write };

class Transaction {
public:
    Transaction(const Driver &driver, DriverRecords &records, Link &link, const ClientOptions &options,
                ClientStats &stats);

    // Sends frame `frame` (1-based) of the frames the driver has just built
    // and decodes its reply into the start of the receive buffer. A time-out
    // or a malformed reply is tried again up to the kind's retries; a
    // negative reply or a refusal is not. A failed TCP link is opened again
    // and a read sent again on it; a write only if a write retry is left.
    void Run(int frame, FrameKind kind);

    // Whether the last Run put its frame on the line (at least once).
    bool Sent() const { return sent_; }

private:
    struct OwedSend {
        uint64_t number;
        Clock::time_point sentAt;
    };
    // A send the late limit gave up on: its reply may still come.
    struct GivenUp {
        uint64_t number;
        std::optional<RequestShape> shape;  // nothing: a frame the host cannot read (any reply with its echo)
        std::array<uint8_t, 5> echo;
    };
    enum class Got { Reply, Unfinished, Quiet };
    enum class Verdict { Answer, Bad };

    void Accept(int frame, FrameKind kind, int retries);
    // Copies of the frame until a reply to one is its valid answer; that
    // reply, as it came.
    std::vector<uint8_t> Exchange(int frame, int retries);
    Verdict Judge(int frame, std::span<const uint8_t> reply, std::string &why);

    // The ordering rule, before a send; `plain` is the frame as the driver
    // built it.
    void MakeWayFor(std::span<const uint8_t> frame, std::span<const uint8_t> plain);
    void GiveUpOwed();
    void GiveUp(const OwedSend &owed);
    void DiscardWaiting();
    enum class Copy { First, Retry, Resync };
    void SendCopy(std::span<const uint8_t> frame, Copy copy);

    // Out of step: sends given up may still be answered.
    bool InStep() const { return givenUp_.empty(); }
    void Resync(std::span<const uint8_t> next);
    void ChooseResyncFrame(std::span<const uint8_t> next);
    bool MayLookLikeGivenUp(const RequestShape &shape) const;
    std::string GivenUpNames() const;
    // A frame as it goes on the line: in its checked form when block checks
    // are on.
    std::vector<uint8_t> OnTheLine(std::span<const uint8_t> plain) const;
    // The next reply (or the start of one, when the line went quiet in it)
    // by `deadline`; noise on the way is traced and dropped.
    Got Receive(Clock::time_point deadline, std::vector<uint8_t> &reply);
    OwedSend TakeOldestOwed();

    void Reconnect(const std::string &failure);
    // ReceiveSome in slices short enough to see a cancellation.
    size_t ReceiveSliced(std::span<uint8_t> buffer, Clock::time_point deadline);
    void SleepFor(std::chrono::milliseconds time);
    void ThrowIfCancelled() const;
    std::chrono::milliseconds Gap() const;
    std::span<const uint8_t> FrameBytes(int frame) const;
    void Trace(TraceDirection direction, std::span<const uint8_t> bytes, uint64_t send = 0,
               std::string_view note = {}) const;

    const Driver &driver_;
    DriverRecords &records_;
    Link &link_;
    const ClientOptions &options_;
    ClientStats &stats_;

    DriverRequest requestBefore_{};
    ReplyStream stream_;
    Clock::time_point lastByteAt_{};
    std::vector<uint8_t> owedFrame_;  // the frame every owed send is a copy of
    std::deque<OwedSend> owed_;
    std::deque<GivenUp> givenUp_;
    std::vector<uint8_t> resyncFrame_;         // on the line; the frame owed sends are copies of while out of step
    std::optional<RequestShape> answeredRead_;  // the last read frame answered positively, as the driver built it
    Clock::time_point lastOwedActivity_{};
    Clock::time_point responseDeadline_{};  // of the latest copy sent
    uint64_t sends_ = 0;
    int copies_ = 0;  // sent by this Run (by its current reading, with confirm-reads)
    bool sent_ = false;
};

}  // namespace cnethost
