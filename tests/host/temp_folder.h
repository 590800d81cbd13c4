// A folder of a test's own under the system's temporary folder, removed
// with everything in it when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

namespace hosttest {

class TempFolder {
public:
    TempFolder()
    {
        // current_test_info() is null while no test is running, which is why a fixed name stands
        // in.
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "cnet-host-" + std::string(test ? test->name() : "test");
        for (char &c : name) {
            // Parameterized test names contain '/', which would otherwise name parent folders that
            // mkdtemp does not create.
            if (c == '/') c = '-';
        }
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp needs a terminated, writable buffer, because it replaces the X's in place with
        // the name it made.
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
        path_ = buffer.data();
    }
    ~TempFolder()
    {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    std::string File(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace hosttest
