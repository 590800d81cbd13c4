// A troubled line or PLC, simulated: what is retried, what is not, and what
// each failure looks like to the caller.

#include <thread>

#include "host/errors.h"
#include "sim_client_fixture.h"

namespace {

using hosttest::SimClientTest;

using FaultsTest = SimClientTest;

TEST_F(FaultsTest, ANegativeReplyCarriesTheCodeAndItsMeaningAndIsNotRetried)
{
    Memory().Resize('D', 1000);  // a PLC with D0 to D999 answers 7132 beyond
    try {
        client->ReadWords('D', 2000, 4);
        FAIL() << "no error";
    } catch (const cnethost::NegativeReplyError &e) {
        EXPECT_EQ(e.Code(), "7132");
        EXPECT_EQ(e.Meaning(), "address beyond the area that the device supports");
        EXPECT_NE(std::string(e.what()).find("7132"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("address beyond"), std::string::npos);
    }
    EXPECT_EQ(sent.size(), 1u);

    Fault("nak:1132,limit=1");
    EXPECT_THROW(client->WriteBit('M', 3, true), cnethost::NegativeReplyError);
}

TEST_F(FaultsTest, NoReplyIsATimeOutAfterTheRetries)
{
    Fault("noreply");
    EXPECT_THROW(client->ReadWords('R', 0, 1), cnethost::TimeoutError);
    EXPECT_EQ(sent.size(), 3u);  // the first try and two retries

    Connect([](cnethost::ClientOptions &o) { o.readRetries = 0; });
    sent.clear();
    EXPECT_THROW(client->ReadBits('T', 0, 8), cnethost::TimeoutError);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FaultsTest, ABadReplyToAReadIsRetriedAndTheReadSucceeds)
{
    // split:70ms parts the reply for longer than the inter-byte time-out;
    // the retry's answer follows the rest of the first one (the line carries
    // one answer at a time) within the response time-out.
    for (const char *rule : {"truncate,limit=1", "station:5,limit=1", "split:70ms,limit=1"}) {
        sim->ClearFaults();
        Memory().SetWord('D', 10, 0x1234);
        Memory().SetWord('D', 11, 0xABCD);
        Fault(rule);
        sent.clear();
        const cnethost::WordRun run = client->ReadWords('D', 10, 2);
        EXPECT_EQ(run.words, (std::vector<uint16_t>{0x1234, 0xABCD})) << rule;
        EXPECT_EQ(sent.size(), 2u) << rule;
    }
}

TEST_F(FaultsTest, ACorruptedReplyToAReadIsRetriedWhenTheCorruptionShows)
{
    // A reply without a block check cannot show one hexadecimal digit turned
    // into another; every other changed byte (station, command, ETX, a
    // non-digit in the data) must be caught and the frame sent again.
    Connect([](cnethost::ClientOptions &o) { o.blockCheck = false; });
    Memory().SetWord('D', 10, 0x1234);
    Memory().SetWord('D', 11, 0xABCD);
    const std::vector<uint16_t> stored{0x1234, 0xABCD};
    int caught = 0;
    for (int seed = 1; seed <= 20; ++seed) {
        sim->ClearFaults();
        Fault("corrupt,limit=1,seed=" + std::to_string(seed));
        sent.clear();
        const cnethost::WordRun run = client->ReadWords('D', 10, 2);
        if (sent.size() == 1) continue;  // passed for a valid reply: a digit for a digit
        ++caught;
        EXPECT_EQ(sent.size(), 2u) << "seed " << seed;
        EXPECT_EQ(run.words, stored) << "seed " << seed;
    }
    EXPECT_GE(caught, 14);
}

TEST_F(FaultsTest, ConfirmedReadsNeverReturnADigitChangedOnTheLine)
{
    // The same corruptions as above, on frames without a block check: without
    // confirmation some pass for valid replies with a wrong value; with it, a
    // reading is accepted only when the next reading agrees, and the damaged
    // one is counted.
    Connect([](cnethost::ClientOptions &o) { o.blockCheck = false; });
    std::vector<uint16_t> stored;
    for (uint16_t i = 0; i < 8; ++i) {
        stored.push_back(static_cast<uint16_t>(0x1234 + 0x1111 * i));
        Memory().SetWord('D', 10u + i, stored.back());
    }
    const auto wrongReadings = [&](int seeds) {
        int wrong = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            sim->ClearFaults();
            Fault("corrupt,limit=1,seed=" + std::to_string(seed));
            if (client->ReadWords('D', 10, 8).words != stored) ++wrong;
        }
        return wrong;
    };
    EXPECT_GT(wrongReadings(40), 0);
    Connect([](cnethost::ClientOptions &o) {
        o.blockCheck = false;
        o.confirmReads = true;
    });
    EXPECT_EQ(wrongReadings(40), 0);
    EXPECT_GT(client->Stats().confirmMismatches, 0u);
    EXPECT_EQ(client->Stats().confirmMismatches + client->Stats().retries, 40u);

    // A block check catches every one of them on the first reading: each is
    // read again once.
    Connect();
    EXPECT_EQ(wrongReadings(40), 0);
    EXPECT_EQ(client->Stats().retries, 40u);
}

TEST_F(FaultsTest, ABlockCheckNeverLetsADamagedReplyPass)
{
    // One reply in three damaged, one byte each: none is ever taken.
    cnethost::ClientOptions options;
    options.timing.responseTimeout = std::chrono::milliseconds(100);
    cnethost::Client plc(hosttest::LoadedDriver(), cnethost::OpenSimLink(sim, cnethost::SimClock::Virtual), options);
    Memory().SetWord('D', 3, 0xBEEF);
    Memory().SetWord('S', 3, 0x1234);
    Fault("corrupt,p=0.3,seed=11");
    int read = 0;
    for (int i = 0; i < 300; ++i) {
        try {
            ASSERT_EQ(plc.ReadWords(i % 2 ? 'D' : 'R', 3, 1).words.at(0), i % 2 ? 0xBEEF : 0x1234) << i;
            ++read;
        } catch (const cnethost::MalformedReplyError &) {
            // three damaged replies in a row
        } catch (const cnethost::TimeoutError &) {
            // a damaged command letter, or the reply cut at a damaged byte
        }
    }
    EXPECT_GT(read, 250);
    EXPECT_GT(plc.Stats().retries, 50u);
}

TEST_F(FaultsTest, AReplyInPartsWithinTheInterByteTimeOutIsOneReply)
{
    Fault("split:10ms");
    Memory().SetWord('S', 3, 77);
    EXPECT_EQ(client->ReadWords('R', 3, 1).words.at(0), 77);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FaultsTest, ALateReplyIsNeverTakenAsTheNextFramesAnswer)
{
    // Two answers come 180 ms late, after the 100 ms time-out. The late
    // answer to the read of D100 has the same shape as the answer to the
    // read of D200 that follows, and would pass for it.
    Connect([](cnethost::ClientOptions &o) { o.readRetries = 0; });
    Memory().SetWord('D', 100, 1111);
    Memory().SetWord('D', 200, 2222);
    Fault("delay:180ms,limit=2");
    EXPECT_THROW(client->ReadWords('D', 100, 1), cnethost::TimeoutError);
    for (int i = 0; i < 2; ++i) {
        try {
            EXPECT_EQ(client->ReadWords('D', 200, 1).words.at(0), 2222);
        } catch (const cnethost::TimeoutError &) {
            // the second late answer: a time-out is right, D100's value is not
        }
    }
    EXPECT_EQ(client->ReadWords('D', 200, 1).words.at(0), 2222);
}

TEST_F(FaultsTest, ALineOutOfStepSendsNoWriteUntilAResynchronisationSucceeds)
{
    // D100's answer comes 500 ms late, after the late limit (300 ms) gave up
    // on it; the first resynchronising frame goes unanswered.
    std::vector<std::string> events;
    cnethost::ClientOptions options;
    options.timing.responseTimeout = std::chrono::milliseconds(100);
    options.readRetries = 0;
    options.trace = [&](const cnethost::TraceEvent &e) {
        if (e.direction == cnethost::TraceDirection::Sent) events.push_back(cnetprotocol::FrameText(e.bytes));
        if (e.direction == cnethost::TraceDirection::Resync) events.push_back("resync");
    };
    cnethost::Client plc(hosttest::LoadedDriver(), cnethost::OpenSimLink(sim, cnethost::SimClock::Virtual), options);
    Fault("delay:500ms,limit=1");
    EXPECT_THROW(plc.ReadWords('D', 100, 1), cnethost::TimeoutError);
    sim->ClearFaults();
    Fault("noreply,limit=1");
    const std::vector<uint16_t> words{7, 8};
    try {
        plc.WriteWords('D', 200, words);
        FAIL() << "a write on a line out of step was reported done";
    } catch (const cnethost::TimeoutError &e) {
        EXPECT_NE(std::string(e.what()).find("out of step"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("outcome unknown"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Memory().Word('D', 200), 0);
    for (const std::string &frame : events) EXPECT_EQ(frame.find("wSB"), std::string::npos) << frame;
    // The next try resynchronises, then writes.
    plc.WriteWords('D', 200, words);
    EXPECT_EQ(Memory().Word('D', 201), 8);
    // The reply to the second copy answers the first, which the line order
    // says is oldest: the second stays owed, is given up, and one more
    // resynchronisation follows.
    EXPECT_GE(plc.Stats().resyncs, 2u);
    EXPECT_GE(std::count(events.begin(), events.end(), "resync"), 3);
    EXPECT_EQ(plc.ReadWords('D', 200, 2).words, words);
}

TEST_F(FaultsTest, AReplyLaterThanTheWaitForQuietIsThrownAwayBeforeTheNextSend)
{
    Connect([](cnethost::ClientOptions &o) { o.readRetries = 0; });
    Memory().SetWord('D', 100, 1111);
    Memory().SetWord('D', 200, 2222);
    Fault("delay:600ms,limit=1");
    EXPECT_THROW(client->ReadWords('D', 100, 1), cnethost::TimeoutError);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the late answer is waiting now
    EXPECT_EQ(client->ReadWords('D', 200, 1).words.at(0), 2222);
}

TEST_F(FaultsTest, WritesAreNotSentTwiceUnlessAsked)
{
    const std::vector<uint16_t> words{5, 6};
    for (const char *rule : {"noreply,limit=1", "corrupt,limit=1"}) {
        Connect();
        sim->ClearFaults();
        Fault(rule);
        sent.clear();
        EXPECT_THROW(client->WriteWords('R', 10, words), cnethost::Error) << rule;
        EXPECT_EQ(sent.size(), 1u) << rule;
        Connect();  // a line in step: nothing owed, no resynchronising frame first
        sim->ClearFaults();
        Fault(rule);
        sent.clear();
        EXPECT_THROW(client->WriteBit('M', 1, true), cnethost::Error) << rule;
        EXPECT_EQ(sent.size(), 1u) << rule;
    }

    Connect([](cnethost::ClientOptions &o) { o.writeRetries = 1; });
    sim->ClearFaults();
    Fault("noreply,limit=1");
    sent.clear();
    client->WriteWords('D', 10, words);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(Memory().Word('D', 11), 6);
}

TEST_F(FaultsTest, TheTraceShowsEveryFrameBothWays)
{
    std::vector<std::pair<cnethost::TraceDirection, std::string>> events;
    Connect([&](cnethost::ClientOptions &o) {
        o.trace = [&](const cnethost::TraceEvent &e) { events.emplace_back(e.direction, cnetprotocol::FrameText(e.bytes)); };
    });
    client->ReadWords('R', 100, 1);
    Memory().SetWord('S', 100, 0x00FF);
    client->ReadWords('R', 100, 1);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].first, cnethost::TraceDirection::Sent);
    EXPECT_EQ(events[2].second, "<ENQ>01rSB08%SW0010001<EOT>FA");
    EXPECT_EQ(events[3].first, cnethost::TraceDirection::Received);
    EXPECT_EQ(events[3].second, "<ACK>01rSB010200FF<ETX>20");
}

}  // namespace
