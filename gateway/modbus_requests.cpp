/*
 * Answers Modbus TCP requests: Handle takes one frame apart, checks it and passes it to a read or
 * write method, which replies with data or an exception. Tags are read from the store, while range
 * reads and all writes go through the backend, whose results may come after Handle has returned.
 * For those, a Gather counts the parts of the request and sends one reply when the last has
 * reported. The request's data is a view of the caller's buffer, so callbacks must use only copied
 * header fields and vectors they own.
 */
#include "gateway/modbus_requests.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "gateway/modbus_words.h"

namespace cnetgw {

using namespace modbus_exception;

namespace {

// The standard's limits on quantities (libmodbus's MODBUS_MAX_*).
constexpr uint32_t kMaxReadBits = 2000, kMaxReadRegisters = 125;
// These limits also keep the one-byte byte count in range: 2000 bits or 125 registers are 250
// bytes, 1968 bits or 123 registers are 246.
constexpr uint32_t kMaxWriteBits = 1968, kMaxWriteRegisters = 123;

// High byte first, as Modbus sends it: 0x01 0x2C is 300. Nothing is checked here, so callers
// compare sizes before they call.
uint16_t Word(std::span<const uint8_t> data, size_t at)
{
    return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

void PutWord(std::vector<uint8_t> &out, uint16_t w)
{
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w & 0xFF));
}

// Calls `done` once every one of `parts` has reported, with the first
// exception reported (by part, not by time), or 0.
class Gather {
public:
    // `parts` must be at least 1, as only a report can trigger `done`, and each part must report
    // exactly once.
    Gather(size_t parts, std::function<void(uint8_t)> done) : codes_(parts, 0), left_(parts), done_(std::move(done)) {}
    void Report(size_t part, uint8_t code)
    {
        std::unique_lock lock(mutex_);
        codes_.at(part) = code;
        if (--left_ > 0) return;
        // done_ runs without the lock, so whatever it calls cannot block on this mutex. All parts
        // have reported by then, so codes_ no longer changes. Codes {0, 4, 6} give 4 even if the 6
        // came in first.
        lock.unlock();
        uint8_t first = 0;
        for (const uint8_t c : codes_) {
            if (c != 0) {
                first = c;
                break;
            }
        }
        done_(first);
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> codes_;
    size_t left_;
    std::function<void(uint8_t)> done_;
};

}  // namespace

// Callbacks take copies of this, and the copies share one reply through the pointer. `data` must
// not be read once Handle has returned.
struct ModbusRequests::Request {
    uint16_t transaction = 0;
    uint8_t unit = 0;
    uint8_t function = 0;
    std::span<const uint8_t> data;  // the PDU after the function code
    const ModbusUnitMap *map = nullptr;
    std::shared_ptr<Reply> reply;
    WriteOrigin origin;

