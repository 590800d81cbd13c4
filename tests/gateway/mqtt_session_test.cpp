// One MQTT session against a real mosquitto on loopback: a broker out of
// reach, then up, killed and up again, a session left on purpose and one
// stopped: the listener hears each connection and each end of one once,
// the log says each change once, and a listener that throws leaves the
// network running.

#include "gateway/mqtt_session.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mqtt_fixtures.h"

namespace {

using namespace mqtt_testing;

class Recorder : public cnetgw::MqttSession::Listener {
public:
    void SessionStarted() override
    {
        ++started;
        session->Subscribe({"session-test/#"}, 1);
    }
    void Message(const std::string &, std::string_view payload, bool) override
    {
        ++messages;
        if (payload == "throw") throw std::runtime_error("the listener throws");
    }
    void Subscribed(int) override { ++subscribed; }
    void Leaving() override { ++leaving; }
    void SessionEnded() override { ++ended; }

    cnetgw::MqttSession *session = nullptr;
    std::atomic<int> started{0}, subscribed{0}, ended{0}, leaving{0}, messages{0};
};

cnetgw::MqttConfig Config()
{
    cnetgw::MqttConfig mqtt;
    mqtt.clientId = "session-test-" + std::to_string(getpid());
    mqtt.reconnectMin = std::chrono::milliseconds(100);
    mqtt.reconnectMax = std::chrono::milliseconds(400);
    return mqtt;
}

bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds wait = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class MqttSessionTest : public testing::Test {
protected:
    TempDir dir_;
    Broker broker_{dir_, "broker"};
    cnetgw::MqttConfig mqtt_ = Config();
    Recorder listener_;
};

TEST_F(MqttSessionTest, EachConnectionAndEachEndOfOneIsHeardAndSaidOnce)
{
    broker_.Kill();
    testing::internal::CaptureStderr();
    {
        cnetgw::MqttSession session(mqtt_, {{"127.0.0.1", broker_.Port()}}, listener_);
        listener_.session = &session;
        session.Start();
        // Out of reach: every attempt ends, none starts a session.
        ASSERT_TRUE(WaitUntil([&] { return listener_.ended >= 3; }));
        EXPECT_EQ(listener_.started, 0);

        broker_.Start();
        ASSERT_TRUE(WaitUntil([&] { return listener_.started == 1 && session.Connected(); }));
        const int endedBefore = listener_.ended;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(listener_.started, 1);
        EXPECT_EQ(listener_.ended, endedBefore);

        broker_.Kill();
        ASSERT_TRUE(WaitUntil([&] { return listener_.ended > endedBefore && !session.Connected(); }));
        EXPECT_EQ(listener_.leaving, 0) << "a lost connection says no last words";
        broker_.Start();
        ASSERT_TRUE(WaitUntil([&] { return listener_.started == 2 && session.Connected(); }));

        // Left on purpose: last words, the end, and a new session.
        const int endedAtLeave = listener_.ended;
        session.Leave();
        ASSERT_TRUE(WaitUntil([&] { return listener_.started == 3 && session.Connected(); }));
        EXPECT_EQ(listener_.leaving, 1);
        EXPECT_EQ(listener_.ended, endedAtLeave + 1);

        session.Stop();
        EXPECT_FALSE(session.Connected());
        EXPECT_EQ(listener_.leaving, 2);
        EXPECT_EQ(listener_.started, 3);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, ": connected\n"), 3u) << log;
    EXPECT_EQ(Count(log, "connection lost; reconnecting"), 1u) << log;
    // Once while down at the start, at most once more while the broker was
    // killed (it may be back before the first attempt).
    EXPECT_GE(Count(log, "cannot connect"), 1u) << log;
    EXPECT_LE(Count(log, "cannot connect"), 2u) << log;
}

TEST_F(MqttSessionTest, AListenerThatThrowsLeavesTheSessionRunning)
{
    cnetgw::MqttSession session(mqtt_, {{"127.0.0.1", broker_.Port()}}, listener_);
    listener_.session = &session;
    testing::internal::CaptureStderr();
    session.Start();
    ASSERT_TRUE(WaitUntil([&] { return listener_.subscribed == 1; }));
    Client client(broker_.Port(), "");
    ASSERT_TRUE(client.PublishAcknowledged("session-test/a", "throw"));
    ASSERT_TRUE(client.PublishAcknowledged("session-test/a", "throw"));
    ASSERT_TRUE(client.PublishAcknowledged("session-test/a", "fine"));
    EXPECT_TRUE(WaitUntil([&] { return listener_.messages == 3; }));
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(listener_.started, 1);
    session.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "a message on session-test/a failed: the listener throws; ignored"), 1u)
        << "said once, not at each of the same: " << log;
}

}  // namespace
