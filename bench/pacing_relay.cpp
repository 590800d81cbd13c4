// A serial line in software: between a pseudo-terminal, which a host opens
// as its serial port, and a simulator on loopback TCP, every byte takes the
// time a UART takes to send it (10 bits: start, 8 data, stop, over the
// baud), in both directions. The request reaches the simulator only when
// its last byte has crossed the "wire", and the reply reaches the host the
// same way, so no run can beat the line.
//
//   pacing_relay [--spin US] [--fifo BYTES] BAUD HOST:PORT [HOST:PORT ...]
//
// --spin US: wake US microseconds before each delivery and spin to it (the
// timer's wake-up latency, tens of microseconds on a busy machine, is then
// the relay's no longer; costs that much CPU a delivery).
// One line per address: prints one pseudo-terminal path a line, in order,
// then relays until a signal ends it. Each direction of
// each line runs on its own thread with its own wire clock: bytes that
// arrive while the wire is busy queue behind the ones on it. They are
// delivered in groups (of at most 16 bytes by default), each group when
// its last byte is through; a reply's last byte arrives exactly
// (request + reply bytes) x 10 / baud after the request's first byte went
// out, plus what the two ends take.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {


[[noreturn]] void Die(const std::string &what)
{
    std::fprintf(stderr, "pacing_relay: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Sleeps until `ns`; with `spinNs`, sleeps until that much before it and
// spins the rest, so that the timer's wake-up latency does not count.
void SleepUntil(int64_t ns, int64_t spinNs)
{
    const int64_t wake = ns - spinNs;
    const timespec t{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
    while (spinNs > 0 && NowNs() < ns) {
    }
}

bool WriteFully(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put > 0) {
            p += put;
            n -= static_cast<size_t>(put);
        } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
    }
    return true;
}

// One direction of one line: reads what `from` sends and delivers it to `to`
// at the wire's pace. Returns when either end closes.
void Pace(int from, int to, int64_t byteNs, int64_t spinNs, size_t fifoBytes)
{
    std::vector<uint8_t> buffer(4096);
    int64_t wireFree = 0;  // when the last byte taken is through
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        // The first byte goes on the wire when it arrives, or when the wire
        // is free again.
        int64_t start = std::max(NowNs(), wireFree);
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            const size_t group = std::min(fifoBytes, static_cast<size_t>(got) - done);
            start += static_cast<int64_t>(group) * byteNs;
            SleepUntil(start, spinNs);
            if (!WriteFully(to, buffer.data() + done, group)) return;
            done += group;
        }
        wireFree = start;
    }
}

int ConnectTcp(const std::string &address)
{
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        errno = EINVAL;
        Die("address " + address + " is not HOST:PORT");
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) {
        errno = EINVAL;
        Die("address " + address);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) Die("socket");
    if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) Die("connect " + address);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

struct Pty {
    int master = -1;
    int slave = -1;  // held open, so that the master never sees the host's close
    std::string path;
};

Pty OpenPty()
{
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0) Die("posix_openpt");
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) Die("grantpt");
    pty.path = ptsname(pty.master);
    pty.slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    if (pty.slave < 0) Die("open " + pty.path);
    termios tio{};
    if (tcgetattr(pty.slave, &tio) != 0) Die("tcgetattr");
    cfmakeraw(&tio);  // no echo or line editing before the host opens it
    if (tcsetattr(pty.slave, TCSANOW, &tio) != 0) Die("tcsetattr");
    return pty;
}

}  // namespace

int main(int argc, char **argv)
{
    int64_t spinNs = 0;
    size_t fifoBytes = 16;
    while (argc > 2 && (std::string(argv[1]) == "--spin" || std::string(argv[1]) == "--fifo")) {
        if (std::string(argv[1]) == "--spin") spinNs = std::atol(argv[2]) * 1000LL;
        else fifoBytes = std::max(1L, std::atol(argv[2]));
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: pacing_relay [--spin US] [--fifo BYTES] BAUD HOST:PORT [HOST:PORT ...]\n");
        return 2;
    }
    const long baud = std::atol(argv[1]);
    if (baud < 50 || baud > 4'000'000) {
        std::fprintf(stderr, "pacing_relay: BAUD must be 50 to 4000000\n");
        return 2;
    }
    const int64_t byteNs = 10 * 1'000'000'000LL / baud;
    // The default slack of 50 us would be most of a byte at 115200 baud;
    // threads made after this inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    std::vector<std::thread> threads;
    for (int i = 2; i < argc; ++i) {
        const int tcp = ConnectTcp(argv[i]);
        const Pty pty = OpenPty();
        std::printf("%s\n", pty.path.c_str());
        threads.emplace_back(Pace, pty.master, tcp, byteNs, spinNs, fifoBytes);  // requests
        threads.emplace_back(Pace, tcp, pty.master, byteNs, spinNs, fifoBytes);  // replies
    }
    std::fflush(stdout);
    for (;;) pause();  // until a signal ends the process
}