    void Answer(std::span<const uint8_t> pdu) const
    {
        std::vector<uint8_t> adu;
        adu.reserve(7 + pdu.size());
        PutWord(adu, transaction);
        PutWord(adu, 0);
        // The length field counts the unit id and the PDU but not the six bytes before them: a
        // two-byte refusal has length 3 in a nine-byte frame.
        PutWord(adu, static_cast<uint16_t>(pdu.size() + 1));
        adu.push_back(unit);
        adu.insert(adu.end(), pdu.begin(), pdu.end());
        (*reply)(std::move(adu));
    }
    void Refuse(uint8_t code) const
    {
        // The top bit of the function code marks an exception, so a refused function 3 answers
        // with 0x83.
        const uint8_t pdu[] = {static_cast<uint8_t>(function | 0x80), code};
        Answer(pdu);
    }
};

// Turns the outcome of a PLC job into an exception code, 0 for success. Only "ok" succeeds: a
// result with no outcome at all falls through to the last two returns and still becomes an
// exception. "unknown" is settled before `code` is looked at, so there only no_reply decides.
uint8_t ModbusExceptionFor(const Json &result)
{
    const std::string outcome = result.value("result", "");
    if (outcome == "ok") return 0;
    if (outcome == "unknown") return result.value("no_reply", false) ? kTargetFailed : kDeviceFailure;
    if (result.contains("code")) return kDeviceFailure;  // the PLC refused it
    return kTargetFailed;                                // not sent: link down, gateway stopping
}

ModbusRequests::ModbusRequests(const GatewayConfig &config, const ModbusLayout &layout, const TagStore &store,
                               ModbusBackend &backend)
    : config_(config), layout_(layout), store_(store), backend_(backend)
{
}

void ModbusRequests::Handle(std::span<const uint8_t> adu, const WriteOrigin &origin, Reply reply) const
{
    Request r;
    r.reply = std::make_shared<Reply>(std::move(reply));
    // Seven header bytes and the function code are the least an answer can be built from; a
    // shorter frame gets an empty reply.
    if (adu.size() < 8) return (*r.reply)({});
    r.transaction = Word(adu, 0);
    r.unit = adu[6];
    r.function = adu[7];
    r.data = adu.subspan(8);
    r.origin = origin;
    r.map = layout_.Unit(r.unit);
    // Tested before the function code, so an unmapped unit gets this exception whatever it was
    // asked.
    if (!r.map) return r.Refuse(kPathUnavailable);
    const std::span<const uint8_t> d = r.data;
    switch (r.function) {
    case 1: return ReadBits(r, ModbusArea::Coil);
    case 2: return ReadBits(r, ModbusArea::DiscreteInput);
    case 3: return ReadRegisters(r, ModbusArea::HoldingRegister);
    case 4: return ReadRegisters(r, ModbusArea::InputRegister);
    case 5: {
        if (d.size() != 4) return r.Refuse(kIllegalValue);
        const uint16_t value = Word(d, 2);
        // A single coil takes just these two values, on and off; a plain 1 is refused.
        if (value != 0xFF00 && value != 0x0000) return r.Refuse(kIllegalValue);
        // The normal answer repeats the request. It is copied now because `d` may be gone by the
        // time the PLC has answered.
        std::vector<uint8_t> echo{r.function};
        echo.insert(echo.end(), d.begin(), d.end());
        return WriteBits(r, Word(d, 0), {value == 0xFF00}, std::move(echo));
    }
    case 6: {
        if (d.size() != 4) return r.Refuse(kIllegalValue);
        std::vector<uint8_t> echo{r.function};
        echo.insert(echo.end(), d.begin(), d.end());
        return WriteRegisters(r, Word(d, 0), {Word(d, 2)}, std::move(echo));
    }
    case 15:
    case 16: {
        if (d.size() < 5) return r.Refuse(kIllegalValue);
        const uint32_t first = Word(d, 0), count = Word(d, 2), bytes = d[4];
        const bool bits = r.function == 15;
        const uint32_t most = bits ? kMaxWriteBits : kMaxWriteRegisters;
        // Ten coils need (10 + 7) / 8 = 2 bytes, three registers need 6. Both the byte count and
        // the frame size must match this, which keeps the unpacking below inside `d`.
        const uint32_t need = bits ? (count + 7) / 8 : 2 * count;
        if (count < 1 || count > most || bytes != need || d.size() != 5 + need) return r.Refuse(kIllegalValue);
        // The sum is 32-bit and cannot wrap: one register at 65535 ends at 65536 and passes, two
        // are refused.
        if (first + count > 65536) return r.Refuse(kIllegalAddress);
        std::vector<uint8_t> answer{r.function};
        // Here the answer repeats only the address and the quantity, not the values.
        answer.insert(answer.end(), d.begin(), d.begin() + 4);
        if (bits) {
            std::vector<bool> values(count);
            // Lowest bit first: value 9 is bit 1 of d[6].
            for (uint32_t i = 0; i < count; ++i) values[i] = (d[5 + i / 8] >> (i % 8)) & 1;
            return WriteBits(r, first, std::move(values), std::move(answer));
        }
        std::vector<uint16_t> values(count);
        for (uint32_t i = 0; i < count; ++i) values[i] = Word(d, 5 + 2 * i);
        return WriteRegisters(r, first, std::move(values), std::move(answer));
    }
    default: return r.Refuse(kIllegalFunction);
    }
}

// The tag's state if it may be sent to a client, else nothing. Stale values pass only with
// serveStale; unknown and bad ones never do.
std::optional<TagState> ModbusRequests::Servable(size_t tag) const
{
    TagState state = store_.Get(tag);
    if (!state.known || state.quality == Quality::Bad) return std::nullopt;
    if (state.quality == Quality::Stale && !config_.modbus->serveStale) return std::nullopt;
    const TagConfig &t = config_.tags[tag];
    // The readers rely on this shape: ReadBits takes a bool out of the value, and ReadRegisters
    // indexes the words by the tag's own width.
    if (t.Boolean() ? !state.value.is_boolean() : state.words.size() != static_cast<size_t>(t.Words())) {
        return std::nullopt;
    }
    return state;
}

void ModbusRequests::ReadBits(const Request &r, ModbusArea area) const
{
    if (r.data.size() != 4) return r.Refuse(kIllegalValue);
    const uint32_t first = Word(r.data, 0), count = Word(r.data, 2);
    if (count < 1 || count > kMaxReadBits) return r.Refuse(kIllegalValue);
    if (first + count > 65536) return r.Refuse(kIllegalAddress);
    const auto entries = layout_.Touching(*r.map, area, first, count);
    if (entries.empty()) return r.Refuse(kIllegalAddress);
    std::vector<uint8_t> pdu{r.function, static_cast<uint8_t>((count + 7) / 8)};
    pdu.resize(2 + (count + 7) / 8, 0);
    // Ranges are laid out only in holding registers, so the index here is a tag's. One tag that
    // cannot be served fails the whole request, while addresses between tags stay 0.
    for (const ModbusEntry *e : entries) {
        const auto state = Servable(e->index);
        if (!state) return r.Refuse(kTargetFailed);
        // With first 10, a tag at 19 gives 9, which is bit 1 of pdu[3]; the function code and byte
        // count fill the two bytes before the bits.
        const uint32_t at = e->first - first;
        if (state->value.get<bool>()) pdu[2 + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
    }
    r.Answer(pdu);
}

void ModbusRequests::ReadRegisters(const Request &r, ModbusArea area) const
{
    if (r.data.size() != 4) return r.Refuse(kIllegalValue);
    const uint32_t first = Word(r.data, 0), count = Word(r.data, 2);
    if (count < 1 || count > kMaxReadRegisters) return r.Refuse(kIllegalValue);
    if (first + count > 65536) return r.Refuse(kIllegalAddress);
    const auto entries = layout_.Touching(*r.map, area, first, count);
    if (entries.empty()) return r.Refuse(kIllegalAddress);
    // Addresses that no entry covers keep the 0. The vector is shared because range callbacks may
    // fill it after this method has returned.
    auto registers = std::make_shared<std::vector<uint16_t>>(count, 0);
    // The part of [first, first + count) an entry covers, in the entry's own registers.
    auto overlap = [&](const ModbusEntry &e, int64_t &from, int64_t &to) {
        from = std::max<int64_t>(e.first, first);
        to = std::min<int64_t>(e.End(), int64_t{first} + count);
    };
    std::vector<const ModbusEntry *> ranges;
    for (const ModbusEntry *e : entries) {
        if (e->isRange) {
            ranges.push_back(e);
            continue;
        }
        const auto state = Servable(e->index);
        // Tags are settled before any range is asked, so a tag that cannot be served costs no PLC
        // read.
        if (!state) return r.Refuse(kTargetFailed);
        const std::vector<uint16_t> words = RegistersFromTagWords(config_.tags[e->index], state->words);
        int64_t from = 0, to = 0;
        overlap(*e, from, to);
        // A tag may be read in part. For a tag at 100..103 and a request for four registers from
        // 102, `a` runs over 102 and 103, and registers[0] gets words[2].
        for (int64_t a = from; a < to; ++a) (*registers)[a - first] = words.at(static_cast<size_t>(a - e->first));
    }
    // Holds its own copy of `r` and a share of the registers, as the last range may report long
    // after this method has ended.
    auto answer = [r, registers, count](uint8_t code) {
        if (code != 0) return r.Refuse(code);
        std::vector<uint8_t> pdu{r.function, static_cast<uint8_t>(2 * count)};
        for (const uint16_t w : *registers) PutWord(pdu, w);
        r.Answer(pdu);
    };
    if (ranges.empty()) return answer(0);
    // The full number of parts is set before the first call. A range served from its cache may
    // report inside the loop, and must not complete the answer while others are still to be asked.
    auto gather = std::make_shared<Gather>(ranges.size(), answer);
    for (size_t i = 0; i < ranges.size(); ++i) {
        int64_t from = 0, to = 0;
        overlap(*ranges[i], from, to);
        const int64_t base = ranges[i]->first;
        backend_.ReadRange(ranges[i]->index, static_cast<int32_t>(from - base), static_cast<int32_t>(to - from),
                           [gather, registers, i, from, first, to](RangeWords got) {
                               // A wrong number of words would make the copy below overrun or
                               // leave zeros that look like data, so it becomes an exception.
                               if (got.exception == 0 && got.words.size() != static_cast<size_t>(to - from)) {
                                   got.exception = kTargetFailed;
                               }
                               if (got.exception == 0) {
                                   std::copy(got.words.begin(), got.words.end(), registers->begin() + (from - first));
                               }
                               gather->Report(i, got.exception);
                           });
    }
}

// Every address of [first, first + count) belongs to an entry of `area`
// that may be written, and tags are written whole.
uint8_t ModbusRequests::CheckWritable(const Request &r, ModbusArea area, uint32_t first, uint32_t count,
                                      std::vector<const ModbusEntry *> &entries) const
{
    if (!config_.modbus->writes) return kIllegalFunction;
    entries = layout_.Touching(*r.map, area, first, count);
    // `covered` is the first address not yet accounted for. With entries 10..11 and 13, a write to
    // 10..13 reaches 12, finds the next entry at 13 and is refused for the gap.
    int64_t covered = first;
    for (const ModbusEntry *e : entries) {
        if (e->first > covered) return kIllegalAddress;
        covered = e->End();
        if (!e->isRange && !config_.tags[e->index].writable) return kIllegalAddress;
    }
    if (entries.empty() || covered < int64_t{first} + count) return kIllegalAddress;
    // A tag cut at either edge passes the walk above and is caught here, with a different code.
    // Ranges are exempt, since their words stand alone.
    for (const ModbusEntry *e : entries) {
        if (!e->isRange && (e->first < first || e->End() > int64_t{first} + count)) return kIllegalValue;
    }
    return 0;
}

void ModbusRequests::RefuseWrite(const Request &r, uint8_t code, ModbusArea area, uint32_t first, size_t count,
                                  const std::string &why) const
{
    // Tells the backend what was refused and why, then answers the client. A refused write of
    // three registers from 100 on unit 1 is described as "unit 1 hr:100..102".
    std::string what = "unit " + std::to_string(r.unit) + " " + ModbusAreaName(area) + ":" + std::to_string(first);
    if (count > 1) what += ".." + std::to_string(first + count - 1);
    char exception[8];
    std::snprintf(exception, sizeof exception, "0x%02X", code);
    backend_.Refused(what, r.origin, why + " (exception " + exception + ")");
    r.Refuse(code);
}

// Why CheckWritable refused, in words.
static std::string WhyNotWritable(uint8_t code)
{
    // Works because CheckWritable gives each of its codes one meaning. A further code added there
    // would be reported with the last text.
    if (code == kIllegalFunction) return "writes are off ([modbus] writes = false)";
    if (code == kIllegalAddress) return "an address of the request has no writable tag";
    return "the request covers only part of a tag";
}

void ModbusRequests::WriteRegisters(const Request &r, uint32_t first, std::vector<uint16_t> values,
                                    std::vector<uint8_t> answer) const
{
    std::vector<const ModbusEntry *> entries;
    if (const uint8_t code = CheckWritable(r, ModbusArea::HoldingRegister, first,
                                           static_cast<uint32_t>(values.size()), entries)) {
        return RefuseWrite(r, code, ModbusArea::HoldingRegister, first, values.size(), WhyNotWritable(code));
    }
    // Every tag's words, checked before anything is sent.
    struct Job {
        const ModbusEntry *entry;
        int32_t offset;  // into a range
        std::vector<uint16_t> words;
    };
    std::vector<Job> jobs;
    for (const ModbusEntry *e : entries) {
        const int64_t from = std::max<int64_t>(e->first, first);
        const int64_t to = std::min<int64_t>(e->End(), int64_t{first} + static_cast<int64_t>(values.size()));
        std::vector<uint16_t> registers(values.begin() + (from - first), values.begin() + (to - first));
        if (e->isRange) {
            jobs.push_back({e, static_cast<int32_t>(from - e->first), std::move(registers)});
            continue;
        }
        const TagConfig &tag = config_.tags[e->index];
        // CheckWritable lets only whole tags through, so `registers` holds exactly as many as the
        // tag has.
        std::vector<uint16_t> words = TagWordsFromRegisters(tag, registers);
        if (const auto problem = DecodeTagWords(tag, words).problem) {
            // Returning here leaves every job unsent, including those already built for the tags
            // before this one.
            return RefuseWrite(r, kIllegalValue, ModbusArea::HoldingRegister, first, values.size(),
                               "tag '" + tag.name + "': " + *problem);
        }
        jobs.push_back({e, 0, std::move(words)});
    }
    // There is at least one job, as CheckWritable refuses a request that touches no entry. Jobs go
    // out separately, so an exception can be answered although another job was written.
    auto gather = std::make_shared<Gather>(jobs.size(), [r, answer = std::move(answer)](uint8_t code) {
        if (code != 0) return r.Refuse(code);
        r.Answer(answer);
    });
    for (size_t i = 0; i < jobs.size(); ++i) {
        auto done = [gather, i](const Json &result) { gather->Report(i, ModbusExceptionFor(result)); };
        try {
            if (jobs[i].entry->isRange) {
                backend_.WriteRange(jobs[i].entry->index, jobs[i].offset, std::move(jobs[i].words), r.origin, done);
            } else {
                backend_.WriteWords(jobs[i].entry->index, std::move(jobs[i].words), r.origin, done);
            }
        } catch (const ValueRefused &) {
            // A refused value is thrown and not handed to `done`, so it is reported here;
            // otherwise the gather would wait for this part forever. The backend must not do both,
            // as a second report would upset the count.
            gather->Report(i, kIllegalValue);
        }
    }
}

void ModbusRequests::WriteBits(const Request &r, uint32_t first, std::vector<bool> values,
                               std::vector<uint8_t> answer) const
{
    std::vector<const ModbusEntry *> entries;
    if (const uint8_t code =
            CheckWritable(r, ModbusArea::Coil, first, static_cast<uint32_t>(values.size()), entries)) {
        return RefuseWrite(r, code, ModbusArea::Coil, first, values.size(), WhyNotWritable(code));
    }
    // One part per coil, so the client is answered only when the last coil's write has an outcome.
    auto gather = std::make_shared<Gather>(entries.size(), [r, answer = std::move(answer)](uint8_t code) {
        if (code != 0) return r.Refuse(code);
        r.Answer(answer);
    });
    for (size_t i = 0; i < entries.size(); ++i) {
        try {
            // CheckWritable has made sure the entry starts inside the request, so the index is in
            // range: with first 10, the coil at 12 takes values[2].
            backend_.WriteBit(entries[i]->index, values[entries[i]->first - first], r.origin,
                              [gather, i](const Json &result) { gather->Report(i, ModbusExceptionFor(result)); });
        } catch (const ValueRefused &) {
            gather->Report(i, kIllegalValue);
        }
    }
}

}  // namespace cnetgw
