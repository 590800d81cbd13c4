// cnet.h from C++, as a program built against the installed library uses
// it: a connection owned by a unique_ptr, typed values, and the PLC's own
// code when it refuses. Given HOST:PORT it talks to cnet-sim serving
// stations 1 and 2, station 2 refusing everything with 7132; without, to
// the simulated PLC in the process.
#include <cnet.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using Connection = std::unique_ptr<cnet_t, decltype(&cnet_close)>;

int Fail(const cnet_t *plc, const std::string &what, int status)
{
    std::fprintf(stderr, "%s: %s (%s)\n", what.c_str(), cnet_strerror(status), cnet_last_error_message(plc));
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    cnet_t *opened = nullptr;
    const int rc = argc > 1 ? cnet_open_tcp(&opened, argv[1], 0) : cnet_open_sim(&opened, 1);
    if (rc != CNET_OK) return Fail(nullptr, "open", rc);
    Connection plc(opened, &cnet_close);

    const int64_t counts[] = {-5, 123456789};
    if (int n = cnet_write_int64(plc.get(), "D300", CNET_I32, CNET_HIGH_WORD_FIRST, counts, 2); n != 2) {
        return Fail(plc.get(), "write i32", n);
    }
    int64_t back[2] = {};
    if (int n = cnet_read_int64(plc.get(), "D300", CNET_I32, CNET_HIGH_WORD_FIRST, back, 2); n != 2) {
        return Fail(plc.get(), "read i32", n);
    }
    if (back[0] != -5 || back[1] != 123456789) return Fail(plc.get(), "i32 read back", 0);
    uint16_t words[4] = {};
    if (int n = cnet_read_words(plc.get(), "D300", words, 4); n != 4) return Fail(plc.get(), "read words", n);
    if (words[0] != 0xFFFF || words[1] != 0xFFFB) return Fail(plc.get(), "high word first", 0);

    if (argc > 1) {
        cnet_set_station(plc.get(), 2);
        cnet_set_read_retries(plc.get(), 0);
        if (int n = cnet_read_words(plc.get(), "D0", words, 1); n != CNET_ENAK || cnet_nak_code(plc.get()) != 0x7132) {
            return Fail(plc.get(), "negative reply from station 2", n);
        }
        std::printf("station 2 refused: %04X %s\n", cnet_nak_code(plc.get()), cnet_nak_meaning(cnet_nak_code(plc.get())));
    }
    cnet_stats stats{};
    cnet_get_stats(plc.get(), &stats, sizeof stats);
    std::printf("cnet %s from C++: D300:i32 = %lld %lld, %llu frames\n", cnet_version(),
                static_cast<long long>(back[0]), static_cast<long long>(back[1]),
                static_cast<unsigned long long>(stats.frames));
    return 0;
}
