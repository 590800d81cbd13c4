// A connection through the C API to a simulated PLC in the same process,
// closed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cnet.h"

namespace capitest {

class SimConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(cnet_open_sim(&ctx, 1), CNET_OK) << cnet_last_error_message(nullptr);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { cnet_close(ctx); }

    std::vector<uint16_t> Words(const char *address, size_t count)
    {
        std::vector<uint16_t> words(count);
        EXPECT_EQ(cnet_read_words(ctx, address, words.data(), count), static_cast<int>(count))
            << cnet_last_error_message(ctx);
        return words;
    }

    void PutWords(const char *address, std::vector<uint16_t> words)
    {
        EXPECT_EQ(cnet_write_words(ctx, address, words.data(), words.size()), static_cast<int>(words.size()))
            << cnet_last_error_message(ctx);
    }

    std::string Message() const { return cnet_last_error_message(ctx); }

    cnet_t *ctx = nullptr;
};

}  // namespace capitest
