// A TCP gateway that drops the connection: reads are sent again on a new
// connection and recover; a write frame already sent is sent again only as
// a write retry; a cnet-sim killed and restarted on its port mid-run is
// reconnected to and the reads go on; a reconnect's back-off stops at once
// when cancelled.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/client.h"
#include "host/errors.h"
#include "host/tcp_link.h"
#include "sim/simulator.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Drives a client through lost connections and watches what it sends again. DroppingGateway,
// running on its own thread, closes its first connections on a request and records the requests it
// gets, so a test can compare the client's result with what really reached the other side. Other
// tests use a full listener queue, or a simulator process that is killed and started again on the
// same port. Cancellation is timed from a second thread, to show that neither a back-off nor a
// connect holds it up. The driver library loaded here is shared by all clients.
std::shared_ptr<const cnethost::Driver> LoadedDriver()
{
    static const auto driver = std::make_shared<const cnethost::Driver>(CNETDRV_PATH);
    return driver;
}

// A gateway on loopback that serves a simulator, connection by connection:
// the first `drops` connections are closed as soon as a request arrives on
// them, the later ones are answered. Counts the requests it receives.
class DroppingGateway {
public:
    explicit DroppingGateway(int drops) : drops_(drops)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: getsockname runs last and overwrites `address` with the port the
        // system chose, since the port was left at 0.
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        // Started last, because the thread reads the listening socket without a lock and so must
        // find it ready.
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread is told to stop and joined before the listener is closed, so it never polls a
    // closed descriptor. Its waits last at most 20 ms, which keeps this quick.
    ~DroppingGateway()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Requests received with `command` in them.
    int Requests(const std::string &command) const
    {
        // The serving thread may be appending while a test counts.
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string &r : requests_) n += r.find(command) != std::string::npos;
        return n;
    }

private:
    void Serve()
    {
        // One simulator for all connections, so words written on one connection can be read back
        // on the next.
        cnetsim::Simulator sim;
        for (int connection = 0; !stop_;) {
            const int fd = Accept();
            if (fd < 0) continue;
            // The counter moves only when a connection was accepted. With drops_ = 2, connections
            // 0 and 1 are dropped and 2 is the first to be answered.
            ServeConnection(fd, sim, connection++ < drops_);
            close(fd);
        }
    }

    int Accept()
    {
        pollfd p{listener_, POLLIN, 0};
        // The short wait returns control to Serve(), which looks at stop_ again; a blocking accept
        // would leave the destructor waiting in join.
        if (poll(&p, 1, 20) <= 0) return -1;
        return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    void ServeConnection(int fd, cnetsim::Simulator &sim, bool drop)
    {
        std::string pending;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, static_cast<size_t>(n));
            // One read may bring part of a request or several at once, so whole requests are taken
            // off the front until RequestEnd finds no more. The rest stays in `pending` for the
            // next read.
            for (size_t end; (end = RequestEnd(pending)) != 0;) {
                {
                    std::lock_guard lock(mutex_);
                    // Recorded before the drop below, so a request that got no answer still counts
                    // as received.
                    requests_.push_back(pending.substr(0, end));
                }
                // Leaves without a reply; the caller then closes the connection, and the client
                // cannot tell whether its request was carried out.
                if (drop) return;
                // A copy, because the bytes handed to the simulator must outlive the erase on the
                // next line.
                const std::string request = pending.substr(0, end);
                pending.erase(0, end);
                const auto *bytes = reinterpret_cast<const uint8_t *>(request.data());
                for (const cnetsim::Emission &e : sim.Receive({bytes, request.size()}, cnetsim::Clock::now())) {
                    if (write(fd, e.bytes.data(), e.bytes.size()) < 0) return;
                }
            }
        }
    }

    // The length of the request at the start of `pending` (its block check
    // included when the command letter asks for one); 0 until it is whole.
    static size_t RequestEnd(const std::string &pending)
    {
        const size_t eot = pending.find('\x04');
        if (eot == std::string::npos) return 0;
        // The command letter is at index 3, after the start character and two station digits;
        // lower case asks for a block check. The test on `eot` keeps the index within the request.
        const bool checked = eot > 3 && (pending[3] == 'r' || pending[3] == 'w');
        // With EOT at index 16 and a lower-case letter the request is 17 + 2 = 19 bytes long;
        // while only 18 have arrived the result is 0 and the caller waits for more.
        const size_t end = eot + 1 + (checked ? 2 : 0);
        return end <= pending.size() ? end : 0;
    }

    int drops_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // Set by the test's thread and polled by the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Connects at once, so the gateway's first connection is the one made here. Writes are not retried
