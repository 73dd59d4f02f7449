// ./tools/play builds what the README has a player run from the game's
// folder after it: the game, and the race server a player hosts.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>

#include "common/read_file.h"

namespace {

// The programs the README runs as build/release/game/NAME.
std::set<std::string> programs_run_by_readme(const std::string &readme)
{
    const std::string folder = "build/release/game/";
    std::set<std::string> names;
    for (size_t at = readme.find(folder); at != std::string::npos; at = readme.find(folder, at + 1)) {
        size_t end = at + folder.size();
        while (end < readme.size() && (std::isalnum(static_cast<unsigned char>(readme[end])) || readme[end] == '_'))
            end++;
        if (end > at + folder.size())
            names.insert(readme.substr(at + folder.size(), end - at - folder.size()));
    }
    return names;
}

// The targets of the script's build command ("cmake --build ... --target A B").
std::set<std::string> targets_built_by(const std::string &script)
{
    std::set<std::string> targets;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("cmake --build") == std::string::npos)
            continue;
        const size_t at = line.find("--target");
        if (at == std::string::npos)
            continue;
        std::istringstream words(line.substr(at + 8));
        for (std::string word; words >> word && word.rfind("-", 0) != 0;)
            targets.insert(word);
    }
    return targets;
}

TEST(PlayScript, BuildsEveryProgramTheReadmeRunsFromTheGamesFolder)
{
    const std::string readme = testsupport::read_file(std::string(RL_SOURCE_DIR) + "/README.md");
    const std::string script = testsupport::read_file(std::string(RL_SOURCE_DIR) + "/tools/play");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(script.empty());
    // The hosting part tells the player the server is there after ./tools/play.
    ASSERT_NE(readme.find("after `./tools/play`"), std::string::npos);

    const std::set<std::string> programs = programs_run_by_readme(readme);
    EXPECT_TRUE(programs.count("rutline"));
    EXPECT_TRUE(programs.count("rl_race_server"));
    const std::set<std::string> targets = targets_built_by(script);
    EXPECT_TRUE(targets.count("rl_data")) << "the game's data";
    for (const std::string &program : programs)
        EXPECT_TRUE(targets.count(program)) << program << " is not built by ./tools/play";
}

}  // namespace
