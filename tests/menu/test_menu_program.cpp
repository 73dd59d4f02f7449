// The game program played from its menus, on an Xvfb of each test's own,
// with real key presses and mouse moves through xdotool: the main menu at
// start without a race, New Race and Start reaching a running race, Esc over
// the race, the quit screen ending the program with its settings saved, and
// the mouse focusing the button under it. The program runs with --debug,
// which logs each page and focused item as it is drawn, and every step waits
// for that line, so a key never lands on a page that is not shown yet.
#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/program_wait.h"
#include "common/read_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using testsupport::ProgramLog;

// The log line of a page drawn with the given item focused.
std::string shown(const std::string &page, int item)
{
    return "Menu: " + page + ", item " + std::to_string(item) + "\n";
}

class MenuProgram : public testsupport::GameProgramTest {
protected:
    MenuProgram() : GameProgramTest("rl_menu_program") {}
    std::string window;
    int width = 0, height = 0;
    ProgramLog game_log;

    // Starts the game without a track and waits for its window and the
    // main menu drawn in it.
    void start()
    {
        game_log.path = home + "lastlog.txt";
        game = spawn_child({RL_GAME_EXE, "--debug"}, -1, -1);
        ASSERT_GT(game, 0);
        window = run_text("timeout 90 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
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
        ASSERT_TRUE(game_log.wait_for(shown("Main Menu", 0))) << log();
    }
    // Presses a key; with a line, waits for the game to draw it. A key that
    // draws nothing new is followed by one that does: the events keep their
    // order and one page takes both.
    void key(const std::string &name, const std::string &line = "")
    {
        ASSERT_EQ(std::system(("xdotool key --window " + window + " " + name).c_str()), 0);
        if (!line.empty()) {
            ASSERT_TRUE(game_log.wait_for(line)) << name << " did not show " << line << log();
        }
    }
    // From the main menu with New Race focused: down to Quit, Enter, and a
    // key on the quit screen (`check` runs while it waits); the game ends
    // cleanly. Returns the settings file it saved.
    std::string quit_from_main_menu(const std::function<void()> &check = nullptr)
    {
        for (int i = 1; i <= 8; i++)
            key("Down", shown("Main Menu", i));
        key("Return", shown("Quit", 0));
        if (check)
            check();
        key("a");
        int status = wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS);
        EXPECT_EQ(status, 0) << log();
        if (status >= 0)
            game = -1;
        return testsupport::read_file(home + "config");
    }
    // The window position of a point of a page 32 lines tall over the
    // window's 4:3 area, x lines from its left and y lines from its top.
    std::string page_point(double x, double y) const
    {
        double scale, left = 0, top = 0;
        if (width * 3 > height * 4) {
            scale = height / 32.0;
            left = (width - height * 4.0 / 3.0) / 2;
        } else {
            scale = 0.75 * width / 32.0;
            top = (height - 0.75 * width) / 2;
        }
        return std::to_string(static_cast<int>(left + x * scale)) + " " +
               std::to_string(static_cast<int>(top + y * scale));
    }
    // The middle of main menu button item, from the page layout: the first
    // button's row 4.5 lines from the top, rows 1.375 lines apart, 15 lines
    // wide.
    std::string main_button(int item) const { return page_point(7.5, 4.5 + 1.375 * item - 0.5); }
    // Runs xdotool on the window (a move, a click, or both in one command);
    // with a line, waits for the game to draw it.
    void mouse(const std::string &actions, const std::string &line = "")
    {
        ASSERT_EQ(std::system(("xdotool " + actions).c_str()), 0);
        if (!line.empty()) {
            ASSERT_TRUE(game_log.wait_for(line)) << actions << " did not show " << line << log();
        }
    }
    std::string move_to(const std::string &point) const { return "mousemove --window " + window + " " + point; }
    std::string click() const { return " click --window " + window + " 1"; }
};

}  // namespace

