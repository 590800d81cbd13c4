// Modbus TCP requests over the tag store, as a client's byte stream: the
// first byte chooses which tags are bad or stale, the rest is cut into
// requests by the server's framing and each is answered. The oracle: every
// request gets exactly one reply, well formed for its function (or an
// exception the server gives); a register or bit read back is the word or
// bit the store holds for it; a write reaches only a writable tag, whole,
// with the words the request carried, and only from a write function
// that was answered normally or with the PLC's outcome.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>

#include "gateway/config_loader.h"
#include "gateway/modbus_framing.h"
#include "gateway/modbus_requests.h"
#include "gateway/modbus_words.h"

namespace {

using namespace cnetgw;

// Tag order matters in this map: the entry point derives seeded words and mask bits from each
// tag's index. The tag "mode" is at index 8, so its seeded word is 0x1234 * 9 = 41940, the second
// number its values name. At another index its seed would no longer match a name.
const char kMap[] = R"([modbus]
writes = true
[[link]]
name = "l1"
sim = true
stations = [1, 2]
[[tag]]
name = "count"
station = 1
address = "D100"
type = "u32"
[[tag]]
name = "force"
station = 1
address = "D102"
type = "f32"
modbus = "hr:10"
modbus_word_order = "DCBA"
writable = true
[[tag]]
name = "setpoint"
station = 1
address = "D10"
type = "i16"
scale = 0.1
writable = true
[[tag]]
name = "code"
station = 1
address = "D20"
type = "bcd16"
writable = true
[[tag]]
name = "fixed"
station = 1
address = "D30"
modbus = "hr:0"
[[tag]]
name = "run"
station = 1
address = "M0"
[[tag]]
name = "lamp"
station = 1
address = "M5"
writable = true
[[tag]]
name = "text"
station = 2
address = "D0"
type = "str"
length = 5
writable = true
[[tag]]
name = "mode"
station = 1
address = "D40"
values = {0 = "stopped", 41940 = "ready"}
writable = true
[[tag]]
name = "alarm"
station = 1
address = "D41"
bit = 3
[[modbus.range]]
unit = 2
hr = 100
plc = "D1000"
count = 200
)";

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "modbus requests: %s\n", what);
    std::abort();
}

void Check(bool ok, const char *what)
{
    if (!ok) Fail(what);
}

