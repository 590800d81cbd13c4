/*
 * Runs a small state machine over the incoming bytes and returns requests and dropped bytes as
 * events, in line order. Feed first settles a time-out, then hands each byte to Take, which hunts
 * for ENQ, collects the body up to EOT and, if the command asks for it, two BCC characters. State,
 * partial frame and noise last between calls, so a frame may arrive in pieces.
 */
#include "sim/frame_reader.h"

#include "sim/protocol.h"

namespace cnetsim {

using namespace protocol;

FrameReader::FrameReader(FramingLimits limits) : limits_(limits) {}

std::vector<LineEvent> FrameReader::Feed(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    std::vector<LineEvent> events;
    // Judged before the new bytes are taken, since the silence came before them; otherwise they
    // would be joined to a stale frame.
    if (TimedOut(now)) {
        if (state_ != State::Hunting) Drop("inter-character time-out", events);
        FlushNoise(events);
    }
    // An empty span must not restart the silence being measured.
    if (!bytes.empty()) lastByte_ = now;
    for (std::uint8_t byte : bytes) Take(byte, events);
    // Without a time-out nothing would ever report trailing noise.
    if (limits_.interCharacterTimeout.count() <= 0) FlushNoise(events);
    return events;
}

bool FrameReader::TimedOut(Clock::time_point now) const
{
    const bool pending = state_ != State::Hunting || !noise_.empty();
    return pending && limits_.interCharacterTimeout.count() > 0 && now - lastByte_ > limits_.interCharacterTimeout;
}

void FrameReader::Take(std::uint8_t byte, std::vector<LineEvent> &events)
{
    switch (state_) {
    case State::Hunting:
        if (byte == kEnq) {
            StartFrame(events);
        } else {
            noise_.push_back(byte);
            // Keeps the noise buffer bounded when no ENQ comes.
            if (noise_.size() >= limits_.maxFrameBytes) FlushNoise(events);
        }
        break;
    case State::Body: TakeBody(byte, events); break;
    case State::Bcc: TakeBcc(byte, events); break;
    }
}

void FrameReader::TakeBody(std::uint8_t byte, std::vector<LineEvent> &events)
{
    if (byte == kEnq) {
        Drop("a new ENQ before EOT", events);
        StartFrame(events);
        return;
    }
    frame_.push_back(byte);
    if (byte == kEot) {
        // The size includes the EOT, so this makes sure that the byte at kCommandPosition is not
        // the EOT itself. A shorter frame is delivered without a BCC.
        const bool hasCommand = frame_.size() > kCommandPosition + 1;
        if (hasCommand && AsksForBcc(frame_[kCommandPosition])) {
            bodySize_ = frame_.size();
            state_ = State::Bcc;
        } else {
            Deliver(events);
        }
    } else if (frame_.size() >= limits_.maxFrameBytes) {
        // With a limit of 256, an EOT as byte 256 still completes the frame; any other byte there
        // drops it.
        Drop("no EOT within " + std::to_string(limits_.maxFrameBytes) + " bytes", events);
    }
}

void FrameReader::TakeBcc(std::uint8_t byte, std::vector<LineEvent> &events)
{
    if (byte == kEnq) {
        Drop("a new ENQ in place of the BCC", events);
        StartFrame(events);
        return;
    }
    frame_.push_back(byte);
    if (frame_.size() < bodySize_ + 2) return;  // one BCC character so far
    const std::string text(frame_.begin() + static_cast<std::ptrdiff_t>(bodySize_), frame_.end());
    const std::optional<std::uint64_t> received = HexNumber(text);
    // The sum covers ENQ to EOT, without the BCC characters. Text that is not hexadecimal is
    // dropped like a wrong sum.
    const std::uint8_t expected = Checksum(std::span(frame_).first(bodySize_));
    if (received && *received == expected) {
        Deliver(events);
    } else {
        Drop("BCC " + text + " where " + Hex(expected, 2) + " was due", events);
    }
}

void FrameReader::StartFrame(std::vector<LineEvent> &events)
{
    // Noise is reported first, so its event comes before that of the frame it preceded.
    FlushNoise(events);
    frame_.assign(1, kEnq);
    state_ = State::Body;
}

void FrameReader::Deliver(std::vector<LineEvent> &events)
{
    events.push_back({LineEvent::Kind::Request, std::move(frame_), {}});
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    frame_.clear();
    state_ = State::Hunting;
}

void FrameReader::Drop(std::string reason, std::vector<LineEvent> &events)
{
    events.push_back({LineEvent::Kind::Dropped, std::move(frame_), std::move(reason)});
    frame_.clear();
    state_ = State::Hunting;
}

void FrameReader::FlushNoise(std::vector<LineEvent> &events)
{
    if (noise_.empty()) return;
    events.push_back({LineEvent::Kind::Dropped, std::move(noise_), "noise before ENQ"});
    noise_.clear();
}

}  // namespace cnetsim
