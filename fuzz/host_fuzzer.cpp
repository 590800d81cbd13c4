// The host's transaction and reply framing over a line the input plays, in
// virtual time: a simulated PLC executes every request that reaches it, and
// the input decides what becomes of each request and its reply on the way:
// the request lost, the reply lost, cut short, one byte of it damaged, a
// piece of it repeated (never its opening byte, or one request would get two
// replies, which no line does), noise before it, the reply late (up to the late
// limit after its request, or, when the options say so, up to twenty late
// limits after it: the host gives up on it and must resynchronise) and in
// pieces with gaps of any length. The line keeps its order, as a line does.
//
// The oracle is the ordering rule's promise: every value an operation
// reports is the value the PLC holds; a write reported done is in the PLC's
// memory and every one of its frames was acknowledged by the PLC, the
// acknowledgement reaching the line with its header whole; an operation the PLC refuses is never reported done. Changing one
// hexadecimal digit of a reply into another is played only when the frames
// carry block checks: no reply without one can reveal it (see
// --confirm-reads).
//
// Individual reads join the operations when the options' bit 64 is set; the
// second options byte holds the late limit (bits 0-1), block checks (bit 2)
// and replies beyond the late limit (bit 3).
//
// Input: options(2), then for each operation its choice and arguments, and
// for each frame sent the fate of its reply, all drawn from the bytes in
// order (zeros once they run out).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cnetdrv.h"
#include "host/client.h"
#include "host/errors.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using cnethost::Clock;
using Bytes = std::vector<uint8_t>;

