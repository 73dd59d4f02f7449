// The editor in the running game: started with --editor on the default
// track, Tab shows the editor's map, a Raise stroke dragged with the mouse
// lifts the ground under it, and 's' saves the raised track.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/read_file.h"
#include "resources/data_dir.h"
#include "terrain/terrain.h"

namespace {

bool log_has_within(const std::string &path, const std::string &text, double seconds)
{
    for (int i = 0; i < seconds * 20; i++) {
        if (testsupport::read_file(path).find(text) != std::string::npos)
            return true;
        usleep(50000);
    }
    return false;
}

bool exists_within(const std::string &path, double seconds)
{
    for (int i = 0; i < seconds * 20; i++) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0)
            return true;
        usleep(50000);
    }
    return false;
}

// The screen as 640 x 480 RGB bytes.
std::string grab_screen(const std::string &display, const std::string &path)
{
    std::system(("ffmpeg -v error -y -f x11grab -video_size 640x480 -i '" + display +
                 "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + path + "'")
                    .c_str());
    return testsupport::read_file(path);
}

// Pixels that differ between two screens right of the panel.
int map_changes(const std::string &a, const std::string &b)
{
    int changed = 0;
    if (a.size() != b.size() || a.size() < 640 * 480 * 3)
        return -1;
    for (int y = 0; y < 480; y++)
        for (int x = 200; x < 640; x++)
            for (int c = 0; c < 3; c++)
                if (a[(y * 640 + x) * 3 + c] != b[(y * 640 + x) * 3 + c]) {
                    changed++;
                    c = 3;
                }
    return changed;
}

int xdo(const std::string &arguments)
{
    return std::system(("xdotool " + arguments).c_str());
}

class EditorProgram : public testsupport::GameProgramTest {
protected:
    EditorProgram() : GameProgramTest("rl_editor") {}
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

    game = spawn_child({RL_GAME_EXE, "--editor", "--track", "rabbithill", "--width", "640", "--height", "480"}, -1, -1);
    std::string window = run_text("timeout 30 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
    ASSERT_FALSE(window.empty()) << log();
    window.erase(window.find_last_not_of("\n") + 1);
    // The race has started once the bikes' textures are counted.
    ASSERT_TRUE(log_has_within(home + "lastlog.txt", "texture memory used", 60)) << log();
    usleep(1000000);
    // Esc closes the main menu; Tab goes from the rider's view to the editor.
    ASSERT_EQ(xdo("windowfocus --sync " + window + " key Escape"), 0);
    usleep(500000);
    ASSERT_EQ(xdo("key --window " + window + " Tab"), 0);
    usleep(1000000);
    // The window centre shows the field's centre; hold Raise there for a
    // second (four applications, each of them 8 ft at the centre).
    ASSERT_EQ(xdo("mousemove --window " + window + " 324 240"), 0);
    usleep(500000);
    const std::string map_before = grab_screen(xvfb.display, root + "/before.rgb");
    ASSERT_EQ(xdo("mousemove --window " + window + " 320 240"), 0);
    usleep(200000);
    ASSERT_EQ(xdo("mousedown 1"), 0);
    usleep(300000);
    ASSERT_EQ(xdo("mousemove --window " + window + " 324 240"), 0);
    usleep(1200000);
    ASSERT_EQ(xdo("mouseup 1"), 0);
    usleep(2000000);
    // The map was drawn again with the raised ground (same cursor place).
    EXPECT_GT(map_changes(map_before, grab_screen(xvfb.display, root + "/after.rgb")), 100);
    ASSERT_EQ(xdo("key --window " + window + " s"), 0);
    ASSERT_TRUE(exists_within(home + "rabbithill/statues", 20)) << log();
    usleep(500000);
    EXPECT_EQ(kill(game, 0), 0) << "the game ended";
    kill(game, SIGTERM);
    EXPECT_EQ(wait_exit(game, 20), 0) << log();
    game = -1;

    // The saved track is higher at the centre by the brush's strength (the
    // stroke moved less than the full-effect radius), and unchanged far off.
    const float after = track_height(centre, centre, &extent);
    EXPECT_NEAR(after, before + 8, 0.05f) << log();
    EXPECT_NEAR(track_height(far, far, &extent), far_before, 0.05f);
    EXPECT_EQ(log().find("Can't open"), std::string::npos) << log();
}
