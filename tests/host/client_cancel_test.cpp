// Stopping an operation from another thread (as a SIGINT handler would):
// whatever the client is waiting for, it stops promptly with CancelledError,
// and a write frame already on the line is reported as of unknown outcome.

#include <thread>

#include "host/errors.h"
#include "sim_client_fixture.h"

namespace {

using hosttest::SimClientTest;

class CancelTest : public SimClientTest {
protected:
    CancelTest()
    {
        Connect([&](cnethost::ClientOptions &o) {
            o.timing.responseTimeout = std::chrono::seconds(5);
            o.cancellation = cancellation;
        });
    }

    // Runs `operation`, cancelling it after `after`; returns how long the
    // operation went on after the cancel, and the error it ended with.
    template <typename Operation>
    std::chrono::milliseconds StopAfter(std::chrono::milliseconds after, Operation operation,
                                        std::string &message, bool &outcomeUnknown)
    {
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread stopper([&] {
            std::this_thread::sleep_for(after);
            cancelledAt = std::chrono::steady_clock::now();
            cancellation->Cancel();
        });
        try {
            operation();
            message = "no error";
        } catch (const cnethost::CancelledError &e) {
            message = e.what();
            outcomeUnknown = e.WriteOutcomeUnknown();
        } catch (const std::exception &e) {
            message = std::string("other error: ") + e.what();
        }
        const auto end = std::chrono::steady_clock::now();
        stopper.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(end - cancelledAt);
    }

    std::shared_ptr<cnethost::Cancellation> cancellation = std::make_shared<cnethost::Cancellation>();
};

TEST_F(CancelTest, AReadWaitingForItsReplyStopsPromptly)
{
    Fault("noreply");
    std::string message;
    bool unknown = false;
    const auto late = StopAfter(std::chrono::milliseconds(150), [&] { client->ReadWords('D', 0, 10); }, message,
                                unknown);
    EXPECT_EQ(message, "stopped");
    EXPECT_FALSE(unknown);
    // Generous: this shows the wait ends, not how fast (5 s time-out).
    EXPECT_LT(late.count(), 1000);
}

TEST_F(CancelTest, AWriteSentAndNotAnsweredIsOfUnknownOutcome)
{
    Fault("noreply");
    std::string message;
    bool unknown = false;
    const std::vector<uint16_t> words(40, 7);
    StopAfter(std::chrono::milliseconds(150), [&] { client->WriteWords('D', 0, words); }, message, unknown);
    EXPECT_EQ(message, "stopped: write frame 1 of 3 was sent, outcome unknown");
    EXPECT_TRUE(unknown);
}

TEST_F(CancelTest, TheWaitForRepliesStillOwedStopsPromptly)
{
    // The read of D0 is stopped while its reply is owed; the read of D100
    // must then wait for that reply (up to the late limit of 15 s) before it
    // is sent, and that wait too ends at a cancel.
    Fault("noreply");
    std::string message;
    bool unknown = false;
    StopAfter(std::chrono::milliseconds(50), [&] { client->ReadWords('D', 0, 1); }, message, unknown);
    cancellation->Reset();
    sent.clear();
    const auto late = StopAfter(std::chrono::milliseconds(150), [&] { client->ReadWords('D', 100, 1); }, message,
                                unknown);
    EXPECT_EQ(message, "stopped");
    EXPECT_TRUE(sent.empty());
    EXPECT_LT(late.count(), 1000);
}

TEST_F(CancelTest, ACancelledClientSendsNothingUntilReset)
{
    cancellation->Cancel();
    EXPECT_THROW(client->ReadWords('D', 0, 1), cnethost::CancelledError);
    EXPECT_TRUE(sent.empty());
    cancellation->Reset();
    EXPECT_NO_THROW(client->ReadWords('D', 0, 1));
}

TEST_F(SimClientTest, StatsCountFramesTimeOutsRetriesAndResponses)
{
    client->ReadWords('D', 0, 40);  // three frames
    Fault("noreply,limit=1");
    client->ReadWords('R', 0, 1);  // one time-out, one retry
    const cnethost::ClientStats stats = client->Stats();
    EXPECT_EQ(stats.frames, 5u);
    EXPECT_EQ(stats.timeouts, 1u);
    EXPECT_EQ(stats.retries, 1u);
    EXPECT_EQ(stats.responses, 4u);
    EXPECT_LE(stats.responseMin, stats.responseMax);
    EXPECT_GE(stats.responseTotal, stats.responseMax);
}

}  // namespace