constexpr int kAreaWords = 256;  // R and D hold words 0 to 255: reads past them are refused

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    int Range(int lo, int hi) { return lo + Byte() % (hi - lo + 1); }
    int Wide(int lo, int hi) { return lo + ((Byte() << 8) | Byte()) % (hi - lo + 1); }
    bool Empty() const { return at_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void Broken(const std::string &what)
{
    std::fprintf(stderr, "the host broke its promise: %s\n", what.c_str());
    std::abort();
}

bool IsHexDigit(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f'); }

// Bytes that noise may not hold: ACK and NAK open a reply, and noise does
// not forge replies.
uint8_t AsNoise(uint8_t b) { return b == 0x06 || b == 0x15 ? 0x07 : b; }

class FuzzLine : public cnethost::Link {
public:
    FuzzLine(Input &input, cnetsim::Simulator &plc, std::chrono::milliseconds lateLimit, bool blockCheck,
             bool beyondLateLimit)
        : input_(input), plc_(plc), lateLimit_(lateLimit), blockCheck_(blockCheck), beyondLateLimit_(beyondLateLimit)
    {
    }

    void Send(std::span<const uint8_t> bytes) override
    {
        const Bytes request(bytes.begin(), bytes.end());
        sent_.push_back(request);
        const uint8_t fate = input_.Byte();
        if (fate < 10) return;  // the request is lost: the PLC never sees it
        Bytes reply;
        for (const cnetsim::Emission &e : plc_.Receive(bytes, now_)) reply.insert(reply.end(), e.bytes.begin(), e.bytes.end());
        if (fate < 20 || reply.empty()) return;  // the reply is lost
        Bytes shaped = reply;
        Shape(shaped);
        // The PLC acknowledged the request, and the acknowledgement reached the
        // line with its opening byte, station and command whole (what follows
        // them in an ACK to a write is ETX alone: a lost ETX completed by
        // another byte still carries the PLC's answer).
        const size_t head = std::min<size_t>(reply.size(), 6);
        const bool arrived = std::search(shaped.begin(), shaped.end(), reply.begin(),
                                         reply.begin() + static_cast<std::ptrdiff_t>(head)) != shaped.end();
        if (arrived && reply[0] == 0x06) acknowledged_.insert(std::string(request.begin(), request.end()));
        Schedule(shaped);
    }

    size_t ReceiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) override
    {
        while (!pending_.empty() && pending_.front().bytes.empty()) pending_.pop_front();
        if (pending_.empty() || pending_.front().due > deadline) {
            now_ = std::max(now_, deadline);
            return 0;
        }
        now_ = std::max(now_, pending_.front().due);
        Bytes &bytes = pending_.front().bytes;
        const size_t n = std::min(buffer.size(), bytes.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

    void DiscardInput() override
    {
        while (!pending_.empty() && pending_.front().due <= now_) pending_.pop_front();
    }

    Clock::time_point Now() const override { return now_; }

    std::vector<Bytes> TakeSent()
    {
        std::vector<Bytes> sent;
        sent.swap(sent_);
        return sent;
    }
    bool Acknowledged(const Bytes &request) const
    {
        return acknowledged_.count(std::string(request.begin(), request.end())) > 0;
    }

private:
    struct Delivery {
        Clock::time_point due;
        Bytes bytes;
    };

    // Damages the reply as the input says.
    void Shape(Bytes &reply)
    {
        const uint8_t how = input_.Byte();
        if (how < 160) return;
        if (how < 190) {  // cut short
            reply.resize(static_cast<size_t>(input_.Range(0, static_cast<int>(reply.size()) - 1)));
        } else if (how < 220) {  // one byte damaged, but never one digit into another
            const size_t at = static_cast<size_t>(input_.Range(0, static_cast<int>(reply.size()) - 1));
            uint8_t b = input_.Byte();
            if (!blockCheck_ && IsHexDigit(reply[at]) && IsHexDigit(b)) b = 'G';
            if (b == reply[at]) b ^= 0x40;
            reply[at] = b;
        } else if (reply.size() > 1) {  // a piece repeated, never the opening byte: one request, one reply
            const size_t at = static_cast<size_t>(input_.Range(1, static_cast<int>(reply.size()) - 1));
            const size_t n = std::min(reply.size() - at, static_cast<size_t>(input_.Range(1, 8)));
            const Bytes piece(reply.begin() + static_cast<std::ptrdiff_t>(at),
                              reply.begin() + static_cast<std::ptrdiff_t>(at + n));
            reply.insert(reply.begin() + static_cast<std::ptrdiff_t>(at + n), piece.begin(), piece.end());
        }
    }

    // In line order, every byte within the late limit of its own request.
    void Schedule(const Bytes &reply)
    {
        const Clock::time_point latest = now_ + (beyondLateLimit_ ? 20 * lateLimit_ : lateLimit_ - 1ms);
        const int most = beyondLateLimit_ ? 6000 : 1000;
        Clock::time_point t = std::max(lastDue_, std::min(latest, now_ + std::chrono::milliseconds(input_.Wide(0, most))));
        if (input_.Byte() >= 224) {  // noise first
            Bytes noise(static_cast<size_t>(input_.Range(1, 6)));
            for (uint8_t &b : noise) b = AsNoise(input_.Byte());
            Add(t, std::move(noise));
        }
        const int pieces = input_.Byte() < 192 ? 1 : input_.Range(2, 4);
        size_t at = 0;
        for (int k = 1; k <= pieces && at < reply.size(); ++k) {
            const size_t n = k == pieces ? reply.size() - at
                                         : std::min(reply.size() - at, static_cast<size_t>(input_.Range(1, 12)));
            if (k > 1) t = std::min(latest, t + std::chrono::milliseconds(input_.Range(0, 60)));
            t = std::max(t, lastDue_);
            Add(t, Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at), reply.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
    }

    void Add(Clock::time_point due, Bytes bytes)
    {
        lastDue_ = due;
        pending_.push_back({due, std::move(bytes)});
    }

    Input &input_;
    cnetsim::Simulator &plc_;
    std::chrono::milliseconds lateLimit_;
    bool blockCheck_;
    bool beyondLateLimit_;
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
    Clock::time_point lastDue_{};
    std::deque<Delivery> pending_;
    std::vector<Bytes> sent_;
    // Kept as text: GCC 12 at -O3 misreads the bounds of a set of byte
    // vectors' three-way compare (-Wstringop-overread).
    std::set<std::string> acknowledged_;
};

const std::shared_ptr<const cnethost::Driver> &LoadedDriver()
{
    static const auto driver = std::make_shared<const cnethost::Driver>(&DllFun);
    return driver;
}

struct Run {
    Input &input;
    cnetsim::Simulator &plc;
    FuzzLine *line;
    cnethost::Client &client;

    cnetsim::Memory &Memory() { return plc.MemoryOf(1); }

    static char AreaOf(char letter) { return letter == 'R' ? 'S' : letter; }

    void ReadWords(char letter)
    {
        const int first = input.Range(0, kAreaWords + 8);
        const int count = input.Range(1, letter == 'D' ? 40 : 70);
        const bool beyond = first + count > kAreaWords;
        const std::vector<uint16_t> words = client.ReadWords(letter, first, count).words;
        if (beyond) Broken("a read past the end of the area returned values");
        for (int i = 0; i < count; ++i) {
            const uint16_t held = Memory().Word(AreaOf(letter), static_cast<uint32_t>(first + i));
            if (words[static_cast<size_t>(i)] != held) {
                Broken(std::string(1, letter) + std::to_string(first + i) + " read as " +
                       std::to_string(words[static_cast<size_t>(i)]) + ", the PLC holds " + std::to_string(held));
            }
        }
    }

    void WriteWords(char letter)
    {
        const int first = input.Range(0, kAreaWords + 4);
        const int count = input.Range(1, letter == 'D' ? 20 : 40);
        std::vector<uint16_t> words;
        for (int i = 0; i < count; ++i) words.push_back(static_cast<uint16_t>(input.Wide(0, 0xFFFF)));
        client.WriteWords(letter, first, words);
        if (first + count > kAreaWords) Broken("a write past the end of the area was reported done");
        for (int i = 0; i < count; ++i) {
            if (Memory().Word(AreaOf(letter), static_cast<uint32_t>(first + i)) != words[static_cast<size_t>(i)]) {
                Broken(std::string(1, letter) + std::to_string(first + i) + " reported written but not in memory");
            }
        }
        CheckAcknowledged();
    }

    void WriteBit()
    {
        const int bit = input.Range(0, 255);
        const bool value = input.Byte() & 1;
        client.WriteBit('M', bit, value);
        if (Memory().Bit('M', static_cast<uint32_t>(bit / 16), static_cast<unsigned>(bit % 16)) != value) {
            Broken("M" + std::to_string(bit) + " reported written but not in memory");
        }
        CheckAcknowledged();
    }

    void ReadBits()
    {
        const int first = input.Range(0, 255);
        const cnethost::BitRun run = client.ReadBits('M', first, input.Range(1, 64));
        for (size_t i = 0; i < run.bits.size(); ++i) {
            const int bit = run.first + static_cast<int>(i);
            if (run.bits[i] != Memory().Bit('M', static_cast<uint32_t>(bit / 16), static_cast<unsigned>(bit % 16))) {
                Broken("M" + std::to_string(bit) + " read wrong");
            }
        }
    }

    // Scattered D and R words, or M bits, named one by one: every value the
    // one the PLC holds, a variable past the area's end refused.
    void ReadIndividual(bool bits)
    {
        std::vector<cnethost::Address> variables(static_cast<size_t>(input.Range(1, 20)));
        bool beyond = false;
        for (cnethost::Address &v : variables) {
            v = {bits ? 'M' : (input.Byte() & 1 ? 'R' : 'D'), input.Range(0, bits ? 16 * kAreaWords + 15 : kAreaWords + 2)};
            beyond |= bits ? v.number >= 16 * kAreaWords : v.number >= kAreaWords;
        }
        const std::vector<uint16_t> values =
            client.ReadIndividual(bits ? cnethost::IndividualType::Bits : cnethost::IndividualType::Words, variables);
        if (beyond) Broken("an individual read past the end of an area returned values");
        for (size_t i = 0; i < variables.size(); ++i) {
            const cnethost::Address &v = variables[i];
            const uint32_t n = static_cast<uint32_t>(v.number);
            const uint16_t held = bits ? Memory().Bit('M', n / 16, n % 16) : Memory().Word(AreaOf(v.letter), n);
            if (values[i] != held) Broken(std::string(1, v.letter) + std::to_string(n) + " read individually wrong");
        }
    }

    // Every write frame of a write reported done had an undamaged ACK.
    void CheckAcknowledged()
    {
        for (const Bytes &request : line->TakeSent()) {
            const bool write = request.size() > 4 && (request[3] == 'W' || request[3] == 'w');
            if (write && !line->Acknowledged(request)) Broken("a write frame never acknowledged was reported done");
        }
    }

    void Operation(bool individualReads)
    {
        line->TakeSent();
        try {
            switch (input.Range(0, individualReads ? 7 : 5)) {
            case 0: ReadWords('D'); break;
            case 1: ReadWords('R'); break;
            case 2: WriteWords('D'); break;
            case 3: WriteWords('R'); break;
            case 4: WriteBit(); break;
            case 6: ReadIndividual(false); break;
            case 7: ReadIndividual(true); break;
            default: ReadBits(); break;
            }
        } catch (const cnethost::Error &) {
            // failing is allowed; reporting something false is not
        }
    }
};

void PrintTrace(const cnethost::TraceEvent &event)
{
    static const char *const kinds[] = {"->", "<-", "discarded", "time-out", "retry", "gave up", "reconnect", "resync"};
    std::string bytes;
    for (const uint8_t b : event.bytes) bytes += b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : "<" + std::to_string(b) + ">";
    std::fprintf(stderr, "#%llu %s %s %.*s\n", static_cast<unsigned long long>(event.send),
                 kinds[static_cast<int>(event.direction)], bytes.c_str(), static_cast<int>(event.note.size()),
                 event.note.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    cnetsim::Options small;
    small.wordsPerArea = kAreaWords;
    cnetsim::Simulator plc(small);
    cnetsim::Memory &memory = plc.MemoryOf(1);
    for (uint32_t i = 0; i < kAreaWords; ++i) {
        memory.SetWord('D', i, static_cast<uint16_t>(0x1000 + i));
        memory.SetWord('S', i, static_cast<uint16_t>(0x2000 + i));
        memory.SetWord('M', i, static_cast<uint16_t>(0x9E37 * (i + 1)));
    }

    cnethost::ClientOptions options;
    options.timing.responseTimeout = 100ms;
    options.timing.interByteTimeout = 20ms;
    const uint8_t knobs = input.Byte();
    options.readRetries = knobs & 3;
    options.writeRetries = (knobs >> 2) & 3;
    options.confirmReads = (knobs & 16) != 0;
    if (knobs & 32) options.timing.interByteTimeout = 0ms;
    const uint8_t lineKnobs = input.Byte();
    options.lateLimit = std::chrono::milliseconds((lineKnobs & 3) * 100);  // 0: the default, 300 ms
    options.blockCheck = (lineKnobs & 4) != 0;
    const bool beyondLateLimit = (lineKnobs & 8) != 0;

    // CNET_FUZZ_TRACE=1: the transaction's trace on standard error, to follow a finding.
    static const bool trace = std::getenv("CNET_FUZZ_TRACE") != nullptr;
    if (trace) options.trace = PrintTrace;
    auto link = std::make_unique<FuzzLine>(input, plc, options.LateLimit(), options.blockCheck, beyondLateLimit);
    FuzzLine *line = link.get();
    cnethost::Client client(LoadedDriver(), std::move(link), options);
    Run run{input, plc, line, client};
    const bool individualReads = (knobs & 64) != 0;
    for (int op = 0; op < 12 && !input.Empty(); ++op) run.Operation(individualReads);
    return 0;
}
