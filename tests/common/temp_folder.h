// Test support: a folder of a test's own in the tests' temporary folder.
// Needs nothing of the game, so the tests of every component may use it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A new, empty folder in the tests' temporary folder, its name starting with
// prefix; empty when it could not be made.
inline std::string make_temp_folder(const char *prefix)
{
    std::string pattern = ::testing::TempDir();
    pattern += prefix;
    pattern += "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return "";
    return buffer.data();
}

// A temporary folder removed with all it holds when the object goes; path()
// is empty when it could not be made.
class TempFolder {
public:
    explicit TempFolder(const char *prefix = "rl_test") : path_(make_temp_folder(prefix)) {}
    ~TempFolder()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testsupport
