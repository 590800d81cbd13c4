// The host's round trips, as `cnet poll` makes them but back to back: the
// host library's Client reads ten D words again and again over a serial
// port (a pseudo-terminal) or a TCP link, with the tool's default options.
// (`cnet poll` itself waits at least 100 ms between polls, so that a typo
// cannot flood a line; a benchmark wants no wait.)
//
//   host_loop pty|tcp PATH|HOST:PORT ROUNDS [BAUD]
//
// Prints one line:
//   host_loop KIND ROUNDS rounds SECONDS s RATE round trips/s

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/client.h"
#include "host/errors.h"
#include "host/serial_link.h"
#include "host/tcp_link.h"

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: host_loop pty|tcp PATH|HOST:PORT ROUNDS [BAUD]\n");
        return 2;
    }
    const std::string kind = argv[1], where = argv[2];
    const long rounds = std::atol(argv[3]);
    const unsigned baud = argc == 5 ? static_cast<unsigned>(std::atol(argv[4])) : 115200;
    if (rounds <= 0 || (kind != "pty" && kind != "tcp")) {
        std::fprintf(stderr, "host_loop: the link is pty or tcp, ROUNDS above 0\n");
        return 2;
    }
    try {
        auto driver = std::make_shared<cnethost::Driver>(CNETDRV_PATH);
        std::unique_ptr<cnethost::Link> link =
            kind == "pty" ? cnethost::OpenSerialLink({where, baud})
                          : cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(where), std::chrono::seconds(2));
        cnethost::Client plc(driver, std::move(link), cnethost::ClientOptions{});
        for (long i = 0; i < std::min(rounds, 5L); ++i) plc.ReadWords('D', 100, 10);  // warm up
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < rounds; ++i) plc.ReadWords('D', 100, 10);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("host_loop %s %ld rounds %.6f s %.2f round trips/s\n", kind.c_str(), rounds, seconds,
                    rounds / seconds);
    } catch (const cnethost::Error &e) {
        std::fprintf(stderr, "host_loop: %s\n", e.what());
        return 1;
    }
    return 0;
}
