// The simulator's side of the line on arbitrary bytes: line framing (ENQ
// hunting, EOT, BCC, the longest frame, the inter-character time-out), the
// request parser and the executor, fed in arbitrary chunks at arbitrary
// times. Receive must never throw on line input, and everything it sends
// must be a reply a host can frame: ACK or NAK, a served station, the
// echoed command and type, ETX, and the BCC when the command asked for one.
//
// Input: options(1) then chunks: control(1) bytes(control & 63). The top two
// bits of control advance the clock by 0, 1 ms, 100 ms or 600 ms (past the
// time-out) before the chunk arrives. Options bit 0 turns the frame log on.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sim/frame_log.h"
#include "sim/protocol.h"
#include "sim/simulator.h"

namespace {

using namespace cnetsim;

[[noreturn]] void Fail(const std::string &what, const Bytes &bytes)
{
    std::fprintf(stderr, "simulator: %s: %s\n", what.c_str(), ShowFrame(bytes).c_str());
    std::abort();
}

bool IsUpperHex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void CheckReply(const Simulator &sim, const Bytes &reply)
{
    if (reply.size() < 7) Fail("reply too short", reply);
    if (reply[0] != protocol::kAck && reply[0] != protocol::kNak) Fail("reply opens with neither ACK nor NAK", reply);
    if (!IsUpperHex(reply[1]) || !IsUpperHex(reply[2])) Fail("station not in hex", reply);
    const auto station = static_cast<std::uint8_t>(*protocol::HexNumber({reinterpret_cast<const char *>(&reply[1]), 2}));
    if (!sim.Serves(station)) Fail("answered for a station it does not serve", reply);
    const bool bcc = protocol::AsksForBcc(reply[3]);
    const size_t etx = reply.size() - (bcc ? 3 : 1);
    if (reply[etx] != protocol::kEtx) Fail("ETX not where the reply ends", reply);
    if (bcc) {
        const std::string text = protocol::Hex(protocol::Checksum(std::span(reply).first(etx + 1)), 2);
        if (reply[etx + 1] != text[0] || reply[etx + 2] != text[1]) Fail("wrong BCC", reply);
    }
    if (reply[0] == protocol::kNak) {
        if (etx != 10) Fail("negative reply without a four-character code", reply);
        for (size_t i = 6; i < 10; ++i)
            if (!IsUpperHex(reply[i])) Fail("error code not in hex", reply);
    }
    for (size_t i = 1; i < etx; ++i)
        if (reply[i] < 0x20 || reply[i] > 0x7E) Fail("control byte inside the reply", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    Options options;
    options.stations = {0x00, 0x01, 0x1F};
    options.wordsPerArea = 512;  // small areas: addresses past them are answered 7132
    Simulator sim(options);
    if (data[0] & 1) {
        sim.SetLog([](const LogEntry &entry) {
            const std::string line = FormatLogLine(entry, std::chrono::system_clock::time_point{});
            if (line.empty()) std::abort();
        });
    }

    Clock::time_point now{};
    size_t enquiries = 0, replies = 0;
    static const std::chrono::milliseconds steps[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                                                      std::chrono::milliseconds(100), std::chrono::milliseconds(600)};
    for (size_t at = 1; at < size;) {
        const std::uint8_t control = data[at++];
        const size_t length = std::min<size_t>(control & 63, size - at);
        now += steps[control >> 6];
        const std::span<const std::uint8_t> chunk(data + at, length);
        at += length;
        for (std::uint8_t b : chunk) enquiries += b == protocol::kEnq;
        std::vector<Emission> emissions;
        try {
            emissions = sim.Receive(chunk, now);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "simulator: Receive threw on line input: %s\n", e.what());
            std::abort();
        }
        for (const Emission &emission : emissions) {
            if (emission.delay.count() < 0) Fail("negative delay", emission.bytes);
            CheckReply(sim, emission.bytes);
            if (++replies > enquiries) Fail("more replies than requests", emission.bytes);
        }
    }
    return 0;
}
