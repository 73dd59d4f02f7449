// The editor in the running game, on an Xvfb of each test's own with real
// input through xdotool: started with --editor on the default track, the
// game opens in the editor's map with no menu over it; a Raise stroke lifts the ground under it
// and 's' saves the raised track; a click on a panel entry acts where it is
// made, also when it comes with the pointer's move onto the entry. The
// program runs with --debug, which logs the panel's tool and status line as
// drawn, and every step waits for what the game has done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/program_wait.h"
#include "common/screen_grab.h"
#include "resources/data_dir.h"
#include "terrain/terrain.h"

namespace {

using testsupport::ProgramLog;

constexpr int WIDTH = 640, HEIGHT = 480;

// The log line of the panel showing the tool and the status.
std::string panel(const std::string &tool, const std::string &status)
{
    return "Editor: " + tool + " tool, status \"" + status + "\"\n";
}

// Pixels that differ between two screens right of the panel.
int map_changes(const std::string &a, const std::string &b)
{
    int changed = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 200; x < WIDTH; x++)
            for (int c = 0; c < 3; c++)
                if (a[(y * WIDTH + x) * 3 + c] != b[(y * WIDTH + x) * 3 + c]) {
                    changed++;
                    c = 3;
                }
    return changed;
}

// Whether the editor's map shows the brush circle (64 pixels) round the
// window point: white on the circle, each of its four extreme points within
// a pixel.
bool brush_circle_at(const std::string &screen, int cx, int cy)
{
    if (screen.empty())
        return false;
    auto white_near = [&](int x, int y) {
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                const unsigned char *p =
                    reinterpret_cast<const unsigned char *>(&screen[((y + dy) * WIDTH + x + dx) * 3]);
                if (p[0] > 230 && p[1] > 230 && p[2] > 230)
                    return true;
            }
        return false;
    };
    return white_near(cx - 64, cy) && white_near(cx + 64, cy) && white_near(cx, cy - 64) && white_near(cx, cy + 64);
}

class EditorProgram : public testsupport::GameProgramTest {
protected:
    EditorProgram() : GameProgramTest("rl_editor") {}
    std::string window;
    ProgramLog game_log;

    // Starts the game with --editor on the default track, which opens in
    // the editor.
    void open_editor()
    {
        game_log.path = home + "lastlog.txt";
        game = spawn_child({RL_GAME_EXE, "--debug", "--editor", "--track", "rabbithill", "--width",
                            std::to_string(WIDTH), "--height", std::to_string(HEIGHT)},
                           -1, -1);
        window = run_text("timeout 90 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
        ASSERT_FALSE(window.empty()) << log();
        window.erase(window.find_last_not_of("\n") + 1);
        ASSERT_TRUE(game_log.wait_for(panel("Raise", "OK"))) << log();
        ASSERT_EQ(xdo("windowfocus --sync " + window), 0);
    }
    int xdo(const std::string &arguments) { return std::system(("xdotool " + arguments).c_str()); }
    // The window point of the panel's row, three columns in.
    std::string panel_row(int row) const
    {
        return std::to_string(3 * HEIGHT / 32) + " " + std::to_string((2 * row + 1) * HEIGHT / 64);
    }
    // The pointer onto the panel's row and a click there, in one command.
    void click_row(int row, const std::string &line)
    {
        ASSERT_EQ(xdo("mousemove --window " + window + " " + panel_row(row) + " click 1"), 0);
        ASSERT_TRUE(game_log.wait_for(line)) << "row " << row << " did not show " << line << log();
    }
    // Ends the game the orderly way, as a desktop asks it to.
    void stop_game()
    {
        EXPECT_EQ(kill(game, 0), 0) << "the game ended";
        kill(game, SIGTERM);
        EXPECT_EQ(wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS), 0) << log();
        game = -1;
    }
};

// The height of the default track at a point, as the data folders give it.
float track_height(float x, float z, float *extent)
{
    static Terrain terrain;
    terrain_gl_uploads = 0;
    data_dir_reset();
    if (!terrain_load(&terrain, "@rabbithill"))
        return -1e30f;
    const float h = terrain_height_at(&terrain, x, z);
    *extent = terrain.extent;
    terrain_free(&terrain);
    return h;
}

}  // namespace

