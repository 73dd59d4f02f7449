// A demo named on the command line: the game loads the demo's track and
// starts its playback at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "program_runner.h"

namespace {

TEST(DemoProgram, ADemoNamedOnTheCommandLineStartsItsRaceOnItsTrack)
{
    testsupport::ProgramHome files;
    ASSERT_TRUE(files.make("rl_demo_program", false));
    const std::string &root = files.root;
    // Two riders standing still for a second.
    std::string demo = "RL05 2 0 1 1700\nrabbithill\nyz250f(2008)|||||\n21\nkx125|||||\n22\n";
    std::string state(39, '\0');
    for (int i = 0; i < 9; i++)
        state[i] = '\x80';
    state[9] = state[10] = '\xFF';  // the frame upright
    for (int i = 11; i < 17; i++)
        state[i] = i % 2 ? '\xFF' : '\x7F';
    for (int tick = 0; tick < 128; tick++)
        demo += state + state;
    std::string path = root + "/race.rldemo";
    std::ofstream(path, std::ios::binary) << demo;

    std::string log_path = files.home + "lastlog.txt";
    // Ended once the main loop has drawn the menu over the playback.
    ProgramRun run = run_program({"--nosound", "--debug", path}, files.env(), 120, log_path, "Menu: Main Menu");
    EXPECT_EQ(run.status, 0) << run.errors;
    std::string text = read_file(log_path);
    size_t at = 0;
    for (const char *line : {"GL_EXTENSIONS: ", "Resetting...", "Loading track...", "Loading bikes...",
                             "texture memory used", "Deallocating bikes"}) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line;
        if (found != std::string::npos)
            at = found;
    }
}

}  // namespace
