// The game program played from its menus, on an Xvfb of each test's own,
// with real key presses and mouse moves through xdotool: the main menu at
// start without a race, New Race and Start reaching a running race, Esc over
// the race, the quit screen ending the program with its settings saved, and
// the mouse focusing the button under it.
#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/read_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

class MenuProgram : public testsupport::GameProgramTest {
protected:
    MenuProgram() : GameProgramTest("rl_menu_program") {}
    std::string window;
    int width = 0, height = 0;

    // Starts the game without a track and waits for its window and the
    // first frames.
    void start()
    {
        game = spawn_child({RL_GAME_EXE}, -1, -1);
        ASSERT_GT(game, 0);
        window = run_text("timeout 30 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
        ASSERT_FALSE(window.empty()) << log();
        window.erase(window.find_last_not_of("\n") + 1);
        std::string geometry = run_text("xdotool getwindowgeometry --shell " + window);
        size_t w = geometry.find("WIDTH="), h = geometry.find("HEIGHT=");
        ASSERT_NE(w, std::string::npos);
        ASSERT_NE(h, std::string::npos);
        width = std::atoi(geometry.c_str() + w + 6);
        height = std::atoi(geometry.c_str() + h + 7);
        ASSERT_GT(width, 0);
        ASSERT_GT(height, 0);
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window).c_str()), 0);
        usleep(500000);
    }
    void key(const std::string &name)
    {
        ASSERT_EQ(std::system(("xdotool key --window " + window + " " + name).c_str()), 0);
        usleep(250000);  // a frame or more, so one press acts on one page
    }
    // From the main menu: down to Quit, Enter, and a key on the quit screen
    // (`check` runs while it waits); the game ends cleanly. Returns the
    // settings file it saved.
    std::string quit_from_main_menu(const std::function<void()> &check = nullptr)
    {
        for (int i = 0; i < 8; i++)
            key("Down");
        key("Return");
        if (check)
            check();
        key("a");
        int status = wait_exit(game, 20);
        EXPECT_EQ(status, 0) << log();
        if (status >= 0)
            game = -1;
        return testsupport::read_file(home + "config");
    }
    // The pointer onto a point of a page 32 lines tall over the window's 4:3
    // area, x lines from its left and y lines from its top.
    void point_at(double x, double y)
    {
        double scale, left = 0, top = 0;
        if (width * 3 > height * 4) {
            scale = height / 32.0;
            left = (width - height * 4.0 / 3.0) / 2;
        } else {
            scale = 0.75 * width / 32.0;
            top = (height - 0.75 * width) / 2;
        }
        int px = static_cast<int>(left + x * scale), py = static_cast<int>(top + y * scale);
        ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " " + std::to_string(px) + " " +
                               std::to_string(py))
                                  .c_str()),
                  0);
        usleep(250000);
    }
    // The middle of main menu button item, from the page layout: the first
    // button's row 4.5 lines from the top, rows 1.375 lines apart, 15 lines
    // wide.
    void point_at_main_button(int item) { point_at(7.5, 4.5 + 1.375 * item - 0.5); }
    void click()
    {
        ASSERT_EQ(std::system(("xdotool click --window " + window + " 1").c_str()), 0);
        usleep(250000);
    }
    int log_count(const std::string &text)
    {
        std::string all = log();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }
    bool log_has(const std::string &text, double seconds)
    {
        for (int i = 0; i < seconds * 20; i++) {
            if (log().find(text) != std::string::npos)
                return true;
            usleep(50000);
        }
        return false;
    }
};

}  // namespace

TEST_F(MenuProgram, NewRaceStartFromTheMainMenuThenEscAndQuitEndTheProgram)
{
    start();
    sleep(1);
    EXPECT_EQ(log().find("MB texture memory used"), std::string::npos) << "no race before the menu starts one";
    key("Return");  // New Race
    key("Down");
    key("Down");
    key("Down");
    key("Down");
    key("Down");
    key("Down");
    key("Right");  // Laps 5 -> 6
    key("Up");
    key("Up");
    key("Up");
    key("Up");
    key("Up");
    key("Return");  // Start
    ASSERT_TRUE(log_has("MB texture memory used", 60)) << log();
    std::string text = log();
    EXPECT_NE(text.find("Deallocating bikes"), std::string::npos);
    sleep(1);
    EXPECT_EQ(kill(game, 0), 0) << "the race runs";

    // Esc opens the main menu over the race; Quit, then any key.
    key("Escape");
    std::string config =
        quit_from_main_menu([&] { EXPECT_EQ(kill(game, 0), 0) << "the quit screen waits for a key"; });
    EXPECT_NE(config.find("laps=6.000000"), std::string::npos) << config;
}

TEST_F(MenuProgram, TheMouseFocusesTheButtonUnderItAndAClickOnTheQuitScreenEnds)
{
    start();
    // Hovering Quit and pressing enter opens the quit screen; without the
    // hover the focus would be on New Race.
    point_at_main_button(8);
    key("Return");
    // Esc on the quit screen keeps playing: the menu closes, the game runs.
    key("Escape");
    EXPECT_EQ(kill(game, 0), 0);
    key("Escape");  // the main menu again, focus on New Race
    point_at_main_button(3);
    point_at_main_button(8);
    key("Return");
    EXPECT_EQ(kill(game, 0), 0);
    ASSERT_EQ(std::system(("xdotool click --window " + window + " 1").c_str()), 0);
    int status = wait_exit(game, 20);
    EXPECT_EQ(status, 0) << log();
    if (status >= 0)
        game = -1;
    EXPECT_EQ(log().find("MB texture memory used"), std::string::npos) << "no page but the quit screen acted";
    EXPECT_NE(testsupport::read_file(home + "config").find("laps="), std::string::npos);
}

// Customize Controls: enter on Throttle, then a key press binds that key,
// and the settings file keeps it.
TEST_F(MenuProgram, AKeyPressedOnCustomizeControlsIsBoundAndSaved)
{
    start();
    for (int i = 0; i < 7; i++)
        key("Down");
    key("Return");  // Customize Controls
    key("Down");    // Throttle
    key("Return");  // capture
    key("q");
    key("Escape");  // the menu closes
    key("Escape");  // and opens again on the main menu
    std::string config = quit_from_main_menu();
    EXPECT_NE(config.find("throttle_key=(k)q\n"), std::string::npos) << config;
}

// A click acts on the item under the pointer even when the pointer came to
// rest there before the page opened, and a race recorded that way is in the
// Playback Race list at once.
TEST_F(MenuProgram, AClickStartsARecordedRaceThatPlaybackRaceThenLists)
{
    start();
    // "New Race" on the main menu lies where "Start" lies on the New Race
    // page: the click opens the page and the pointer stays over Start.
    point_at_main_button(0);
    click();
    key("Down");
    key("Down");
    key("Down");
    key("Right");  // Record Demo: Yes, the focus on it
    click();       // on Start, where the pointer rests
    ASSERT_TRUE(log_has("MB texture memory used", 60)) << "Start did not act on the click";
    sleep(1);
    EXPECT_TRUE(std::ifstream(home + "demos/default.rldemo").good()) << "the race records";

    // Over the race: Playback Race lists the recording as its first row.
    key("Escape");
    key("Down");
    key("Return");  // Playback Race
    key("Down");    // Playback Mode
    key("Down");    // Prev Page
    key("Down");    // the first demo; without one, Next Page
    key("Return");
    for (int i = 0; i < 200 && log_count("MB texture memory used") < 2; i++)
        usleep(100000);
    EXPECT_EQ(log_count("MB texture memory used"), 2) << "the recording did not play";
}
