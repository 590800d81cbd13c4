// The C API against cnet-sim as a separate process, over TCP loopback and
// over a pseudo-terminal.

#include <gtest/gtest.h>

#include "cnet.h"
#include "support/sim_process.h"

namespace {

using testing_support::Faults;
using testing_support::SimProcess;
using testing_support::SimTransport;

// The transport the process was started with decides which open call is made; both take the
// address the process reports. A failed open is recorded with EXPECT, which does not end the test,
// so every caller has to assert that the pointer is not null. The message is asked for with a null
// context, since a failed open may leave none. The caller owns the result and closes it.
cnet_t *Connect(const SimProcess &sim)
{
    cnet_t *ctx = nullptr;
    const int status = sim.Transport() == SimTransport::Tcp
                           ? cnet_open_tcp(&ctx, sim.Address().c_str(), 0)
                           : cnet_open_serial(&ctx, sim.Address().c_str(), 9600, 'N', 8, 1);
    EXPECT_EQ(status, CNET_OK) << cnet_last_error_message(nullptr);
    return ctx;
}

class CApiOverALine : public ::testing::TestWithParam<SimTransport> {};

TEST_P(CApiOverALine, WritesAndReadsWhatThePlcHolds)
{
    // Two stations are served so that the last step can switch to station 2 and compare its memory
    // with station 1's.
    SimProcess sim(GetParam(), {"--station", "1,2"});
    cnet_t *ctx = Connect(sim);
    ASSERT_NE(ctx, nullptr);
    const uint16_t words[] = {1, 2, 0xFFFF};
    EXPECT_EQ(cnet_write_words(ctx, "D10", words, 3), 3) << cnet_last_error_message(ctx);
    uint16_t back[3] = {};
    EXPECT_EQ(cnet_read_words(ctx, "D10", back, 3), 3) << cnet_last_error_message(ctx);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), std::vector<uint16_t>(words, words + 3));

    // Only M37 is set, and the read starts one bit earlier: M36, M37, M38 must give 0, 1, 0, so an
    // answer shifted by one bit fails.
    EXPECT_EQ(cnet_set_bit(ctx, "M37", 1), 1) << cnet_last_error_message(ctx);
    uint8_t bits[3] = {};
    EXPECT_EQ(cnet_read_bits(ctx, "M36", bits, 3), 3) << cnet_last_error_message(ctx);
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 3), (std::vector<uint8_t>{0, 1, 0}));

    // Both numbers are exact in a 32-bit float, so they can be compared for equality after the
    // round trip.
    const double values[] = {3.5, -1.25};
    EXPECT_EQ(cnet_write_double(ctx, "D100", CNET_F32, 0, values, 2), 2) << cnet_last_error_message(ctx);
    double read[2] = {};
    EXPECT_EQ(cnet_read_double(ctx, "D100", CNET_F32, 0, read, 2), 2) << cnet_last_error_message(ctx);
    EXPECT_EQ(read[0], 3.5);
    EXPECT_EQ(read[1], -1.25);

    // Station 2 has memory of its own.
    ASSERT_EQ(cnet_set_station(ctx, 2), CNET_OK);
    // back[0] still holds 1 from station 1's D10, so the 0 expected below must come from this
    // read.
    EXPECT_EQ(cnet_read_words(ctx, "D10", back, 1), 1) << cnet_last_error_message(ctx);
    EXPECT_EQ(back[0], 0);
    cnet_close(ctx);
}

TEST_P(CApiOverALine, NegativeReplyAndTimeOutFromTheProcess)
{
    // Station 1 answers with an error code and station 2 stays silent, so one process yields both
    // failures. The code is hexadecimal text: 1432 comes back as 0x1432.
    SimProcess sim(GetParam(), Faults({"nak:1432,for=1", "noreply,for=2"}));
    cnet_t *ctx = Connect(sim);
    ASSERT_NE(ctx, nullptr);
    uint16_t word = 0;
    EXPECT_EQ(cnet_read_words(ctx, "D0", &word, 1), CNET_ENAK);
    EXPECT_EQ(cnet_nak_code(ctx), 0x1432);
    ASSERT_EQ(cnet_set_station(ctx, 2), CNET_OK);
    // A short timeout and no read retries keep the wait for the silent station to a single
    // attempt.
    ASSERT_EQ(cnet_set_response_timeout(ctx, 100), CNET_OK);
    ASSERT_EQ(cnet_set_read_retries(ctx, 0), CNET_OK);
    EXPECT_EQ(cnet_read_words(ctx, "D0", &word, 1), CNET_ETIMEOUT) << cnet_last_error_message(ctx);
    // The code of the earlier negative reply must not linger after a failure that brought no
    // reply.
    EXPECT_EQ(cnet_nak_code(ctx), -1);
    cnet_close(ctx);
}

// cnet-sim gives the line to the newest TCP client and drops the one
// before, as a gateway that lost its client does.
TEST(CApiTcpLink, ADroppedConnectionIsReopenedWhenAllowed)
{
    SimProcess sim(SimTransport::Tcp);
    cnet_t *a = Connect(sim);
    ASSERT_NE(a, nullptr);
    uint16_t word = 0;
    ASSERT_EQ(cnet_read_words(a, "D0", &word, 1), 1) << cnet_last_error_message(a);
    // With no attempts allowed, the lost link surfaces as CNET_ELINK instead of being mended
    // inside the read. This has to be set before the second client takes the line.
    ASSERT_EQ(cnet_set_reconnect_attempts(a, 0), CNET_OK);
    cnet_t *b = Connect(sim);
    ASSERT_NE(b, nullptr);
    // An answer to b shows that the simulator has moved on to the new client before a is used
    // again.
    EXPECT_EQ(cnet_read_words(b, "D0", &word, 1), 1) << cnet_last_error_message(b);
    EXPECT_EQ(cnet_read_words(a, "D0", &word, 1), CNET_ELINK) << cnet_last_error_message(a);

    // The context that just failed recovers without a new open. Its reconnect takes the line back
    // from b, which is only closed after this.
    ASSERT_EQ(cnet_set_reconnect_attempts(a, 3), CNET_OK);
    EXPECT_EQ(cnet_read_words(a, "D0", &word, 1), 1) << cnet_last_error_message(a);
    cnet_stats stats{};
    ASSERT_EQ(cnet_get_stats(a, &stats, sizeof stats), CNET_OK);
    EXPECT_GE(stats.reconnects, 1u);
    cnet_close(b);
    cnet_close(a);
}

INSTANTIATE_TEST_SUITE_P(Transports, CApiOverALine, ::testing::Values(SimTransport::Tcp, SimTransport::Pty),
                         [](const auto &info) { return std::string(testing_support::TransportName(info.param)); });

}  // namespace
