// Test support: folders of a test's own, so tests running side by side never
// share saved files, settings or logs. For the tests of resources and the
// components above it (data paths are looked up afresh at both ends).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/scoped_env.h"
#include "common/temp_folder.h"
#include "resources/data_dir.h"

namespace testsupport {

// The game's home folder in a temporary folder for this process: while the
// object lives, XDG_DATA_HOME names root() + data_folder, whose "Rutline/"
// is home(), and RL_HOME, when asked, a game folder in it; afterwards the old
// values are back and the folder is gone with all it holds.
class TempHome {
public:
    TempHome() = default;
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;
    ~TempHome() { remove(); }

    // False when the folder could not be made. With make_home the game's
    // home folder is made as well; otherwise the game is left to make it.
    bool make(const char *prefix, const char *data_folder = "", bool make_home = true)
    {
        remove();
        root_ = make_temp_folder(prefix);
        if (root_.empty())
            return false;
        data_ = root_ + data_folder;
        home_ = data_ + "/Rutline/";
        std::error_code error;
        if (make_home && !std::filesystem::create_directories(home_, error))
            return false;
        data_home_.emplace("XDG_DATA_HOME", data_.c_str());
        data_dir_reset();
        return true;
    }
    // Points RL_HOME at root() + folder, made here when new, until remove();
    // that path, empty when the folder could not be made.
    std::string use_game_folder(const char *folder)
    {
        std::string path = root_ + folder;
        std::error_code error;
        if (root_.empty())
            return "";
        std::filesystem::create_directories(path, error);
        if (!std::filesystem::is_directory(path))
            return "";
        game_dir_.emplace("RL_HOME", path.c_str());
        data_dir_reset();
        return path;
    }
    // Gives XDG_DATA_HOME back and removes the folder.
    void remove()
    {
        if (root_.empty())
            return;
        data_home_.reset();
        game_dir_.reset();
        data_dir_reset();
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        root_.clear();
    }

    const std::string &root() const { return root_; }
    const std::string &data() const { return data_; }  // XDG_DATA_HOME
    const std::string &home() const { return home_; }  // data() + "/Rutline/"

private:
    std::string root_, data_, home_;
    std::optional<ScopedEnv> data_home_, game_dir_;
};

}  // namespace testsupport
