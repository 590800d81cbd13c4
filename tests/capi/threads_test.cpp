// Connections on different threads at the same time, each used by one
// thread, as the API's thread rule says.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cnet.h"

namespace {

// Runs up to 30 write-and-read rounds on a connection of its own and returns an empty string, or
// the text of the first failure, which ends the loop. Failures are returned rather than asserted,
// so the main thread does the reporting.
std::string Exercise(uint16_t seed)
{
    cnet_t *ctx = nullptr;
    if (cnet_open_sim(&ctx, 1) != CNET_OK) return cnet_last_error_message(nullptr);
    std::string failure;
    for (int round = 0; round < 30 && failure.empty(); ++round) {
        std::vector<uint16_t> words(40);
        // The largest offset is 29 * 100 + 39 = 2939, below the 0x1000 between seeds, so no two
        // threads write the same word values and a foreign value is recognised.
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(seed + round * 100 + i);
        std::vector<uint16_t> back(words.size());
        const double value = seed + round;
        double read = 0;
        if (cnet_write_words(ctx, "R20", words.data(), words.size()) != 40 ||
            cnet_read_words(ctx, "R20", back.data(), back.size()) != 40 ||
            cnet_write_double(ctx, "D500", CNET_F64, 0, &value, 1) != 1 ||
            cnet_read_double(ctx, "D500", CNET_F64, 0, &read, 1) != 1) {
            failure = cnet_last_error_message(ctx);
        } else if (back != words || read != value) {
            failure = "values of another connection";
        }
        uint16_t word = 0;
        // A refused address leaves an error on this context, whose message must then name X1. Each
        // check runs only while no failure is recorded, so the first cause is kept.
        if (failure.empty() && cnet_read_words(ctx, "X1", &word, 1) != CNET_EINVAL) failure = "no error of its own";
        if (failure.empty() && std::string(cnet_last_error_message(ctx)).find("X1") == std::string::npos) {
            failure = "the message of another connection";
        }
    }
    cnet_close(ctx);
    return failure;
}

TEST(CApiThreads, ConnectionsOnSeveralThreadsAtOnce)
{
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < failures.size(); ++i) {
        // Each thread writes only its own element of a vector that is already full size, so no
        // lock is needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&failures, i] { failures[i] = Exercise(static_cast<uint16_t>(0x1000 * (i + 1))); });
    }
    for (std::thread &t : threads) t.join();
    for (const std::string &failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
