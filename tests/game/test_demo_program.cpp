// A demo named on the command line: the game loads the demo's track and
// starts its playback at once, or says why it cannot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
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

// A demo that cannot be played starts no race: the game opens its main menu
// and says which file and why, on standard error and in the console.
TEST(DemoProgram, ADemoThatCannotBePlayedIsNamedWithTheReason)
{
    testsupport::ProgramHome files;
    ASSERT_TRUE(files.make("rl_demo_refused", false));
    std::string junk(3000, '\0');
    std::mt19937 random(55);
    for (char &c : junk)
        c = static_cast<char>(random());
    struct Case {
        const char *file;  // in the test's folder; none for a stray word
        std::string bytes;
        const char *reason;
    };
    const Case cases[] = {
        {nullptr, "", "no such file"},
        {"junk.rldemo", junk, "not a demo"},
        {"short.rldemo", "RL05 2 0 1 1700\nrabbithill\nyz250f(2008)|||||\n21\n", "cut short"},
        {"newer.rldemo", "RL07 1 0 1 1700\nrabbithill\nyz250f(2008)|||||\n21\n",
         "made by another version of the game"},
    };
    const std::string log_path = files.home + "lastlog.txt";
    for (const Case &c : cases) {
        std::string path = "hello";
        if (c.file) {
            path = files.root + "/" + c.file;
            std::ofstream(path, std::ios::binary) << c.bytes;
        }
        SCOPED_TRACE(path);
        std::remove(log_path.c_str());
        ProgramRun run = run_program({"--nosound", "--debug", path}, files.env(), 120, log_path, "Menu: Main Menu");
        EXPECT_EQ(run.status, 0) << run.errors;
        std::string message = "Can't play demo '" + path + "': " + c.reason + "\n";
        EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
        std::string log = read_file(log_path);
        EXPECT_NE(log.find(message), std::string::npos) << log;
        EXPECT_EQ(log.find("Loading track..."), std::string::npos);
    }
}

}  // namespace
