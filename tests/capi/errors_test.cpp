// Every failure comes back as one negative status with a message, the
// PLC's own code for a negative reply, and nothing sent for a request that
// is bad before it reaches the line.

#include <cmath>
#include <cstdlib>
#include <functional>

#include "capi_fixture.h"
#include "support/closed_port.h"

namespace {

using capitest::SimConnection;

class CApiErrors : public SimConnection {};

// One row of the table below: a call that must fail, run on the fixture's connection. Only a part
// of the message is compared, so the rest of its wording can change.
struct BadCall {
    const char *what;
    std::function<int(cnet_t *)> call;
    const char *message;  // a part of the message
};

TEST_F(CApiErrors, BadArgumentsAreRefusedWithTheirReason)
{
    // The lambdas capture these buffers by reference. In `whole` the first value fits an i16 and
    // the second does not, which shows whether a write checks the whole array before it sends.
    uint16_t words[4] = {};
    uint8_t bits[4] = {};
    int64_t whole[2] = {1, 70000};
    double real = 0;
    // Two rows reach the end of the area differently: D99999 is a valid start, but 2 words run
    // past it, and so does a single f32, which takes two words.
    const BadCall cases[] = {
        {"null address", [&](cnet_t *c) { return cnet_read_words(c, nullptr, words, 1); }, "address is NULL"},
        {"null buffer", [&](cnet_t *c) { return cnet_read_words(c, "D1", nullptr, 1); }, "buffer is NULL"},
        {"unknown letter", [&](cnet_t *c) { return cnet_read_words(c, "X100", words, 1); }, "unknown device letter"},
        {"no number", [&](cnet_t *c) { return cnet_read_words(c, "D", words, 1); }, "needs a decimal number"},
        {"beyond the area", [&](cnet_t *c) { return cnet_read_words(c, "D100000", words, 1); }, "out of range"},
        {"count 0", [&](cnet_t *c) { return cnet_read_words(c, "D1", words, 0); }, "at least 1"},
        {"run past the end", [&](cnet_t *c) { return cnet_read_words(c, "D99999", words, 2); }, "run past"},
        {"bits as words", [&](cnet_t *c) { return cnet_read_words(c, "M37", words, 1); }, "bit area"},
        {"words as bits", [&](cnet_t *c) { return cnet_read_bits(c, "D100", bits, 1); }, "word area"},
        {"bit value 2", [&](cnet_t *c) { return cnet_set_bit(c, "M37", 2); }, "0 or 1"},
        {"H bit by bit", [&](cnet_t *c) { return cnet_set_bit(c, "H3", 1); }, "H"},
        {"i16 out of range", [&](cnet_t *c) { return cnet_write_int64(c, "D10", CNET_I16, 0, whole, 2); }, "70000"},
        {"float as int64", [&](cnet_t *c) { return cnet_read_int64(c, "D10", CNET_F32, 0, whole, 1); }, "f32"},
        {"i64 as double", [&](cnet_t *c) { return cnet_read_double(c, "D10", CNET_I64, 0, &real, 1); }, "i64"},
        {"unknown type", [&](cnet_t *c) { return cnet_read_double(c, "D10", 99, 0, &real, 1); }, "type 99"},
        {"unknown flags", [&](cnet_t *c) { return cnet_read_double(c, "D10", CNET_F32, 4, &real, 1); }, "flags"},
        {"typed run past the end",
         [&](cnet_t *c) { return cnet_read_double(c, "D99999", CNET_F32, 0, &real, 1); }, "run past"},
        {"non-ASCII text", [&](cnet_t *c) { return cnet_write_string(c, "D10", 0, "\x01"); }, "printable"},
        {"station 32", [&](cnet_t *c) { return cnet_set_station(c, 32); }, "station"},
        {"time-out 0", [&](cnet_t *c) { return cnet_set_response_timeout(c, 0); }, "time-out"},
        {"retries -1", [&](cnet_t *c) { return cnet_set_read_retries(c, -1); }, "retries"},
        {"bad fault rule", [&](cnet_t *c) { return cnet_sim_add_fault(c, "explode"); }, "explode"},
    };
    for (const BadCall &c : cases) {
        EXPECT_EQ(c.call(ctx), CNET_EINVAL) << c.what;
        EXPECT_NE(Message().find(c.message), std::string::npos) << c.what << ": " << Message();
        // -1 stands for no code from the PLC, as these calls are refused without a negative reply.
        EXPECT_EQ(cnet_nak_code(ctx), -1) << c.what;
    }
    // The value out of range came second: nothing was written.
    EXPECT_EQ(Words("D10", 2), (std::vector<uint16_t>{0, 0}));
}

TEST_F(CApiErrors, NullConnectionIsRefusedNotFollowed)
{
    uint16_t word = 0;
    EXPECT_EQ(cnet_read_words(nullptr, "D1", &word, 1), CNET_EINVAL);
    EXPECT_EQ(cnet_set_station(nullptr, 1), CNET_EINVAL);
    EXPECT_EQ(cnet_get_station(nullptr), CNET_EINVAL);
    EXPECT_EQ(cnet_nak_code(nullptr), -1);
    EXPECT_EQ(cnet_open_sim(nullptr, 1), CNET_EINVAL);
    // Passes by returning: closing NULL does nothing, so callers can close after a failed open.
    cnet_close(nullptr);
}

TEST_F(CApiErrors, NegativeReplyCarriesThePlcsCode)
{
    // Written before the fault is added, as limit=1 would otherwise be used up by this write.
    PutWords("D5", {0x1111});
    // The fault hits one frame only. Were the negative reply retried, the first read would get
    // 0x1111 and return 1 instead of CNET_ENAK.
    ASSERT_EQ(cnet_sim_add_fault(ctx, "nak:7132,limit=1"), CNET_OK) << Message();
    uint16_t word = 0;
    EXPECT_EQ(cnet_read_words(ctx, "D5", &word, 1), CNET_ENAK);
    EXPECT_EQ(cnet_nak_code(ctx), 0x7132);
    EXPECT_NE(Message().find("negative reply 7132"), std::string::npos) << Message();
    EXPECT_STREQ(cnet_nak_meaning(0x7132), "address beyond the area that the device supports");
    // An unknown code gives an empty string rather than NULL, so the result can be printed
    // directly.
    EXPECT_STREQ(cnet_nak_meaning(0x9999), "");
    // A negative reply is not retried, and the next call starts clean.
    EXPECT_EQ(cnet_read_words(ctx, "D5", &word, 1), 1);
    EXPECT_EQ(word, 0x1111);
    EXPECT_EQ(cnet_nak_code(ctx), -1);
    EXPECT_STREQ(cnet_last_error_message(ctx), "");
}

TEST_F(CApiErrors, NegativeReplyToAWriteSaysSo)
{
    // With no limit the fault stays in force, so the bit write and the typed write below both meet
    // it.
    ASSERT_EQ(cnet_sim_add_fault(ctx, "nak:1132"), CNET_OK);
    EXPECT_EQ(cnet_set_bit(ctx, "M1", 1), CNET_ENAK);
    EXPECT_EQ(cnet_nak_code(ctx), 0x1132);
    const double value = 1.5;
    EXPECT_EQ(cnet_write_double(ctx, "D1", CNET_F32, 0, &value, 1), CNET_ENAK);
    EXPECT_EQ(cnet_nak_code(ctx), 0x1132);
}

TEST_F(CApiErrors, SilenceIsATimeOut)
{
    // No limit here either: the retry must go unanswered too, or the read would succeed. With 50
    // ms and one retry the call waits out two windows.
    ASSERT_EQ(cnet_sim_add_fault(ctx, "noreply"), CNET_OK);
    ASSERT_EQ(cnet_set_response_timeout(ctx, 50), CNET_OK);
    ASSERT_EQ(cnet_set_read_retries(ctx, 1), CNET_OK);
    uint16_t word = 0;
    EXPECT_EQ(cnet_read_words(ctx, "D1", &word, 1), CNET_ETIMEOUT);
    EXPECT_NE(Message().find("no reply"), std::string::npos) << Message();
    EXPECT_STREQ(cnet_strerror(CNET_ETIMEOUT), "no reply within the time-out");
    // With the fault gone the same connection must answer again, so a time-out does not end it.
    ASSERT_EQ(cnet_sim_clear_faults(ctx), CNET_OK);
    EXPECT_EQ(cnet_read_words(ctx, "D1", &word, 1), 1) << Message();
}

TEST_F(CApiErrors, AnotherStationDoesNotAnswer)
{
    // The fixture opened the simulated PLC as station 1, so a request to station 2 gets silence,
    // not a negative reply. No retries and 30 ms keep the wait to one short window.
    ASSERT_EQ(cnet_set_station(ctx, 2), CNET_OK);
    ASSERT_EQ(cnet_get_station(ctx), 2);
    ASSERT_EQ(cnet_set_response_timeout(ctx, 30), CNET_OK);
    ASSERT_EQ(cnet_set_read_retries(ctx, 0), CNET_OK);
    uint16_t word = 0;
    EXPECT_EQ(cnet_read_words(ctx, "D1", &word, 1), CNET_ETIMEOUT);
}

TEST_F(CApiErrors, CorruptReplyIsMalformed)
{
    ASSERT_EQ(cnet_sim_add_fault(ctx, "station:5"), CNET_OK);
    // Without retries the first bad reply decides the status, which must be CNET_EMALFORMED and
    // not a time-out.
    ASSERT_EQ(cnet_set_read_retries(ctx, 0), CNET_OK);
    uint16_t word = 0;
    EXPECT_EQ(cnet_read_words(ctx, "D1", &word, 1), CNET_EMALFORMED) << Message();
}

TEST_F(CApiErrors, WordsThatHoldNoBcdAreNotANumber)
{
    // BCD holds one decimal digit in each four bits: 0x0042 reads as 42, but the A in 0x12A4 is no
    // digit. The bad word sits in the middle to show that the values on both sides are still
    // delivered.
    PutWords("D50", {0x0042, 0x12A4, 0x0099});
    int64_t values[3] = {-1, -1, -1};
    EXPECT_EQ(cnet_read_int64(ctx, "D50", CNET_BCD16, 0, values, 3), CNET_EBADVALUE);
    EXPECT_NE(Message().find("D51 holds invalid-bcd:0x12A4"), std::string::npos) << Message();
    EXPECT_EQ(values[0], 42);
    EXPECT_EQ(values[2], 99);
    // A double can mark the bad element itself, as NaN; for int64 the message names the word
    // instead.
    double reals[3] = {};
    EXPECT_EQ(cnet_read_double(ctx, "D50", CNET_BCD16, 0, reals, 3), CNET_EBADVALUE);
    EXPECT_TRUE(std::isnan(reals[1]));
}

TEST_F(CApiErrors, TextBufferMustHoldTheTextAndItsNul)
{
    // Four characters and the NUL need 5 bytes, one more than there are; three fit exactly. The
    // second read returns 0 as the length of the text, since D200 was never written in this test.
    char text[4];
    EXPECT_EQ(cnet_read_string(ctx, "D200", 0, 4, text, sizeof text), CNET_ESIZE);
    EXPECT_NE(Message().find("need 5"), std::string::npos) << Message();
    EXPECT_EQ(cnet_read_string(ctx, "D200", 0, 3, text, sizeof text), 0) << Message();
    EXPECT_STREQ(text, "");
}

TEST_F(CApiErrors, EveryStatusHasAText)
{
    // Relies on the statuses running down without gaps from CNET_OK to CNET_EINTERNAL; one added
    // below CNET_EINTERNAL would not be checked here.
    for (int status = CNET_OK; status >= CNET_EINTERNAL; --status) {
        EXPECT_STRNE(cnet_strerror(status), "unknown status") << status;
    }
    EXPECT_STREQ(cnet_strerror(-1000), "unknown status");
}

// Cuts off the value in front of the range, because the same value can be written in two ways: a
// setter given 600001 reports 600.001s. What remains names the setting and its limits. A message
// without the phrase is returned whole and so compared in full.
std::string Suffix(const std::string &message)
{
    const size_t at = message.find(" is out of range");
    return at == std::string::npos ? message : message.substr(at);
}

// A binding's checks take what the setters take, and refuse the rest in
// the same words: numbers of any size, durations as the cnet tool reads them.
TEST_F(CApiErrors, SettingChecksAreTheSettersOwn)
{
    struct Case {
        const char *setting;
        const char *text;
        int64_t value;                          // -1: refused
        std::function<int(cnet_t *, int)> set;  // the setter the value would go to, if any
    };
    // 4294967301 is 2^32 + 5, which would pass as station 5 if cut to 32 bits; the 23-digit number
    // does not fit an int64 at all. Durations come out in milliseconds, so 1.5s gives 1500, and a
    // bare 600001 is 1 ms over the ten-minute limit.
    const Case cases[] = {
        {"station", "31", 31, cnet_set_station},
        {"station", "32", -1, cnet_set_station},
        {"station", "4294967301", -1, nullptr},
        {"station", "99999999999999999999999", -1, nullptr},
        {"response_timeout", "1.5s", 1500, cnet_set_response_timeout},
        {"response_timeout", "1e+300s", -1, nullptr},
        {"response_timeout", "0.0004s", -1, nullptr},  // not rounded to 0
        {"response_timeout", "600001", -1, cnet_set_response_timeout},
        {"inter_byte_timeout", "0", 0, cnet_set_inter_byte_timeout},
        {"late_limit", "2s", 2000, cnet_set_late_limit},
        {"read_retries", "101", -1, cnet_set_read_retries},
        {"write_retries", "-1", -1, cnet_set_write_retries},
        {"reconnect_attempts", "100", 100, cnet_set_reconnect_attempts},
        {"connect_timeout", "0", 0, nullptr},
        {"data_bits", "9", -1, nullptr},
        {"count", "1000000000000", -1, nullptr},
        {"count", "1600000", 1600000, nullptr},
        {"station", "two", -1, nullptr},
    };
    for (const Case &c : cases) {
        // No row expects -7, so finding it afterwards proves that a refused setting leaves the
        // output untouched.
        int64_t value = -7;
        const int status = cnet_check_setting(c.setting, c.text, &value);
        // The check takes no connection, so its message is read with NULL. It is copied before the
        // setter runs, to be compared with the setter's own message.
        const std::string why = cnet_last_error_message(nullptr);
        if (c.value >= 0) {
            EXPECT_EQ(status, CNET_OK) << c.setting << " " << c.text << ": " << why;
            EXPECT_EQ(value, c.value) << c.setting << " " << c.text;
            // An accepted value must also suit the real setter, which keeps the two sets of limits
            // from drifting apart.
            if (c.set) {
                EXPECT_EQ(c.set(ctx, static_cast<int>(value)), CNET_OK) << c.setting;
            }
            continue;
        }
        EXPECT_EQ(status, CNET_EINVAL) << c.setting << " " << c.text;
        EXPECT_EQ(value, -7) << c.setting << " " << c.text;
        EXPECT_FALSE(why.empty()) << c.setting << " " << c.text;
        // Rows whose text is no plain int need a null setter: std::stoi would throw on "two" or on
        // 4294967301.
        if (!c.set) continue;
        EXPECT_EQ(c.set(ctx, std::stoi(c.text)), CNET_EINVAL) << c.setting;
        EXPECT_EQ(Suffix(Message()), Suffix(why)) << c.setting;
    }
    int64_t value = 0;
    // A name that is nearly right is refused like a NULL one, not matched loosely.
    EXPECT_EQ(cnet_check_setting("stations", "1", &value), CNET_EINVAL);
    EXPECT_EQ(cnet_check_setting(nullptr, "1", &value), CNET_EINVAL);
    EXPECT_EQ(cnet_check_setting("station", nullptr, &value), CNET_EINVAL);
}

TEST(CApiTypeRange, IntegerTypesHaveTheirRangeAndOthersNone)
{
    struct Case {
        int type;
        int64_t low;
        int64_t high;
    };
    // A BCD type is limited by its digits, not its bits: four digits end at 9999 and eight at
    // 99999999.
    const Case cases[] = {{CNET_U16, 0, 65535},       {CNET_I16, -32768, 32767},
                          {CNET_HEX, 0, 65535},       {CNET_I32, INT32_MIN, INT32_MAX},
                          {CNET_U32, 0, UINT32_MAX},  {CNET_I64, INT64_MIN, INT64_MAX},
                          {CNET_BCD16, 0, 9999},      {CNET_BCD32, 0, 99999999}};
    for (const Case &c : cases) {
        // Neither start value is the expected one in any row, so an output left unwritten fails
        // the test.
        int64_t low = 1;
        int64_t high = 0;
        ASSERT_EQ(cnet_type_range(c.type, &low, &high), CNET_OK) << c.type;
        EXPECT_EQ(low, c.low) << c.type;
        EXPECT_EQ(high, c.high) << c.type;
    }
    // The floating-point and text types have no integer range, and -1 and 11 are no types at all.
    // The int{} casts give the list the single element type that the loop needs.
    for (const int type : {int{CNET_F32}, int{CNET_F64}, int{CNET_STR}, -1, 11}) {
        EXPECT_EQ(cnet_type_range(type, nullptr, nullptr), CNET_EINVAL) << type;
    }
}

TEST(CApiOpen, FailuresLeaveNoConnectionAndSayWhy)
{
    struct Case {
        const char *what;
        std::function<int(cnet_t **)> open;
        int status;
        const char *message;
    };
    // Kept in a variable that outlives the table, because a row stores its c_str() as the expected
    // message.
    const std::string closed = testing_support::ClosedLoopbackEndpoint();
    // The /dev/null rows expect CNET_EINVAL, not CNET_ELINK: a bad parity or data bit count must
    // be reported as such, whatever the device would have said.
    const Case cases[] = {
        {"nothing listens", [&](cnet_t **c) { return cnet_open_tcp(c, closed.c_str(), 500); }, CNET_ELINK,
         closed.c_str()},
        {"no port", [](cnet_t **c) { return cnet_open_tcp(c, "127.0.0.1", 0); }, CNET_EINVAL, "127.0.0.1"},
        {"null endpoint", [](cnet_t **c) { return cnet_open_tcp(c, nullptr, 0); }, CNET_EINVAL, "NULL"},
        {"no such port", [](cnet_t **c) { return cnet_open_serial(c, "/nonexistent/tty", 9600, 'N', 8, 1); },
         CNET_ELINK, "/nonexistent/tty"},
        {"parity", [](cnet_t **c) { return cnet_open_serial(c, "/dev/null", 9600, 'X', 8, 1); }, CNET_EINVAL,
         "parity"},
        {"data bits", [](cnet_t **c) { return cnet_open_serial(c, "/dev/null", 9600, 'N', 9, 1); }, CNET_EINVAL,
         "data bits"},
        {"station", [](cnet_t **c) { return cnet_open_sim(c, 32); }, CNET_EINVAL, "station"},
    };
    for (const Case &c : cases) {
        // The variable's own address serves as a non-null value that is never followed; the NULL
        // found afterwards must then come from the failed open.
        cnet_t *ctx = reinterpret_cast<cnet_t *>(&ctx);  // not NULL before the call
        EXPECT_EQ(c.open(&ctx), c.status) << c.what;
        EXPECT_EQ(ctx, nullptr) << c.what;
        EXPECT_NE(std::string(cnet_last_error_message(nullptr)).find(c.message), std::string::npos)
            << c.what << ": " << cnet_last_error_message(nullptr);
    }
}

TEST(CApiOpen, DriverNamedByTheEnvironment)
{
    setenv("CNET_DRIVER", "/nonexistent/libcnetdrv.so.1", 1);
    cnet_t *ctx = nullptr;
    EXPECT_EQ(cnet_open_sim(&ctx, 1), CNET_EDRIVER);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(std::string(cnet_last_error_message(nullptr)).find("/nonexistent/libcnetdrv.so.1"), std::string::npos)
        << cnet_last_error_message(nullptr);
    // A failed load must not stick: the next open in the same process reads the variable again and
    // succeeds.
    setenv("CNET_DRIVER", CNETDRV_PATH, 1);
    EXPECT_EQ(cnet_open_sim(&ctx, 3), CNET_OK) << cnet_last_error_message(nullptr);
    // Success also clears the message that the failed open left for NULL.
    EXPECT_STREQ(cnet_last_error_message(nullptr), "");
    EXPECT_EQ(cnet_get_station(ctx), 3);
    cnet_close(ctx);
    // The environment belongs to the whole process, so the variable is removed before other tests
    // open a connection.
    unsetenv("CNET_DRIVER");
}

}  // namespace
