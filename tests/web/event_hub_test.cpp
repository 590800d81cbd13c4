/*
 * Drives an event hub directly, with no server around it: streams are opened, events are published
 * as a name and a JSON text, and a stream hands over all that is queued for it in one Next call.
 * The hub's first argument caps the open streams, the second how far a stream may fall behind.
 * What Next returns says whether the stream goes on, not whether anything came.
 */
#include "gateway/web/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using cnetweb::EventHub;

TEST(EventHub, CapsTheStreamsAndFreesASlotWhenOneCloses)
{
    EventHub hub(2, 10);
    auto a = hub.Open();
    auto b = hub.Open();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(hub.Open(), nullptr);
    a.reset();
    EXPECT_NE(hub.Open(), nullptr);
}

TEST(EventHub, EveryStreamGetsEveryEventInOrder)
{
    EventHub hub(4, 10);
    auto a = hub.Open();
    auto b = hub.Open();
    hub.Publish("tag", R"({"n":1})");
    hub.Publish("link", R"({"n":2})");
    const std::string expected = "event: tag\ndata: {\"n\":1}\n\nevent: link\ndata: {\"n\":2}\n\n";
    for (auto *stream : {a.get(), b.get()}) {
        std::string out;
        ASSERT_TRUE(stream->Next(out, 0ms));
        EXPECT_EQ(out, expected);
    }
    std::string none;
    // Running out the wait with nothing queued is no end: true, and the text stays empty.
    EXPECT_TRUE(a->Next(none, 10ms));
    EXPECT_TRUE(none.empty());
}

TEST(EventHub, AStreamThatFallsBehindIsToldToResyncAndTheOthersAreNot)
{
    EventHub hub(2, 3);
    auto slow = hub.Open();
    auto fast = hub.Open();
    std::string out;
    for (int i = 0; i < 3; ++i) hub.Publish("tag", "{}");
    ASSERT_TRUE(fast->Next(out, 0ms));
    // fast has drained its three, so three more fit; slow now has six against a limit of three,
    // and gets one resync in place of them.
    for (int i = 0; i < 3; ++i) hub.Publish("tag", "{}");
    out.clear();
    ASSERT_TRUE(slow->Next(out, 0ms));
    EXPECT_EQ(out, "event: resync\ndata: {}\n\n");
    out.clear();
    ASSERT_TRUE(fast->Next(out, 0ms));
    EXPECT_EQ(out.find("resync"), std::string::npos);
    hub.Publish("tag", "{}");
    out.clear();
    ASSERT_TRUE(slow->Next(out, 0ms));
    EXPECT_EQ(out, "event: tag\ndata: {}\n\n");
}

TEST(EventHub, CloseEndsAWaitingStreamAtOnceAndRefusesNewOnes)
{
    EventHub hub(2, 10);
    auto stream = hub.Open();
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        hub.Close();
    });
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_FALSE(stream->Next(out, 10s));
    // Well below the 10s wait, so only Close can have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    closer.join();
    EXPECT_EQ(hub.Open(), nullptr);
}

}  // namespace
