// How users' addresses are read, and which runs fit an area.

#include <gtest/gtest.h>

#include "host/address.h"
#include "host/errors.h"

namespace {

using cnethost::CheckRun;
using cnethost::InvalidRequestError;
using cnethost::ParseAddress;

// Address text is split into a device letter and a number, and runs are checked against the end of
// their area. Accepted text is compared field by field, while refused text must raise
// InvalidRequestError with a message that names the right problem. Runs are given as letter, first
// number and count.
TEST(AddressTest, ReadsLetterAndNumber)
{
    struct Case {
        const char *text;
        char letter;
        int32_t number;
    };
    // Case matters: c and C are both kept as typed. Leading zeros do not change the base, so
    // D00042 is 42.
    for (const Case &c : {Case{"D100", 'D', 100}, Case{"M37", 'M', 37}, Case{"T5", 'T', 5}, Case{"c7", 'c', 7},
                          Case{"t0", 't', 0}, Case{"D00042", 'D', 42}, Case{"D99999", 'D', 99999},
                          Case{"M1599999", 'M', 1599999}, Case{"C9999", 'C', 9999}}) {
        const cnethost::Address a = ParseAddress(c.text);
        EXPECT_EQ(a.letter, c.letter) << c.text;
        EXPECT_EQ(a.number, c.number) << c.text;
    }
}

TEST(AddressTest, RefusesWithAMessageNamingTheProblem)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // The twenty-digit number does not fit in 64 bits and must still be refused as out of range,
    // not wrapped into a valid one.
    for (const Case &c : {Case{"X100", "unknown device letter"}, Case{"d100", "unknown device letter"},
                          Case{"D", "needs a decimal number"}, Case{"D1x", "needs a decimal number"},
                          Case{"D-1", "out of range"}, Case{"", "empty"},
                          Case{"D100000", "out of range"}, Case{"T10000", "out of range"},
                          Case{"M1600000", "out of range"}, Case{"D99999999999999999999", "out of range"}}) {
        try {
            ParseAddress(c.text);
            ADD_FAILURE() << c.text << " accepted";
        } catch (const InvalidRequestError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

TEST(AddressTest, RunsMustStayInsideTheArea)
{
    // The last number is first + count - 1: 99990 with 10 ends at 99999, and with 11 at 100000.
    EXPECT_NO_THROW(CheckRun('D', 99990, 10));
    EXPECT_THROW(CheckRun('D', 99990, 11), InvalidRequestError);
    EXPECT_THROW(CheckRun('D', 0, 0), InvalidRequestError);
    // 9984 + 16 - 1 is 9999, the last T.
    EXPECT_NO_THROW(CheckRun('T', 9984, 16));
    EXPECT_THROW(CheckRun('T', 9990, 11), InvalidRequestError);
}

}  // namespace
