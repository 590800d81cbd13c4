// cnet-sim as a host meets it: a process that prints where it serves,
// answers frames over TCP or a pseudo-terminal, and stops cleanly on
// SIGTERM or SIGINT. Every wait has a generous deadline, so a broken
// simulator fails the test instead of hanging it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = 10s;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until `stop` says the text is complete, the stream ends or the deadline passes.
template <class Stop>
std::string ReadUntil(int fd, Stop stop)
{
    const Clock::time_point deadline = Clock::now() + kPatience;
    std::string text;
    while (!stop(text)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0) break;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), CNET_SIM_PATH);
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        EXPECT_EQ(posix_spawn(&pid_, CNET_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~SimProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    std::string FirstLine()
    {
        const std::string text = ReadUntil(out_, [](const std::string &t) { return t.find('\n') != std::string::npos; });
        return text.substr(0, text.find('\n'));
    }

    void Signal(int signal) { kill(pid_, signal); }

    // The exit status, or -1 if the process neither exits nor dies in time.
    int Wait()
    {
        const Clock::time_point deadline = Clock::now() + kPatience;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Stderr()  // once the process has ended
    {
        return ReadUntil(err_, [](const std::string &) { return false; });
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

std::string Frame(std::string text)
{
    for (auto [name, byte] : {std::pair{"<ENQ>", '\x05'}, {"<EOT>", '\x04'}, {"<ACK>", '\x06'}, {"<NAK>", '\x15'},
                              {"<ETX>", '\x03'}})
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, 5, 1, byte);
    return text;
}

// Sends `request` and reads until `reply` has fully arrived (or time runs out).
std::string Exchange(int fd, const std::string &request, const std::string &reply)
{
    const std::string bytes = Frame(request);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const std::size_t size = Frame(reply).size();
    return ReadUntil(fd, [size](const std::string &t) { return t.size() >= size; });
}

int Connect(const std::string &address)
{
    const std::size_t colon = address.rfind(':');
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    EXPECT_EQ(inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr), 1) << address;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer), 0) << address;
    return fd;
}

std::string TempPath(const std::string &name)
{
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return ::testing::TempDir() + "cnet-sim-" + test + "-" + std::to_string(getpid()) + "-" + name;
}

std::string Contents(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

TEST(CnetSimProcess, ServesTcpThenSavesAndStopsOnSigterm)
{
    const std::string memory = TempPath("in.mem"), saved = TempPath("out.mem"), log = TempPath("frames.log");
    Write(memory, "D100 = 0x00AB\n");
    SimProcess sim({"--tcp", "127.0.0.1:0", "--station", "1,2", "--memory", "1=" + memory, "--save", "2=" + saved,
                    "--log", log, "--fault", "nak:7132,for=2,cmd=RSB"});
    const std::string address = sim.FirstLine();
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    const int line = Connect(address);

    const char *const exchanges[][2] = {
        {"<ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB010200AB<ETX>"},
        {"<ENQ>02WSB08%DW0000501BEEF<EOT>", "<ACK>02WSB<ETX>"},
        {"<ENQ>02RSB08%DW0000501<EOT>", "<NAK>02RSB7132<ETX>"},
        {"noise<ENQ>03RSB08%DW0010001<EOT><ENQ>01RSB08%DW0010001<EOT>", "<ACK>01RSB010200AB<ETX>"},
    };
    for (const auto &[request, reply] : exchanges) EXPECT_EQ(Exchange(line, request, reply), Frame(reply)) << request;

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    close(line);
    EXPECT_NE(Contents(saved).find("D5 = 0xBEEF"), std::string::npos) << Contents(saved);
    const std::string frames = Contents(log);
    EXPECT_NE(frames.find(" recv <ENQ>01RSB08%DW0010001<EOT>\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find(" sent <NAK>02RSB7132<ETX> [fault: nak:7132,for=2,cmd=RSB]\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find("[not answered: station 03 is not served here]"), std::string::npos) << frames;
}

TEST(CnetSimProcess, ANewTcpClientTakesTheLineOver)
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--quiet"});
    const std::string address = sim.FirstLine();
    const int first = Connect(address);
    EXPECT_EQ(Exchange(first, "<ENQ>01WSB08%DW0000101CAFE<EOT>", "<ACK>01WSB<ETX>"), Frame("<ACK>01WSB<ETX>"));
    const int second = Connect(address);
    EXPECT_EQ(Exchange(second, "<ENQ>01RSB08%DW0000101<EOT>", "<ACK>01RSB0102CAFE<ETX>"),
              Frame("<ACK>01RSB0102CAFE<ETX>"));
    EXPECT_EQ(ReadUntil(first, [](const std::string &) { return false; }), "");  // closed by the simulator
    close(first);
    close(second);
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
}

TEST(CnetSimProcess, ServesAPseudoTerminalThatHostsCanReopenAndStopsOnSigint)
{
    SimProcess sim({"--pty", "--baud", "115200", "--station", "0x20", "--quiet"});
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    for (int opening = 0; opening < 2; ++opening) {
        const int line = open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0) << path;
        termios mode{};
        tcgetattr(line, &mode);
        cfmakeraw(&mode);
        tcsetattr(line, TCSANOW, &mode);
        EXPECT_EQ(Exchange(line, "<ENQ>20rSS0106%MW100<EOT>A4", "<ACK>20rSS01020000<ETX>06"),
                  Frame("<ACK>20rSS01020000<ETX>06"));
        close(line);
    }
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
}

