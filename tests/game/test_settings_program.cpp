// Settings files that ask for a window the display cannot give, met as the
// player meets them: the game program started on an Xvfb of the test's own
// with the file in a fresh home folder. Each run waits for the main menu to
// be drawn (the --debug log says so), then ends the game the orderly way and
// reads the settings it saved.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/program_wait.h"
#include "common/read_file.h"

namespace {

using testsupport::read_file;

// The display of every run: smaller than the 1280 x 1024 of the test
// session's own X server, so a window fitted to it shows by its size.
constexpr const char *SCREEN = "800x600x24";

class SettingsProgram : public testsupport::GameProgramTest {
protected:
    SettingsProgram() : GameProgramTest("rl_settings_program") {}

    void SetUp() override
    {
        GameProgramTest::SetUp();
        xvfb.stop();
        ASSERT_TRUE(xvfb.start(SCREEN)) << "Xvfb did not start";
    }
};

}  // namespace

TEST_F(SettingsProgram, WindowTheDisplayCannotGiveStillStartsTheGame)
{
    struct Case {
        const char *name;
        std::string config;
        std::vector<std::string> arguments;
        const char *logged;                // what the log says happened
        std::vector<const char *> saved;   // lines of the settings file saved at the end
    } cases[] = {
        {"far larger than the display", "video_mode=Windowed\nxres=40000\nyres=40000\n", {},
         "Window 40000x40000 does not fit the display 800x600: brought down to 800x600\n",
         {"xres=800\n", "yres=600\n", "video_mode=Windowed\n"}},
        {"largest size the window system takes", "video_mode=Windowed\nxres=16384\nyres=300\n", {},
         "Window 16384x300 does not fit the display 800x600: brought down to 800x300\n",
         {"xres=800\n", "yres=300\n"}},
        {"colour depth no visual has", "video_mode=Windowed\nxres=320\nyres=240\n", {"--depth", "200"},
         "Can't open the window asked for: trying the default window\n",
         {"xres=320\n", "yres=240\n", "video_mode=Windowed\n"}},
    };
    // One run; a case that fails ends here and the next one runs.
    auto run = [&](const Case &c) {
        if (game > 0) {  // left running by a case that failed
            kill(game, SIGKILL);
            waitpid(game, nullptr, 0);
            game = -1;
        }
        std::string config_path = home + "config";
        std::ofstream(config_path, std::ios::binary) << c.config;
        std::remove((home + "lastlog.txt").c_str());

        std::vector<std::string> command = {RL_GAME_EXE, "--debug", "--nosound"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        game = spawn_child(command, -1, -1);
        // The main menu drawn, or the game ended without it.
        int status = -1;
        const std::string menu = "Menu: Main Menu, item 0\n";
        testsupport::wait_until([&] {
            status = wait_exit(game, 0);
            return status >= 0 || log().find(menu) != std::string::npos;
        });
        if (status >= 0)
            game = -1;
        ASSERT_LT(status, 0) << "the game ended with status " << status << "\n" << log();
        ASSERT_NE(log().find(menu), std::string::npos) << log();
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        kill(game, SIGTERM);
        status = wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS, true);
        game = -1;
        EXPECT_EQ(status, 0) << log();

        std::string saved = read_file(config_path);
        for (const char *line : c.saved)
            EXPECT_NE(saved.find(line), std::string::npos) << line << " not in\n" << saved;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}
