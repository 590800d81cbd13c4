// Threads: a host that serves one serial line per thread calls DllFun from
// all of them at once, each thread with its own records. The driver's
// slots, current request and callback guard are per thread, so every frame
// and every decoded byte must come out exactly as if each thread ran alone.
// scripts/test-threads runs these under ThreadSanitizer.

#include <latch>
#include <map>
#include <random>
#include <thread>

#include "driver_fixture.h"

namespace drivertest {
namespace {

std::string Hex2(int v)
{
    char t[3];
    std::snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

std::string Digits(int v, int n)
{
    char t[8];
    std::snprintf(t, sizeof t, "%0*d", n, v);
    return t;
}

// One thread's line: its own records and its own PLC, a map of D words and
// of timer contacts. Every expected frame is spelled out here from the
// protocol, not taken from the driver.
class Line {
public:
    explicit Line(int station) : station_(station), random_(static_cast<uint64_t>(station) * 7919)
    {
        send_.assign(CNET_MAX_SEND_BYTES, 0);
        receive_.assign(CNET_MAX_REPLY_BYTES, 0);
        records_ = {send_.data(), &request_, receive_.data(), &block_, 0};
    }

    // Runs `rounds` operations; returns the first thing that came out wrong.
    std::string Run(int rounds)
    {
        boundRecords = &records_;
        for (int round = 0; round < rounds; ++round) {
            const int words = 1 + static_cast<int>(random_() % 120);
            const int start = static_cast<int>(random_() % 90000);
            std::string wrong = BlockWriteThenRead(words, start);
            if (wrong.empty()) wrong = ContactRead(static_cast<int>(random_() % 9000), 1 + static_cast<int>(random_() % 4));
            if (!wrong.empty()) return "station " + std::to_string(station_) + ", round " + std::to_string(round) + ": " + wrong;
        }
        return "";
    }

private:
    int32_t Call() { return LoadDllFun()(BindRecords); }

    int32_t Decode(int frame, const std::string &reply)
    {
        std::memcpy(receive_.data(), reply.data(), reply.size());
        request_.mode = MODE_DECODE;
        request_.currentFrame = static_cast<uint8_t>(frame);
        return Call();
    }

    std::string Frame(int i) const
    {
        const auto *p = send_.data() + request_.sendOffset[i];
        return {p, p + request_.sendLength[i]};
    }

    std::string BlockWriteThenRead(int words, int start)
    {
        block_.wordCount[0] = static_cast<uint8_t>(words >> 8), block_.wordCount[1] = static_cast<uint8_t>(words);
        block_.device = 'D';
        for (int i = 0; i < 4; ++i) block_.startAddress[i] = static_cast<uint8_t>(static_cast<uint32_t>(start) >> (24 - 8 * i));
        std::vector<int> values(words);
        for (int w = 0; w < words; ++w) {
            values[w] = static_cast<int>(random_() & 0xFFFF);
            block_.data[2 * w] = static_cast<uint8_t>(values[w]);
            block_.data[2 * w + 1] = static_cast<uint8_t>(values[w] >> 8);
        }
        request_ = {};
        request_.station = static_cast<uint8_t>(station_);
        request_.mode = MODE_BLOCK_WRITE;
        if (Call() != CNETDRV_RESULT_OK) return "block write refused";
        const int frames = (words + 15) / 16;
        if (request_.frameCount != frames) return "block write frame count";
        for (int k = 1; k <= frames; ++k) {
            const int first = 16 * (k - 1), n = std::min(16, words - first);
            std::string expected = "\x05" + Hex2(station_) + "WSB08%DW" + Digits(start + first, 5) + Hex2(n);
            for (int j = 0; j < n; ++j) expected += Hex2(values[first + j] >> 8) + Hex2(values[first + j]);
            if (Frame(k - 1) != expected + "\x04") return "block write frame " + std::to_string(k);
            for (int j = 0; j < n; ++j) memory_[start + first + j] = values[first + j];
            if (Decode(k, "\x06" + Hex2(station_) + "WSB\x03") != CNETDRV_RESULT_OK || request_.replyValid != 1)
                return "acknowledgement " + std::to_string(k);
        }

        request_ = {};
        request_.station = static_cast<uint8_t>(station_);
        request_.mode = MODE_BLOCK_READ;
        request_.address = start;
        request_.count = static_cast<uint16_t>(words);
        if (Call() != CNETDRV_RESULT_OK || request_.frameCount != frames) return "block read refused";
        for (int k = 1; k <= frames; ++k) {
            const int first = 16 * (k - 1), n = std::min(16, words - first);
            if (Frame(k - 1) != "\x05" + Hex2(station_) + "RSB08%DW" + Digits(start + first, 5) + Hex2(n) + "\x04")
                return "block read frame " + std::to_string(k);
            std::string reply = "\x06" + Hex2(station_) + "RSB01" + Hex2(2 * n);
            for (int j = 0; j < n; ++j) reply += Hex2(memory_[start + first + j] >> 8) + Hex2(memory_[start + first + j]);
            if (Decode(k, reply + "\x03") != CNETDRV_RESULT_OK) return "block read reply " + std::to_string(k);
            for (int j = 0; j < n; ++j) {
                const int value = receive_[2 * j] << 8 | receive_[2 * j + 1];
                if (value != values[first + j]) return "word " + std::to_string(start + first + j) + " read back wrong";
            }
        }
        return "";
    }

    std::string ContactRead(int address, int count)
    {
        request_ = {};
        request_.station = static_cast<uint8_t>(station_);
        request_.mode = MODE_READ;
        request_.device = 'T';
        request_.address = address;
        request_.count = static_cast<uint16_t>(count);
        if (Call() != CNETDRV_RESULT_OK || request_.frameCount != count) return "contact read refused";
        for (int k = 1; k <= count; ++k) {
            std::string expected = "\x05" + Hex2(station_) + "RSS08";
            std::string reply = "\x06" + Hex2(station_) + "RSS08";
            int bits = 0;
            for (int g = 0; g < 8; ++g) {
                const int contact = address + 8 * (k - 1) + g;
                expected += "07%TX" + Digits(contact, 4);
                const int on = (contact * 2654435761u >> 13) & 1;  // this PLC's contacts, fixed
                reply += std::string("010") + static_cast<char>('0' + on);
                bits |= on << g;
            }
            if (Frame(k - 1) != expected + "\x04") return "contact frame " + std::to_string(k);
            if (Decode(k, reply + "\x03") != CNETDRV_RESULT_OK) return "contact reply " + std::to_string(k);
            if (receive_[0] != bits) return "contact bits of frame " + std::to_string(k);
            if (request_.address != address + 8 * (k - 1)) return "first contact of frame " + std::to_string(k);
        }
        return "";
    }

    int station_;
    std::mt19937_64 random_;
    DriverRequest request_{};
    BlockRecord block_{};
    std::vector<uint8_t> send_, receive_;
    HostRecords records_;
    std::map<int, int> memory_;
};

TEST(Threads, EachThreadDrivesItsOwnOperationsToTheRightFramesAndBytes)
{
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Line line(0x10 + t);
            start.arrive_and_wait();  // all threads in the driver at once
            failures[t] = line.Run(300);
        });
    }
    for (auto &t : threads) t.join();
    for (const auto &f : failures) EXPECT_EQ(f, "");
}

