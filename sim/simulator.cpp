/*
 * Turns line bytes into timed replies for stations that share one reader, fault injector and log
 * but have a memory each. Receive cuts the bytes into frames and passes each whole one to Answer,
 * which checks the header, brings the station's generators up to date, carries the request out,
 * lets the faults shape the reply and sets the delays. Callers that cut frames themselves enter at
 * Answer and report drops and writes through LogDropped and LogSent. The public class holds only a
 * pointer to Impl, where the state lives.
 */
#include "sim/simulator.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string_view>

#include "sim/command_executor.h"
#include "sim/drop_run.h"
#include "sim/fault_injector.h"
#include "sim/frame_reader.h"
#include "sim/protocol.h"
#include "sim/reply_writer.h"
#include "sim/request_parser.h"

namespace cnetsim {
namespace {

constexpr std::size_t kFieldsStart = 6;  // after ENQ, station, command and type

// How long `bytes` take on the line at `baud`, 10 bits a byte (start, 8
// data, stop), rounded up to the microsecond.
std::chrono::microseconds WireTime(std::size_t bytes, std::uint32_t baud)
{
    if (baud == 0) return std::chrono::microseconds(0);
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes) * 10 * 1'000'000;
    // Adding baud - 1 rounds up: one byte at 9600 baud is 10,000,000 / 9600 = 1041.67, so 1042
    // microseconds.
    return std::chrono::microseconds((bits + baud - 1) / baud);
}

std::string AreasOf(const Memory &memory)
{
    std::string areas;
    // An area resized to 0 is left out, which makes ParseBody refuse names in it with
    // NoSuchDevice.
    for (char area : Memory::kAreas)
        if (memory.Size(area) > 0) areas += area;
    return areas;
}

std::string CommandName(const RequestHeader &header)
{
    return {static_cast<char>(std::toupper(static_cast<unsigned char>(header.command))), header.type[0],
            header.type[1]};
}

Bytes Copy(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

std::string Join(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

// What the PLC answers before any fault: the positive reply, or the
// negative reply with the first fault that parsing or execution found.
Reply Evaluate(const RequestHeader &header, std::string_view fields, Memory &memory)
{
    // The areas are listed afresh for each request, so a Resize between two requests counts from
    // the next one.
    const std::variant<Request, ErrorCode> parsed = ParseBody(header, fields, AreasOf(memory));
    if (const ErrorCode *code = std::get_if<ErrorCode>(&parsed)) return NegativeReply(header, CodeText(*code));
    std::variant<std::string, ErrorCode> executed = Execute(std::get<Request>(parsed), memory);
    if (const ErrorCode *code = std::get_if<ErrorCode>(&executed)) return NegativeReply(header, CodeText(*code));
    return PositiveReply(header, std::move(std::get<std::string>(executed)));
}

}  // namespace

struct Simulator::Impl {
    explicit Impl(Options o)
        : options(std::move(o)), reader(FramingLimits{options.maxFrameBytes, options.interCharacterTimeout})
    {
        // A station listed twice still gets one memory: try_emplace leaves the first in place.
        for (std::uint8_t station : options.stations) memories.try_emplace(station, options.wordsPerArea);
    }

    std::vector<Emission> Receive(std::span<const std::uint8_t> bytes, Clock::time_point now)
    {
        std::vector<Emission> emissions;
        // Runs on across all answers of this call: emissions with delays of 1000 and 2000
        // microseconds are logged at now + 1000 and now + 3000.
        Clock::time_point due = now;
        for (LineEvent &event : reader.Feed(bytes, now)) {
            if (event.kind == LineEvent::Kind::Dropped) {
                LogDropped(now, std::move(event.bytes), event.reason);
                continue;
            }
            for (Emission &emission : Answer(event.bytes, now, now)) {
                due += emission.delay;
                Log(due, Direction::Sent, emission.bytes, emission.note);
                emissions.push_back(std::move(emission));
            }
        }
        // Comes after Feed, so that a partial frame timed out by this same call is already among
        // the drops.
        if (bytes.empty()) Tick(now);
        return emissions;
    }

    std::vector<Emission> Answer(std::span<const std::uint8_t> frame, Clock::time_point arrived, Clock::time_point now)
    {
        // Any frame that gets here ends the run of drops, answered or not; Tick then logs a
        // pending summary ahead of this frame's own entry.
        drops.End();
        Tick(arrived);
        const std::optional<RequestHeader> header = ParseHeader(frame);
        if (!header) {
            Log(arrived, Direction::Received, Copy(frame), "not answered: no readable station and command");
            return {};
        }
        if (!memories.contains(header->station)) {
            Log(arrived, Direction::Received, Copy(frame),
                "not answered: station " + protocol::Hex(header->station, 2) + " is not served here");
            return {};
        }
        // Index of EOT, the last byte or the third from last when a BCC follows. ParseHeader has
        // made sure that at least six bytes precede it, so the subtraction below cannot wrap. A
        // 20-byte frame with a BCC has EOT at 17 and 11 characters of fields.
        const std::size_t eot = frame.size() - (header->withBcc ? 3 : 1);
        const std::string_view fields(reinterpret_cast<const char *>(frame.data()) + kFieldsStart, eot - kFieldsStart);
        Memory &memory = memories.at(header->station);
        // Must precede Evaluate, so that a read sees the values of the moment it is carried out,
        // not of its arrival. Other stations' generators are left alone.
        memory.RunGenerators(std::chrono::duration_cast<std::chrono::microseconds>(now - origin));
        const Reply reply = Evaluate(*header, fields, memory);
        // The request has been carried out by now: a fault that suppresses the reply does not undo
        // a write.
        ShapedAnswer answer = faults.Shape(reply, CommandName(*header));
        const std::string faultNote = Join(answer.applied);
        // Logged only now because the note depends on whether the faults left anything to send.
        Log(arrived, Direction::Received, Copy(frame), answer.parts.empty() ? "not answered: " + faultNote : "");
        std::vector<Emission> emissions;
        for (ShapedAnswer::Part &part : answer.parts) {
            // Includes the part's own time on the line, so an emission falls due when its last
            // byte would be through: a gap of 5000 microseconds and 12 bytes at 9600 baud give
            // 17500.
            const std::chrono::microseconds delay = part.gap + WireTime(part.bytes.size(), options.baud);
            emissions.push_back({delay, std::move(part.bytes), faultNote.empty() ? "" : "fault: " + faultNote});
        }
        return emissions;
    }

    void LogDropped(Clock::time_point now, Bytes bytes, const std::string &reason)
    {
        // Without a log, drops are not counted either.
        if (!log) return;
        if (drops.Show(bytes.size())) Log(now, Direction::Received, std::move(bytes), "dropped: " + reason);
    }

    void Tick(Clock::time_point now)
    {
        if (!log) return;
        if (std::optional<std::string> summary = drops.Summary()) Log(now, Direction::Received, {}, std::move(*summary));
    }

    void Log(Clock::time_point time, Direction direction, Bytes bytes, std::string note) const
    {
        if (log) log(LogEntry{time, direction, std::move(bytes), std::move(note)});
    }

    // Must stay ahead of reader: members are initialised in this order, and the reader's limits
    // are read from options.
    Options options;
    FrameReader reader;
    // Ordered by station, which makes Stations ascending. Entries are added only in the
    // constructor, so references from MemoryOf stay good for the life of Impl.
    std::map<std::uint8_t, Memory> memories;
    FaultInjector faults;
    std::function<void(const LogEntry &)> log;
    DropRun drops;
    Clock::time_point origin = Clock::now();  // generators count from here
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, as are the moves, because unique_ptr needs the complete Impl to delete it. A
// moved-from Simulator has no Impl and can only be destroyed or assigned to.
Simulator::~Simulator() = default;
Simulator::Simulator(Simulator &&) noexcept = default;
Simulator &Simulator::operator=(Simulator &&) noexcept = default;

std::vector<Emission> Simulator::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    return impl_->Receive(bytes, now);
}

Memory &Simulator::MemoryOf(std::uint8_t station)
{
    const auto found = impl_->memories.find(station);
    if (found == impl_->memories.end())
        throw std::out_of_range("station " + std::to_string(station) + " is not served");
    return found->second;
}

const Memory &Simulator::MemoryOf(std::uint8_t station) const { return const_cast<Simulator *>(this)->MemoryOf(station); }

bool Simulator::Serves(std::uint8_t station) const { return impl_->memories.contains(station); }

std::vector<std::uint8_t> Simulator::Stations() const
{
    std::vector<std::uint8_t> stations;
    for (const auto &[station, memory] : impl_->memories) stations.push_back(station);
    return stations;
}

std::vector<Emission> Simulator::Answer(std::span<const std::uint8_t> frame, Clock::time_point arrived,
                                        Clock::time_point now)
{
    return impl_->Answer(frame, arrived, now);
}

// For emissions obtained from Answer, which does not log them; Receive has already logged its own.
void Simulator::LogSent(const Emission &emission, Clock::time_point written)
{
    impl_->Log(written, Direction::Sent, emission.bytes, emission.note);
}

void Simulator::LogDropped(Bytes bytes, const std::string &reason, Clock::time_point now)
{
    impl_->LogDropped(now, std::move(bytes), reason);
}

void Simulator::Tick(Clock::time_point now) { impl_->Tick(now); }

void Simulator::SetClockOrigin(Clock::time_point origin) { impl_->origin = origin; }

// Covers every station, whereas Answer updates just the one addressed.
void Simulator::RunGenerators(Clock::time_point now)
{
    for (auto &[station, memory] : impl_->memories)
        memory.RunGenerators(std::chrono::duration_cast<std::chrono::microseconds>(now - impl_->origin));
}

void Simulator::AddFault(const FaultRule &rule) { impl_->faults.Add(rule); }

void Simulator::ClearFaults() { impl_->faults.Clear(); }

void Simulator::SetLog(std::function<void(const LogEntry &)> log) { impl_->log = std::move(log); }

const Options &Simulator::GetOptions() const { return impl_->options; }

}  // namespace cnetsim
