// Where a reply ends: at ETX, or two characters later when the echoed
// command letter asks for a block check.

#include <gtest/gtest.h>

#include <string>

#include "host/reply_framing.h"

namespace {

std::optional<size_t> LengthOf(const std::string &text)
{
    return cnethost::CompleteReplyLength({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
}

TEST(ReplyFramingTest, EndsAtEtxOrAfterTheBlockCheck)
{
    struct Case {
        std::string bytes;
        std::optional<size_t> length;
    };
    const std::vector<Case> cases{
        {"\x06" "01RSB01021234\x03", 15},
        {"\x06" "01RSB010212", std::nullopt},
        {"\x15" "01RSB1132\x03", 11},
        {"\x06" "01WSB\x03" "\x06", 7},             // bytes after the end belong to no one
        {"\x06" "01rSB01021234\x03" "A", std::nullopt},  // lower case: the BCC is still to come
        {"\x06" "01rSB01021234\x03" "AB", 17},
        {"\x15" "01wSS0011\x03" "9F", 13},
        {"\x06\x03", 2},
    };
    for (const Case &c : cases) EXPECT_EQ(LengthOf(c.bytes), c.length) << c.bytes.size();
}

}  // namespace
