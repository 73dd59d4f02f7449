// Test support: the game program run from a test with a home folder of its
// own, so runs never share settings or logs. Needs nothing of the game's
// code, so the tests of any component may run the program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "common/scoped_env.h"
#include "common/temp_folder.h"

namespace testsupport {

// Sets each variable, and removes those whose value is empty.
inline void env_apply(const std::map<std::string, std::string> &env)
{
    for (const auto &[name, value] : env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

// A temporary folder, root, whose "home/" is the game program's data home:
// its home folder is home, and the folder goes with all it holds at the end.
struct ProgramHome {
    std::string root;
    std::string home;  // root + "/home/Rutline/"

    ProgramHome() = default;
    ProgramHome(const ProgramHome &) = delete;
    ProgramHome &operator=(const ProgramHome &) = delete;
    ~ProgramHome() { remove(); }

    // False when the folder could not be made. With make_home the home folder
    // is made as well; otherwise the program is left to make it.
    bool make(const char *prefix, bool make_home = true)
    {
        remove();
        root = make_temp_folder(prefix);
        if (root.empty())
            return false;
        home = root + "/home/Rutline/";
        std::error_code error;
        return !make_home || std::filesystem::create_directories(home, error);
    }
    void remove()
    {
        set_here.clear();
        if (root.empty())
            return;
        std::error_code error;
        std::filesystem::remove_all(root, error);
        root.clear();
    }

    // What the program runs with: the built data set, this home, message
    // boxes on standard error, no sound device, and its log "lastlog.txt" in
    // the home folder (KOVA_LOGFILE removed).
    std::map<std::string, std::string> env() const
    {
        return {{"XDG_DATA_HOME", root + "/home"},
                {"RL_HOME", RL_GAME_DIR},
                {"KOVA_NO_MESSAGE_BOX", "1"},
                {"SDL_AUDIODRIVER", "dummy"},
                {"KOVA_LOGFILE", ""}};
    }
    // Sets env() in this process, so children started from here inherit it,
    // until remove().
    void use_here()
    {
        for (const auto &[name, value] : env())
            set_here.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.empty() ? nullptr : value.c_str()));
    }
    std::string log() const { return read_file(home + "lastlog.txt"); }

private:
    std::vector<std::unique_ptr<ScopedEnv>> set_here;
};

}  // namespace testsupport