// unless the test asks for it, and time-outs and back-off are short to keep the tests quick.
std::unique_ptr<cnethost::Client> ClientOn(const std::string &address, int writeRetries = 0,
                                           std::shared_ptr<cnethost::Cancellation> cancellation = nullptr)
{
    cnethost::ClientOptions options;
    options.timing.responseTimeout = 300ms;
    options.readRetries = 1;
    options.writeRetries = writeRetries;
    options.reconnectAttempts = 5;
    options.reconnectBackoff = 50ms;
    options.cancellation = std::move(cancellation);
    return std::make_unique<cnethost::Client>(LoadedDriver(),
                                              cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(address), 2s), options);
}

TEST(TcpReconnectTest, AReadLostWithItsConnectionIsSentAgainOnANewOne)
{
    cnethost::ClientStats stats;
    {
        DroppingGateway gateway(2);
        auto client = ClientOn(gateway.Address());
        // The read is sent three times although readRetries is 1: sending again after a reconnect
        // is not charged to the read retries. Two dropped connections make the two reconnects
        // expected below.
        EXPECT_EQ(client->ReadWords('D', 0, 4).words, std::vector<uint16_t>(4, 0));
        stats = client->Stats();
        client.reset();
    }
    EXPECT_EQ(stats.reconnects, 2u);
}

TEST(TcpReconnectTest, AWriteSentOnALostConnectionIsNotSentAgainUnlessRetriesAllowIt)
{
    {
        DroppingGateway gateway(1);
        auto client = ClientOn(gateway.Address());
        try {
            client->WriteWords('D', 0, std::vector<uint16_t>{1, 2});
            FAIL() << "reported done";
        } catch (const cnethost::TransportError &e) {
            // The client cannot know whether the write took effect, so the error has to say so and
            // tell which frame it was.
            EXPECT_NE(std::string(e.what()).find("write frame 1 of 1 was sent, outcome unknown"), std::string::npos)
                << e.what();
        }
        // The link comes back for what follows.
        EXPECT_EQ(client->ReadWords('D', 5, 1).words.at(0), 0);
        client.reset();
        // The count is taken at the gateway: one write request arrived, so none was repeated
        // behind the caller's back when the link came back.
        EXPECT_EQ(gateway.Requests("wSB"), 1);
    }
    {
        DroppingGateway gateway(1);
        auto client = ClientOn(gateway.Address(), 1);
        // With one write retry allowed, the frame lost on the first connection is sent again on
        // the second, which makes the two requests counted below.
        client->WriteWords('D', 0, std::vector<uint16_t>{1, 2});
        EXPECT_EQ(client->ReadWords('D', 0, 2).words, (std::vector<uint16_t>{1, 2}));
        EXPECT_EQ(client->Stats().reconnects, 1u);
        client.reset();
        EXPECT_EQ(gateway.Requests("wSB"), 2);
    }
}

TEST(TcpReconnectTest, ReconnectingStopsPromptlyWhenCancelled)
{
    auto cancellation = std::make_shared<cnethost::Cancellation>();
    // Declared outside the block so that it outlives the gateway and is left holding a dead
    // connection.
    std::unique_ptr<cnethost::Client> client;
    {
        DroppingGateway gateway(1);
        client = ClientOn(gateway.Address(), 0, cancellation);
        client->Options().timing.responseTimeout = 5s;  // long back-off waits
        client->Options().reconnectBackoff = 5s;
    }  // the gateway is gone: nothing listens on its port
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        // Taken before Cancel(), so the measured delay covers the whole way from the request to
        // the exception.
        cancelledAt = std::chrono::steady_clock::now();
        cancellation->Cancel();
    });
    // The read finds its connection gone and starts to reconnect; the cancel after 200 ms falls
    // into the 5 s back-off.
    EXPECT_THROW(client->ReadWords('D', 0, 1), cnethost::CancelledError);
    const auto late = std::chrono::steady_clock::now() - cancelledAt;
    stopper.join();
    EXPECT_LT(late, 1s);  // generous: the back-off alone would be 5 s
}

