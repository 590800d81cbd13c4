// A folder of the test's own in the system's temporary folder, removed
// with everything in it when the test ends: tests leave nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace simtest {

class Scratch {
public:
    Scratch()
    {
        std::string pattern = ::testing::TempDir() + "cnet-sim-test-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    std::string Path(const std::string &name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

inline std::string ContentsOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace simtest
