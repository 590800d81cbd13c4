// The floor of a round trip over a link: a minimal program that writes a
// request and reads a reply of the same sizes as the host's, over the same
// kind of link, to a minimal peer that reads the request and answers at
// once. No framing, no driver, no time-outs: blocking write, blocking reads
// until the reply is whole.
//
//   link_floor tcp|pty ROUNDS [REQUEST_BYTES REPLY_BYTES]
//
// tcp: loopback, the peer accepts on 127.0.0.1 (TCP_NODELAY both ends).
// pty: a pseudo-terminal pair; the peer holds the master, as the simulator
// does, and this program opens the slave in raw mode, as the host opens a
// serial port. Prints one line:
//   link_floor KIND ROUNDS rounds REQUEST+REPLY bytes SECONDS s RATE round trips/s

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const char *what)
{
    std::fprintf(stderr, "link_floor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// false at end of file (the other end closed).
bool ReadFully(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got > 0) {
            p += got;
            n -= static_cast<size_t>(got);
        } else if (got == 0 || errno == EIO) {  // EIO: a pty master whose slave closed
            return false;
        } else if (errno != EINTR) {
            Die("read");
        }
    }
    return true;
}

void WriteFully(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put > 0) {
            p += put;
            n -= static_cast<size_t>(put);
        } else if (errno != EINTR) {
            Die("write");
        }
    }
}

// The peer: reads a request, writes the reply, until the other end closes.
[[noreturn]] void Peer(int fd, size_t requestBytes, const std::vector<uint8_t> &reply)
{
    std::vector<uint8_t> request(requestBytes);
    while (ReadFully(fd, request.data(), request.size())) WriteFully(fd, reply.data(), reply.size());
    _exit(0);
}

void NoDelay(int fd)
{
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) Die("TCP_NODELAY");
}

// Returns the client's end; the peer runs in a child process.
int OpenTcp(size_t requestBytes, const std::vector<uint8_t> &reply, pid_t &peer)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) Die("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) Die("bind");
    if (listen(listener, 1) != 0) Die("listen");
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) Die("getsockname");

    peer = fork();
    if (peer < 0) Die("fork");
    if (peer == 0) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) Die("accept");
        close(listener);
        NoDelay(fd);
        Peer(fd, requestBytes, reply);
    }
    close(listener);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) Die("socket");
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) Die("connect");
    NoDelay(fd);
    return fd;
}

int OpenPty(size_t requestBytes, const std::vector<uint8_t> &reply, pid_t &peer)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) Die("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) Die("grantpt");
    const std::string path = ptsname(master);

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) Die("open slave");
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) Die("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) Die("tcsetattr");

    peer = fork();
    if (peer < 0) Die("fork");
    if (peer == 0) {
        close(fd);
        Peer(master, requestBytes, reply);
    }
    close(master);
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: link_floor tcp|pty ROUNDS [REQUEST_BYTES REPLY_BYTES]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const long rounds = std::atol(argv[2]);
    // By default the sizes of a read of ten D words: 19-byte request, 51-byte reply.
    const size_t requestBytes = argc == 5 ? std::strtoul(argv[3], nullptr, 10) : 19;
    const size_t replyBytes = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 51;
    if (rounds <= 0 || requestBytes == 0 || replyBytes == 0) {
        std::fprintf(stderr, "link_floor: ROUNDS and sizes must be above 0\n");
        return 2;
    }

    std::vector<uint8_t> request(requestBytes, '0'), reply(replyBytes, '0');
    request.front() = 0x05, request.back() = 0x04;
    reply.front() = 0x06, reply.back() = 0x03;

    pid_t peer = -1;
    int fd = -1;
    if (kind == "tcp") fd = OpenTcp(requestBytes, reply, peer);
    else if (kind == "pty") fd = OpenPty(requestBytes, reply, peer);
    else {
        std::fprintf(stderr, "link_floor: the link is tcp or pty\n");
        return 2;
    }

    std::vector<uint8_t> received(replyBytes);
    auto roundTrip = [&] {
        WriteFully(fd, request.data(), request.size());
        if (!ReadFully(fd, received.data(), received.size())) {
            std::fprintf(stderr, "link_floor: the peer closed the link\n");
            std::exit(1);
        }
    };
    for (long i = 0; i < std::min(rounds, 100L); ++i) roundTrip();  // warm up

    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) roundTrip();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    close(fd);
    int status = 0;
    waitpid(peer, &status, 0);
    std::printf("link_floor %s %ld rounds %zu+%zu bytes %.6f s %.1f round trips/s\n", kind.c_str(), rounds,
                requestBytes, replyBytes, seconds, rounds / seconds);
    return 0;
}
