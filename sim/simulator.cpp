#include "sim/simulator.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string_view>

#include "sim/command_executor.h"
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
    return std::chrono::microseconds((bits + baud - 1) / baud);
}

std::string AreasOf(const Memory &memory)
{
    std::string areas;
    for (char area : Memory::kAreas)
        if (memory.Size(area) > 0) areas += area;
    return areas;
}

std::string CommandName(const RequestHeader &header)
{
    return {static_cast<char>(std::toupper(static_cast<unsigned char>(header.command))), header.type[0],
            header.type[1]};
}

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
        for (std::uint8_t station : options.stations) memories.try_emplace(station, options.wordsPerArea);
    }

    std::vector<Emission> Receive(std::span<const std::uint8_t> bytes, Clock::time_point now)
    {
        std::vector<Emission> emissions;
        Clock::time_point due = now;
        for (LineEvent &event : reader.Feed(bytes, now)) {
            if (event.kind == LineEvent::Kind::Dropped) {
                Log(now, Direction::Received, std::move(event.bytes), "dropped: " + event.reason);
            } else {
                Answer(event.bytes, now, due, emissions);
            }
        }
        return emissions;
    }

    void Answer(const Bytes &frame, Clock::time_point now, Clock::time_point &due, std::vector<Emission> &emissions)
    {
        const std::optional<RequestHeader> header = ParseHeader(frame);
        if (!header) return Log(now, Direction::Received, frame, "not answered: no readable station and command");
        if (!memories.contains(header->station))
            return Log(now, Direction::Received, frame,
                       "not answered: station " + protocol::Hex(header->station, 2) + " is not served here");
        const std::size_t eot = frame.size() - (header->withBcc ? 3 : 1);
        const std::string_view fields(reinterpret_cast<const char *>(frame.data()) + kFieldsStart, eot - kFieldsStart);
        const Reply reply = Evaluate(*header, fields, memories.at(header->station));
        ShapedAnswer answer = faults.Shape(reply, CommandName(*header));
        const std::string faultNote = Join(answer.applied);
        Log(now, Direction::Received, frame, answer.parts.empty() ? "not answered: " + faultNote : "");
        for (ShapedAnswer::Part &part : answer.parts) {
            const std::chrono::microseconds delay = part.gap + WireTime(part.bytes.size(), options.baud);
            due += delay;
            Log(due, Direction::Sent, part.bytes, faultNote.empty() ? "" : "fault: " + faultNote);
            emissions.push_back({delay, std::move(part.bytes)});
        }
    }

    void Log(Clock::time_point time, Direction direction, Bytes bytes, std::string note) const
    {
        if (log) log(LogEntry{time, direction, std::move(bytes), std::move(note)});
    }

    Options options;
    FrameReader reader;
    std::map<std::uint8_t, Memory> memories;
    FaultInjector faults;
    std::function<void(const LogEntry &)> log;
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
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

void Simulator::AddFault(const FaultRule &rule) { impl_->faults.Add(rule); }

void Simulator::ClearFaults() { impl_->faults.Clear(); }

void Simulator::SetLog(std::function<void(const LogEntry &)> log) { impl_->log = std::move(log); }

const Options &Simulator::GetOptions() const { return impl_->options; }

}  // namespace cnetsim
