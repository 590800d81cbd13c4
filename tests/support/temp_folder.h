// A folder of a test's own under the system's temporary folder, named after
// the test and unique, removed with everything in it when the test is done.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class TempFolder {
public:
    TempFolder()
    {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "cnet-" + (test ? std::string(test->test_suite_name()) + "-" + test->name() : "test");
        for (char &c : name) {
            if (c == '/') c = '-';
        }
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
        path_ = buffer.data();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &Path() const { return path_; }
    std::string File(const std::string &name) const { return (path_ / name).string(); }
    std::string operator/(const std::string &name) const { return File(name); }

    // The names in the folder (or in `sub`), to show that nothing was left behind.
    std::set<std::string> Names(const std::string &sub = "") const
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(sub.empty() ? path_ : path_ / sub)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