TEST_F(EditorProgram, ARaiseStrokeLiftsTheGroundUnderIt)
{
    float extent = 0;
    track_height(0, 0, &extent);
    ASSERT_GT(extent, 0);
    const float centre = extent / 2, far = extent / 8;
    const float before = track_height(centre, centre, &extent);
    const float far_before = track_height(far, far, &extent);
    ASSERT_GT(before, -1e29f);

    open_editor();
    // The window centre shows the field's centre; the map drawn there with
    // the brush on it, before the stroke.
    const int x = WIDTH / 2, y = HEIGHT / 2;
    const std::string point = std::to_string(x) + " " + std::to_string(y);
    ASSERT_EQ(xdo("mousemove --window " + window + " " + point), 0);
    std::string map_before;
    ASSERT_TRUE(testsupport::wait_until([&] {
        map_before = testsupport::grab_screen(xvfb.display, WIDTH, HEIGHT, root + "/before.rgb");
        return brush_circle_at(map_before, x, y);
    })) << "no brush drawn at the pointer";
    // Raise held there until it has written (each application is 8 ft at
    // the centre, however many there are), then let go: the stroke commits.
    ASSERT_EQ(xdo("mousedown 1"), 0);
    ASSERT_TRUE(game_log.wait_for(panel("Raise", "Update needed!"))) << log();
    ASSERT_EQ(xdo("mouseup 1"), 0);
    ASSERT_TRUE(game_log.wait_for(panel("Raise", "OK"))) << log();
    // The map is drawn again with the raised ground (same cursor place).
    EXPECT_TRUE(testsupport::wait_until([&] {
        const std::string map_after = testsupport::grab_screen(xvfb.display, WIDTH, HEIGHT, root + "/after.rgb");
        return brush_circle_at(map_after, x, y) && map_changes(map_before, map_after) > 100;
    })) << "the raised ground was not drawn";
    ASSERT_EQ(xdo("key --window " + window + " s"), 0);
    ASSERT_TRUE(game_log.wait_for(panel("Raise", "Saved!"))) << log();
    EXPECT_TRUE(testsupport::wait_for_file(home + "rabbithill/statues")) << log();
    stop_game();

    // The saved track is higher at the centre by the brush's strength, and
    // unchanged far off.
    const float after = track_height(centre, centre, &extent);
    EXPECT_NEAR(after, before + 8, 0.05f) << log();
    EXPECT_NEAR(track_height(far, far, &extent), far_before, 0.05f);
    EXPECT_EQ(log().find("Can't open '"), std::string::npos) << "a track file was not saved\n" << log();
}

// A click that comes with the pointer's move onto a panel entry acts on that
// entry, not on the place the pointer was when the frame read it: Smooth,
// then Lower become the tool, and Save writes the track's files into the
// home folder.
TEST_F(EditorProgram, APanelEntryActsOnTheClickThatBringsThePointerOntoIt)
{
    open_editor();
    click_row(2, panel("Smooth", "OK"));  // from the map
    click_row(1, panel("Lower", "OK"));   // from another entry
    click_row(17, panel("Lower", "Saved!"));
    for (const char *file : {"billboards", "timing_gates", "terrain.hf", "tilemap", "statues"})
        EXPECT_TRUE(testsupport::wait_for_file(home + "rabbithill/" + file)) << file;
    stop_game();
}

// --editor with a track named starts in the editor: the keys go to it (the
// panel shows the key's message) and no menu page was ever shown; Esc opens
// the main menu over it and closes it again.
TEST_F(EditorProgram, ATrackNamedForTheEditorOpensInItWithNoMenu)
{
    open_editor();
    ASSERT_EQ(xdo("key --window " + window + " x"), 0);
    ASSERT_TRUE(game_log.wait_for(panel("Raise", "Pressed 0x78 ('x')"))) << log();
    EXPECT_EQ(game_log.text().find("Menu: "), std::string::npos) << log();
    ASSERT_EQ(xdo("key --window " + window + " Escape"), 0);
    ASSERT_TRUE(game_log.wait_for("Menu: Main Menu, item 0\n")) << log();
    ASSERT_EQ(xdo("key --window " + window + " Escape"), 0);
    ASSERT_TRUE(game_log.wait_for("Menu closed\n")) << log();
    stop_game();
}
