// The line shared by the clients of one simulator: one transaction at a
// time in arrival order, a bounded number waiting per client, and the
// frames of a client that has gone never carried out.

#include <memory>

#include "sim/line.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using cnetsim::Emission;
using cnetsim::Line;
using cnetsim::LineEvent;

// A client that holds each answer until the test lets it finish, as a
// client whose line is slow (or who does not read) would.
class HeldClient : public cnetsim::LineClient {
public:
    void Tick(Clock::time_point) override {}
    void Play(std::vector<Emission> emissions, std::function<void()> done) override
    {
        answers.push_back(Joined(emissions));
        done_ = std::move(done);
    }
    bool Closed() const override { return closed; }

    void Finish()
    {
        auto done = std::move(done_);
        done_ = nullptr;
        if (done) done();
    }
    bool Playing() const { return done_ != nullptr; }

    std::vector<std::string> answers;
    bool closed = false;

private:
    std::function<void()> done_;
};

std::vector<LineEvent> Requests(std::initializer_list<const char *> frames)
{
    std::vector<LineEvent> events;
    for (const char *frame : frames) events.push_back({LineEvent::Kind::Request, Frame(frame), {}});
    return events;
}

class LineTest : public SimulatorTest {
protected:
    Line line_{sim_};
    std::shared_ptr<HeldClient> a_ = std::make_shared<HeldClient>(), b_ = std::make_shared<HeldClient>();
};

TEST_F(LineTest, AnswersOneTransactionAtATimeInArrivalOrderAcrossClients)
{
    line_.Take(a_, Requests({"<ENQ>01WSB06%DW10001BEEF<EOT>"}), now_);
    line_.Take(b_, Requests({"<ENQ>01RSB06%DW10001<EOT>"}), now_);
    line_.Take(a_, Requests({"<ENQ>01WSB06%DW10001CAFE<EOT>"}), now_);
    ASSERT_EQ(a_->answers, std::vector<std::string>{"<ACK>01WSB<ETX>"});
    EXPECT_TRUE(b_->answers.empty());  // waits: the line is busy with a's answer
    EXPECT_EQ(Station(1).Word('D', 100), 0xBEEF);

    a_->Finish();
    EXPECT_EQ(b_->answers, std::vector<std::string>{"<ACK>01RSB0102BEEF<ETX>"});  // carried out at its turn
    EXPECT_EQ(Station(1).Word('D', 100), 0xBEEF);
    b_->Finish();
    EXPECT_EQ(a_->answers.back(), "<ACK>01WSB<ETX>");
    EXPECT_EQ(Station(1).Word('D', 100), 0xCAFE);
    a_->Finish();
    EXPECT_EQ(line_.Counters().answered, 3u);
}

TEST_F(LineTest, DropsAndCountsWhatAClientSendsBeyondItsWaitingRequests)
{
    line_.Take(a_, Requests({"<ENQ>01RSB06%DW00001<EOT>"}), now_);  // on the line
    for (std::size_t i = 0; i < Line::kMaxWaitingPerClient + 5; ++i)
        line_.Take(a_, Requests({"<ENQ>01WSB06%DW00001AAAA<EOT>"}), now_);
    line_.Take(b_, Requests({"<ENQ>01RSB06%DW00001<EOT>"}), now_);  // another client still gets its turn
    EXPECT_EQ(line_.Counters().droppedBusy, 5u);
    while (a_->Playing() || b_->Playing()) {
        a_->Finish();
        b_->Finish();
    }
    EXPECT_EQ(a_->answers.size(), 1 + Line::kMaxWaitingPerClient);
    EXPECT_EQ(b_->answers, std::vector<std::string>{"<ACK>01RSB0102AAAA<ETX>"});
    EXPECT_EQ(line_.Counters().answered, 2 + Line::kMaxWaitingPerClient);
}

TEST_F(LineTest, NeverCarriesOutTheRequestsOfAClientThatHasGone)
{
    line_.Take(a_, Requests({"<ENQ>01RSB06%DW00001<EOT>", "<ENQ>01WSB06%DW00001AAAA<EOT>"}), now_);
    a_->closed = true;
    a_->Finish();
    EXPECT_EQ(Station(1).Word('D', 0), 0);
    line_.Take(b_, Requests({"<ENQ>01RSB06%DW00001<EOT>"}), now_);
    EXPECT_EQ(b_->answers, std::vector<std::string>{"<ACK>01RSB01020000<ETX>"});
}

}  // namespace
}  // namespace simtest