TEST_F(MenuProgram, NewRaceStartFromTheMainMenuThenEscAndQuitEndTheProgram)
{
    start();
    EXPECT_EQ(log().find("MB texture memory used"), std::string::npos) << "no race before the menu starts one";
    key("Return", shown("New Race", 0));
    for (int i = 1; i <= 6; i++)
        key("Down", shown("New Race", i));
    key("Right");  // Laps 5 -> 6
    for (int i = 5; i >= 1; i--)
        key("Up", shown("New Race", i));
    key("Return", "MB texture memory used");  // Start
    ASSERT_TRUE(game_log.wait_for("Menu closed")) << log();
    EXPECT_NE(log().find("Deallocating bikes"), std::string::npos);
    EXPECT_EQ(kill(game, 0), 0) << "the race runs";

    // Esc opens the main menu over the race; Quit, then any key.
    key("Escape", shown("Main Menu", 0));
    std::string config =
        quit_from_main_menu([&] { EXPECT_EQ(kill(game, 0), 0) << "the quit screen waits for a key"; });
    EXPECT_NE(config.find("laps=6.000000"), std::string::npos) << config;
}

TEST_F(MenuProgram, TheMouseFocusesTheButtonUnderItAndAClickOnTheQuitScreenEnds)
{
    start();
    // Hovering Quit and pressing enter opens the quit screen; without the
    // hover the focus would be on New Race.
    mouse(move_to(main_button(8)), shown("Main Menu", 8));
    key("Return", shown("Quit", 0));
    // Esc on the quit screen keeps playing: the menu closes, the game runs.
    key("Escape", "Menu closed");
    EXPECT_EQ(kill(game, 0), 0);
    key("Escape", shown("Main Menu", 0));  // the main menu again, focus on New Race
    mouse(move_to(main_button(3)), shown("Main Menu", 3));
    mouse(move_to(main_button(8)), shown("Main Menu", 8));
    key("Return", shown("Quit", 0));
    EXPECT_EQ(kill(game, 0), 0);
    mouse(click());
    int status = wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS);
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
    for (int i = 1; i <= 7; i++)
        key("Down", shown("Main Menu", i));
    key("Return", shown("Customize Controls", 0));
    key("Down", shown("Customize Controls", 1));  // Throttle
    key("Return");                                 // capture
    key("q");
    key("Escape", "Menu closed");
    key("Escape", shown("Main Menu", 0));
    std::string config = quit_from_main_menu();
    EXPECT_NE(config.find("throttle_key=(k)q\n"), std::string::npos) << config;
}

// A click acts on the item under the pointer even when the pointer came to
// rest there before the page opened, and a race recorded that way is in the
// Playback Race list at once.
TEST_F(MenuProgram, AClickStartsARecordedRaceThatPlaybackRaceThenLists)
{
    start();
    // The pointer is seen on the page first (a hover moves the focus), so
    // the click below cannot come before the game takes pointer input.
    mouse(move_to(main_button(1)), shown("Main Menu", 1));
    // "New Race" on the main menu lies where "Start" lies on the New Race
    // page: the click opens the page and the pointer stays over Start. The
    // move and the click come as one, as a quick hand makes them.
    mouse(move_to(main_button(0)) + click(), shown("New Race", 0));
    for (int i = 1; i <= 3; i++)
        key("Down", shown("New Race", i));
    key("Right");  // Record Demo: Yes, the focus on it
    mouse(click(), "MB texture memory used");  // on Start, where the pointer rests
    ASSERT_TRUE(game_log.wait_for("Menu closed")) << log();
    EXPECT_TRUE(testsupport::wait_for_file(home + "demos/default.rldemo")) << "the race records";

    // Over the race: Playback Race lists the recording as its first row.
    key("Escape", shown("Main Menu", 0));
    key("Down", shown("Main Menu", 1));
    key("Return", shown("Playback Race", 0));
    key("Down", shown("Playback Race", 1));  // Playback Mode
    key("Down", shown("Playback Race", 2));  // Prev Page
    key("Down", shown("Playback Race", 3));  // the first demo; without one, Next Page
    key("Return", "MB texture memory used");  // the recording plays
}