// A pseudo-terminal stands in for the serial port: cnet-sim opens the
// device end like a real port, and the test talks over the other end.
TEST(CnetSimProcess, ServesASerialPort)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    SimProcess sim({"--port", device, "--baud", "19200", "--station", "5", "--quiet"});
    EXPECT_EQ(sim.FirstLine(), device);
    EXPECT_EQ(Exchange(master, "<ENQ>05WSS0109%MX00002501<EOT>", "<ACK>05WSS<ETX>"), Frame("<ACK>05WSS<ETX>"));
    EXPECT_EQ(Exchange(master, "<ENQ>05RSB08%MW0000201<EOT>", "<ACK>05RSB01020020<ETX>"),
              Frame("<ACK>05RSB01020020<ETX>"));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    close(master);
}

TEST(CnetSimProcess, BadCommandLinesExitWithStatus2AndSayWhy)
{
    const std::string badMemory = TempPath("bad.mem");
    Write(badMemory, "# fine\nD1 = nonsense\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--tcp", "127.0.0.1:99999"},
        {"--pty", "--tcp", "0"},
        {"--pty", "--station", "256"},
        {"--pty", "--station", "1,1"},
        {"--pty", "--station", "1,"},
        {"--pty", "--fault", "bogus"},
        {"--pty", "--baud", "fast"},
        {"--pty", "--size", "Q=5"},
        {"--pty", "--timeout", "-1"},
        {"--pty", "--memory", "/nonexistent/setup.mem"},
        {"--pty", "--memory", badMemory},
        {"--pty", "--station", "1,2", "--save", "out.mem"},
        {"--pty", "--memory", "9=" + badMemory},
        {"--pty", "--unknown"},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const std::string &arg : args) shown += arg + " ";
        SimProcess sim(args);
        EXPECT_EQ(sim.Wait(), 2) << shown;
        EXPECT_NE(sim.Stderr(), "") << shown;
    }
    SimProcess sim({"--pty", "--memory", badMemory});
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_NE(sim.Stderr().find("line 2"), std::string::npos);
}

TEST(CnetSimProcess, HelpExitsWithStatus0)
{
    SimProcess sim({"--help"});
    EXPECT_NE(sim.FirstLine(), "");
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
}

}  // namespace