// Big-endian, as Modbus carries its registers: bytes 0x12, 0x34 give 0x1234. Nothing checks bounds
// here, so the caller must know that at + 1 lies within the span.
uint16_t Word(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

// The range's PLC words, as the backend reads them: known, so that they can be checked.
uint16_t RangeWord(int32_t offset) { return static_cast<uint16_t>(0xA000 + offset); }

// One write that reached the backend. index counts tags, or ranges when range is set; offset
// matters for ranges and stays 0 for tags. A bit is kept as one word, 0 or 1.
struct Write {
    bool range = false;
    size_t index = 0;
    int32_t offset = 0;
    std::vector<uint16_t> words;
};

// Plays the PLC side. It checks a write as it arrives, records it before picking the outcome, and
// calls done before returning, which lets the entry point count replies as soon as Handle comes
// back. A recorded write therefore means that it got this far, not that it succeeded.
class Backend : public ModbusBackend {
public:
    explicit Backend(const GatewayConfig &config) : config_(config) {}
    void WriteWords(size_t tag, std::vector<uint16_t> words, const WriteOrigin &, Done done) override
    {
        const TagConfig &t = config_.tags.at(tag);
        Check(t.writable && !t.isBit, "words written to a tag that is not writable words");
        Check(words.size() == static_cast<size_t>(t.Words()), "a tag written in part");
        Check(!t.Enumerated() || !DecodeTagWords(t, words).problem, "an enumeration written with a number it does not name");
        writes.push_back({false, tag, 0, words});
        done(Outcome());
    }
    void WriteBit(size_t tag, bool bit, const WriteOrigin &, Done done) override
    {
        const TagConfig &t = config_.tags.at(tag);
        Check(t.writable && t.isBit, "a bit written to a tag that is not a writable bit");
        writes.push_back({false, tag, 0, {static_cast<uint16_t>(bit)}});
        done(Outcome());
    }
    void ReadRange(size_t range, int32_t offset, int32_t count, std::function<void(RangeWords)> done) override
    {
        Check(offset >= 0 && count > 0 && offset + count <= config_.modbus->ranges.at(range).count,
              "a range read outside its range");
        RangeWords got;
        for (int32_t i = 0; i < count; ++i) got.words.push_back(RangeWord(offset + i));
        done(got);
    }
    void WriteRange(size_t range, int32_t offset, std::vector<uint16_t> words, const WriteOrigin &, Done done) override
    {
        Check(offset >= 0 && !words.empty() &&
                  offset + static_cast<int64_t>(words.size()) <= config_.modbus->ranges.at(range).count,
              "a range written outside its range");
        writes.push_back({true, range, offset, words});
        done(Outcome());
    }

    void Refused(const std::string &, const WriteOrigin &, const std::string &) override { ++refusals; }

    // Goes round five outcomes. turn lives as long as the backend, which is one fuzz input, and is
    // not reset between requests, so the sixth write gets "ok" again.
    Json Outcome()
    {
        static const Json kOutcomes[] = {{{"result", "ok"}},
                                         {{"result", "error"}, {"code", "0004"}},
                                         {{"result", "unknown"}},
                                         {{"result", "unknown"}, {"no_reply", true}},
                                         {{"result", "error"}}};
        return kOutcomes[turn++ % 5];
    }

    std::vector<Write> writes;
    unsigned turn = 0;
    unsigned refusals = 0;

private:
    const GatewayConfig &config_;
};

// Members are initialised in declaration order, so config must stay above layout, which is built
// from it.
struct World {
    GatewayConfig config = ParseConfig(kMap, "fuzz.toml");
    ModbusLayout layout{config};
};

// The register or bit the store holds at `address`, as the server must serve it.
std::optional<uint16_t> Expected(const World &w, const TagStore &store, const ModbusUnitMap &unit, ModbusArea area,
                                 uint32_t address)
{
    const auto entries = w.layout.Touching(unit, area, address, 1);
    // An address that no entry covers must read as 0. nullopt further down means something else:
    // no normal reply may cover the address, and CheckReply fails if one does.
    if (entries.empty()) return 0;
    const ModbusEntry &e = *entries.front();
    // Must agree with ReadRange, which counts offsets from the start of the range: the sixth
    // register, offset 5, reads 0xA005 on both sides.
    if (e.isRange) return RangeWord(static_cast<int32_t>(address - e.first));
    const TagState state = store.Get(e.index);
    const TagConfig &tag = w.config.tags[e.index];
    if (state.quality == Quality::Bad || (state.quality == Quality::Stale && !w.config.modbus->serveStale)) {
        return std::nullopt;
    }
    if (tag.Boolean()) return state.value.is_boolean() && state.value.get<bool>();
    if (state.words.size() != static_cast<size_t>(tag.Words())) return std::nullopt;
    return RegistersFromTagWords(tag, state.words).at(address - e.first);
}

// Judges one reply against its request, the store and the writes that request caused: the header
// first, then exceptions, which return early, then the body by function. The request must hold at
// least 8 bytes, as the entry point checks, because its function code is read at index 7.
void CheckReply(const World &w, const TagStore &store, std::span<const uint8_t> request, const std::vector<uint8_t> &reply,
                const std::vector<Write> &written)
{
    // Nine bytes are the 7-byte header, the function and an exception code. The length field
    // counts what follows it, unit byte included, so such a reply carries 3.
    Check(reply.size() >= 9, "a reply shorter than a header and an exception");
    Check(Word(reply, 0) == Word(request, 0) && Word(reply, 2) == 0 && reply[6] == request[6],
          "a reply header that does not answer the request");
    Check(Word(reply, 4) == reply.size() - 6, "a reply length that does not agree");
    const uint8_t function = request[7];
    const std::span<const uint8_t> pdu = std::span(reply).subspan(7), asked = request.subspan(7);
    // A request function that already has its top bit set, such as 0x83, equals its own exception
    // marker, so a reply echoing it is judged as an exception.
    if (pdu[0] == (function | 0x80)) {
        Check(pdu.size() == 2, "an exception of more than its code");
        const uint8_t code = pdu[1];
        Check(code == 1 || code == 2 || code == 3 || code == 4 || code == 6 || code == 0x0A || code == 0x0B,
              "an exception code the server does not give");
        // These codes mean a refusal before the backend was asked to write. Codes 4, 6 and 0x0B
        // may come with a recorded write, since the backend records one even when its outcome is
        // an error or unknown.
        if (code <= 3 || code == 0x0A) Check(written.empty(), "a write done for a request refused before it");
        return;
    }
    Check(pdu[0] == function, "a reply for another function");
    Check(written.empty() || function == 5 || function == 6 || function == 15 || function == 16,
          "a write done for a read");
    const ModbusUnitMap *unit = w.layout.Unit(request[6]);
    Check(unit != nullptr, "an answer for a unit no station has");
    // For functions 5 and 6 the second word is the value to write, not a count; their checks do
    // not use count.
    const uint32_t first = Word(asked, 1), count = Word(asked, 3);
    switch (function) {
    case 1:
    case 2:
        // Bits are packed eight to a byte, lowest first: 10 bits need 2 bytes, and bit 9 is bit 1
        // of the second. Padding bits beyond count are not compared.
        Check(pdu.size() == 2 + (count + 7) / 8 && pdu[1] == (count + 7) / 8, "a bit reply of the wrong size");
        for (uint32_t i = 0; i < count; ++i) {
            const bool bit = (pdu[2 + i / 8] >> (i % 8)) & 1;
            const auto want = Expected(w, store, *unit, function == 1 ? ModbusArea::Coil : ModbusArea::DiscreteInput, first + i);
            Check(want && bit == (*want != 0), "a bit the store does not hold");
        }
        break;
    case 3:
    case 4:
        // The size field is a single byte, so a normal reply can pass for at most 127 registers.
        Check(pdu.size() == 2 + 2 * count && pdu[1] == 2 * count, "a register reply of the wrong size");
        for (uint32_t i = 0; i < count; ++i) {
            const auto want = Expected(w, store, *unit, function == 3 ? ModbusArea::HoldingRegister : ModbusArea::InputRegister,
                                       first + i);
            Check(want && Word(pdu, 2 + 2 * i) == *want, "a register the store does not hold");
        }
        break;
    case 5:
    case 6:
        Check(std::equal(pdu.begin(), pdu.end(), asked.begin(), asked.end()), "a single write not echoed");
        break;
    case 15:
    case 16:
        Check(pdu.size() == 5 && std::equal(pdu.begin(), pdu.end(), asked.begin()), "a multiple write not echoed");
        break;
    default: Fail("a normal reply to a function the server does not serve");
    }
    if (function == 6 || function == 16) {
        // What was written is what the request carried, in the tag's order.
        const uint32_t at = Word(asked, 1);
        std::vector<uint16_t> values;
        if (function == 6) values = {Word(asked, 3)};
        else for (uint32_t i = 0; i < count; ++i) values.push_back(Word(asked, 6 + 2 * i));
        for (const Write &wr : written) {
            if (wr.range) continue;
            const uint16_t place = w.layout.PlaceOf(wr.index).address;
            // Must come before the subtractions below, which would wrap for a place under at. With
            // at = 10 and 4 registers, a two-word tag fits at 10, 11 or 12.
            Check(place >= at && place + wr.words.size() <= at + values.size(), "a tag written outside the request");
            const std::vector<uint16_t> registers(values.begin() + (place - at),
                                                  values.begin() + (place - at) + static_cast<long>(wr.words.size()));
            Check(TagWordsFromRegisters(w.config.tags[wr.index], registers) == wr.words,
                  "words written that the request did not carry");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // Shared by later inputs in the same process, so whatever an input changes in it must be set
    // afresh for each one, as serveStale is below.
    static World *world = new World;  // the map is the same for every input
    World &w = *world;
    TagStore store(w.config, {});
    const uint8_t mask = data[0];
    const auto now = std::chrono::steady_clock::now();
    for (size_t t = 0; t < w.config.tags.size(); ++t) {
        const TagConfig &tag = w.config.tags[t];
        // Ten tags share eight bits, so tags 8 and 9 fail together with tags 0 and 1. Bits 6 and 7
        // are used again below: ageing the store also fails tag 6, and withholding stale values
        // also fails tag 7.
        if (mask & (1u << (t % 8))) {
            store.Failed(t, "no reply", {});
            continue;
        }
        std::vector<uint16_t> words(static_cast<size_t>(std::max(tag.Words(), 1)));
        // Neighbouring words differ, so swapped words show: a two-word tag at index 0 gets 0x1234
        // and 0x1235.
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1234 * (t + 1) + i);
        // The formula gives 0x48D0 at index 3, and D is no decimal digit, so a BCD tag takes
        // 0x0042 instead.
        if (tag.format.type == cnethost::ValueType::Bcd16) words = {0x0042};
        if (tag.format.type == cnethost::ValueType::Str) words.assign(words.size(), 0x4142);
        store.Reading(t, tag.isBit ? DecodeTagBit(t % 2 == 0) : DecodeTagWords(tag, words), {}, now);
    }
    w.config.modbus->serveStale = (mask & 0x80) == 0;
    // Has to follow the readings, which are stamped with now: the jump of an hour is what ages
    // them.
    if (mask & 0x40) store.Tick(now + std::chrono::hours(1));
    Backend backend(w.config);
    const ModbusRequests requests(w.config, w.layout, store, backend);
    // The stream arrives in pieces; where it stops being Modbus TCP the
    // connection is closed, and what came before is answered.
    ModbusFramer again;
    std::deque<std::vector<uint8_t>> whole;
    size_t at = 1;
    while (at < size) {
        // A piece is 7 to 70 bytes long, or what is left; its first byte sets the length and is
        // also fed as data. Requests can straddle pieces, so the framer has to keep an unfinished
        // one until the next Feed.
        const size_t step = std::min<size_t>(size - at, 7 + (data[at] % 64));
        if (!again.Feed({data + at, step}, whole)) break;
        at += step;
    }
    for (const auto &request : whole) {
        Check(request.size() >= 8 && Word(request, 4) == request.size() - 6, "a request framed wrongly");
        // Cleared for each request so that CheckReply sees this request's writes alone.
        backend.writes.clear();
        backend.refusals = 0;
        int replies = 0;
        std::vector<uint8_t> reply;
        requests.Handle(request, {"modbus", "", "fuzz"}, [&](std::vector<uint8_t> r) {
            ++replies;
            reply = std::move(r);
        });
        Check(replies == 1, "a request answered other than once");
        Check(backend.refusals == 0 || backend.writes.empty(), "a write done for a request refused");
        CheckReply(w, store, request, reply, backend.writes);
    }
    return 0;
}