// One thread sits inside its callback while another runs whole operations:
// the guard against calls from inside a callback belongs to the thread that
// is inside, so the other thread is neither refused nor held up, and the
// parked call then finishes on its own records.
std::latch *parked = nullptr;
std::latch *released = nullptr;
HostRecords *parkedRecords = nullptr;
int32_t parkedNestedResult = 0;

void ParkInsideCallback(uint8_t **a, DriverRequest **b, uint8_t **c, BlockRecord **d, void **e, void **f, void **g)
{
    parkedNestedResult = LoadDllFun()(BindRecords);  // this thread is inside: refused
    parked->count_down();
    released->wait();
    boundRecords = parkedRecords;
    BindRecords(a, b, c, d, e, f, g);
}

TEST(Threads, AThreadInsideItsCallbackNeitherBlocksNorRefusesTheOthers)
{
    std::latch inside(1), done(1);
    parked = &inside, released = &done;

    DriverRequest parkedRequest{};
    parkedRequest.mode = MODE_READ, parkedRequest.device = 'D', parkedRequest.station = 3;
    parkedRequest.address = 777, parkedRequest.count = 2;
    std::vector<uint8_t> parkedSend(64);
    HostRecords records{parkedSend.data(), &parkedRequest, nullptr, nullptr, 0};
    parkedRecords = &records;
    int32_t parkedResult = -100;
    std::thread parkedThread([&] { parkedResult = LoadDllFun()(ParkInsideCallback); });

    inside.wait();
    Line other(0x21);
    EXPECT_EQ(other.Run(3), "");
    done.count_down();
    parkedThread.join();

    EXPECT_EQ(parkedNestedResult, CNETDRV_RESULT_NESTED_CALL);
    EXPECT_EQ(parkedResult, CNETDRV_RESULT_OK);
    EXPECT_EQ(std::string(parkedSend.begin(), parkedSend.begin() + 19), Cnet("<ENQ>03RSB08%DW0077702<EOT>"));
}

}  // namespace
}  // namespace drivertest
