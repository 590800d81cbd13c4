// The decoder's conversions on data the reply check would stop: the
// characters are taken as they are, lower case not folded.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reply/reply.h"

namespace {

TEST(DecodeReply, ConvertsCharactersAsTheyStand)
{
    const struct { const char *data; uint16_t length; uint8_t b0, b1; uint16_t lengthAfter; } cases[] = {
        {"ab00", 4, 0xCB, 0x00, 2},    // 'a' is 42, 'b' 43: 16 * 42 + 43 = 715 -> 0xCB
        {"123456", 6, 0x12, 0x34, 3},  // one whole group; the last two characters ignored
        {"::??", 4, 0xAA, 0xFF, 2},
    };
    for (const auto &c : cases) {
        DriverRequest request{};
        request.decodeKind = DECODE_WORDS;
        request.replyDataOffset[0] = 10;
        request.replyDataLength[0] = c.length;
        uint8_t reply[32] = {};
        std::memcpy(reply + 10, c.data, std::strlen(c.data));
        cnetreply::DecodeReply(request, reply, 1);
        EXPECT_EQ(reply[0], c.b0) << c.data;
        EXPECT_EQ(reply[1], c.b1) << c.data;
        EXPECT_EQ(request.replyDataLength[0], c.lengthAfter) << c.data;
    }
}

}  // namespace