TEST(TcpReconnectTest, AConnectThatHangsStopsPromptlyWhenCancelled)
{
    // A listener that never accepts, its queue full: a further connect waits
    // for an answer that does not come.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so each connect returns at once and its result does not matter: the
        // attempts are there only to fill the queue.
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr *>(&address), length);
    }
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    cnethost::Cancellation cancellation;
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        cancelledAt = std::chrono::steady_clock::now();
        cancellation.Cancel();
    });
    // Stays as it is if the open returns normally, which tells that case apart from a cancel and
    // from other errors.
    std::string outcome = "connected";
    try {
        cnethost::OpenTcpLink(cnethost::ParseTcpEndpoint(where), 5s, &cancellation);
    } catch (const cnethost::CancelledError &) {
        outcome = "stopped";
    } catch (const cnethost::Error &e) {
        // Any other error, such as a time-out, leaves its own text here, and the comparison below
        // then shows it.
        outcome = e.what();
    }
    const auto late = std::chrono::steady_clock::now() - cancelledAt;
    stopper.join();
    for (int fd : fillers) close(fd);
    close(listener);
    // Skipping leaves the test at once, so it comes after the thread is joined and the sockets are
    // closed. Without a hanging connect there is nothing to cancel.
    if (outcome == "connected") GTEST_SKIP() << "this system accepted the connect at once";
    EXPECT_EQ(outcome, "stopped");
    EXPECT_LT(late, 1s);
}

// cnet-sim on a given port (0: any), serving `memory`.
std::vector<std::string> SimArgv(const std::string &memory, const std::string &port)
{
    // Port 0 lets the system choose; the restart passes the port found that way, so that the
    // client's address stays good.
    return {CNET_SIM_PATH, "--quiet", "--memory", memory, "--tcp", "127.0.0.1:" + port};
}

TEST(TcpReconnectTest, ReadsRecoverWhenTheSimulatorIsKilledAndRestarted)
{
    testing_support::TempFolder folder;
    const std::string memory = folder.File("start.mem");
    std::ofstream(memory) << "D0 = 11 22 33 44\n";
    auto first = std::make_unique<testing_support::ChildProcess>(SimArgv(memory, "0"));
    const std::string address = first->FirstLine();
    const std::string port = address.substr(address.rfind(':') + 1);

    auto client = ClientOn(address);
    // Set before the reader thread starts, since from then on that thread is the one using the
    // client.
    client->Options().reconnectAttempts = 10;
    client->Options().reconnectBackoff = 100ms;
    // `reads` and `stop` are shared while the reader runs, so they are atomic. `failure` and
    // `errors` are plain because they are looked at only after the join.
    std::atomic<int> reads{0};
    std::atomic<bool> stop{false};
    std::string failure;
    int errors = 0;
    std::thread reader([&] {
        while (!stop) {
            try {
                // Both simulators load the same memory file, so the expected words are the same
                // before and after the restart.
                if (client->ReadWords('D', 0, 4).words != std::vector<uint16_t>{11, 22, 33, 44}) failure = "wrong values";
                ++reads;
            } catch (const cnethost::Error &) {
                ++errors;  // while no simulator listens
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    while (reads < 5) std::this_thread::sleep_for(5ms);
    first.reset();  // SIGKILL
    std::this_thread::sleep_for(100ms);
    testing_support::ChildProcess second(SimArgv(memory, port));
    // Waits for the new simulator to report its address, so the count taken next starts with it
    // running.
    second.FirstLine();
    const int before = reads;
    // Waits at most about 10 seconds for five more reads, so a client that does not recover fails
    // the test instead of hanging it.
    for (int i = 0; i < 1000 && reads < before + 5; ++i) std::this_thread::sleep_for(10ms);
    stop = true;
    reader.join();
    EXPECT_EQ(failure, "");
    EXPECT_GE(reads, before + 5) << errors << " errors";
    // Only a lower bound, as the number of reconnects depends on timing.
    EXPECT_GE(client->Stats().reconnects, 1u);
}

}  // namespace
