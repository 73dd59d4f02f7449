// A demo named on the command line: the game loads the demo's track and
// starts its playback at once, or says why it cannot; at its end the HUD
// says so until Rewind goes back into it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/program_wait.h"
#include "program_runner.h"

namespace {

// A demo file of two riders standing still for a second, written to path.
void write_standing_demo(const std::string &path)
{
    std::string demo = "RL05 2 0 1 1700\nrabbithill\nyz250f(2008)|||||\n21\nkx125|||||\n22\n";
    std::string state(39, '\0');
    for (int i = 0; i < 9; i++)
        state[i] = '\x80';
    state[9] = state[10] = '\xFF';  // the frame upright
    for (int i = 11; i < 17; i++)
        state[i] = i % 2 ? '\xFF' : '\x7F';
    for (int tick = 0; tick < 128; tick++)
        demo += state + state;
    std::ofstream(path, std::ios::binary) << demo;
}

TEST(DemoProgram, ADemoNamedOnTheCommandLineStartsItsRaceOnItsTrack)
{
    testsupport::ProgramHome files;
    ASSERT_TRUE(files.make("rl_demo_program", false));
    std::string path = files.root + "/race.rldemo";
    write_standing_demo(path);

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

class DemoEndProgram : public testsupport::GameProgramTest {
protected:
    DemoEndProgram() : GameProgramTest("rl_demo_end") {}
};

// The demo plays on behind the main menu that start-up opens and comes to
// its end: "End of demo" is shown. Rewind (the key '\\') takes the
// playback a second back from its last frame, into the demo, and the line
// goes; the demo then plays to its end again.
TEST_F(DemoEndProgram, TheEndIsShownUntilRewindGoesBackIntoTheDemo)
{
    const std::string path = root + "/race.rldemo";
    write_standing_demo(path);
    testsupport::ProgramLog game_log{home + "lastlog.txt"};
    game = spawn_child({RL_GAME_EXE, "--debug", "--nosound", path}, -1, -1);
    std::string window = run_text("timeout 90 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
    window.erase(window.find_last_not_of("\n") + 1);
    ASSERT_FALSE(window.empty()) << log();
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window).c_str()), 0);
    const std::string key = "xdotool key --window " + window + " ";

    ASSERT_TRUE(game_log.wait_for("Menu: Main Menu, item 0\n")) << log();
    ASSERT_TRUE(game_log.wait_for("HUD: \"End of demo\" shown\n")) << log();
    ASSERT_EQ(std::system((key + "Escape").c_str()), 0);
    ASSERT_TRUE(game_log.wait_for("Menu closed\n")) << log();
    ASSERT_EQ(std::system((key + "backslash").c_str()), 0);
    ASSERT_TRUE(game_log.wait_for("HUD: \"End of demo\" gone\n")) << log();
    ASSERT_TRUE(game_log.wait_for("HUD: \"End of demo\" shown\n")) << log();

    kill(game, SIGTERM);
    EXPECT_EQ(wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS), 0) << log();
    game = -1;
}

}  // namespace
