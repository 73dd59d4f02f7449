/*
 * Checks the start-up steps that turn display modes, settings and the data folder into menu
 * choices, and the shutdown after a start that ended early. The folder tests write small files
 * into a temporary game folder, get its listing from data_file_list and pass that to the functions
 * that find tracks and demos. Results land in the globals settings, game and menu, where the tests
 * read them, so the files have to be written before the listing is taken. Settings are reset for
 * each folder test because the globals outlast it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bike/physics_world.h"
#include "common/temp_home.h"
#include "game/game_state.h"
#include "game/settings.h"
#include "game/start_options.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "platform/kova_window.h"
#include "resources/data_dir.h"

namespace {

// A data folder of the test's own, set as the game folder.
class StartupFolder : public ::testing::Test {
protected:
    testsupport::TempHome temp_home;
    std::string root;
    void SetUp() override
    {
        ASSERT_TRUE(temp_home.make("rl_startup", "/home", false));
        root = temp_home.root();
        ASSERT_FALSE(temp_home.use_game_folder("").empty());
        settings_reset();
    }
    void TearDown() override { temp_home.remove(); }
    // Writes one file under the data folder, with the folders leading to it. The text goes out in
    // binary and at its full length, so a carriage return or a NUL inside it reaches the disk as
    // given.
    void file(const std::string &name, const std::string &text)
    {
        std::string path = root + "/" + name;
        // An ofstream makes no folders: for "demos/sub/deep.race.rldemo" this creates demos and
        // demos/sub first.
        std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
        std::ofstream(path, std::ios::binary) << text;
    }
};

}  // namespace

TEST(Startup, VideoModeChoiceKeepsTheFirstModesDepth)
{
    // The row of zeros ends the list. The first mode has depth 32, so 800x600 at 16 is left out,
    // and two fixed choices plus three sizes make the count of 5.
    const KovaDisplayMode modes[] = {{1280, 1024, 32}, {640, 480, 32}, {800, 600, 16}, {1024, 768, 32}, {0, 0, 0}};
    startup_build_video_modes(modes);
    const char *expected[] = {"Default Fullscreen", "Windowed", "1280x1024", "640x480", "1024x768"};
    ASSERT_EQ(settings.video_mode.count, 5);
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(settings.video_mode.options[i], expected[i]);
    // Rows of mode_sizes go with the choices by index; the two fixed choices name no size and have
    // 0 there.
    EXPECT_EQ(game.mode_sizes[0][0], 0);
    EXPECT_EQ(game.mode_sizes[1][1], 0);
    EXPECT_EQ(game.mode_sizes[4][0], 1024);
    EXPECT_EQ(game.mode_sizes[4][1], 768);
}

TEST(Startup, NamesCompareWithoutCaseAndPrefixFirst)
{
    EXPECT_LT(startup_compare_names("alp", "Alpha"), 0);
    EXPECT_LT(startup_compare_names("Alpha", "beta"), 0);
    EXPECT_EQ(startup_compare_names("ABC", "abc"), 0);
    EXPECT_GT(startup_compare_names("b", "A"), 0);
}

TEST(Startup, DetailOptionsFollowTheSettings)
{
    // The expected scales fit the cube of 2 - detail / 50: detail 10 gives 1.8 cubed, 5.832. The
    // bias is 50 up to detail 10, 25 at 20 and 0 from 30 on.
    struct Case {
        double model_detail;
        float lod_scale, lod_bias;
    } cases[] = {{0, 8, 50}, {50, 1, 0}, {100, 0, 0}, {10, 5.832f, 50}, {20, 4.096f, 25}, {30, 2.744f, 0}};
    for (const Case &c : cases) {
        settings_reset();
        settings.model_detail.value = c.model_detail;
        startup_derive_detail_options();
        EXPECT_NEAR(options.lod_scale, c.lod_scale, 1e-4) << c.model_detail;
        EXPECT_NEAR(options.lod_bias, c.lod_bias, 1e-4) << c.model_detail;
    }
    settings_reset();
    // Texture detail counts the other way from the skip it leads to: 7 gives a skip of 3, and 12
    // gives 0, not a negative number. The ground texture size is set by the index of a choice, and
    // index 5 stands for 1024.
    settings.ground_detail.value = 25;
    settings.ground_texture_detail.value = 12;
    settings.model_texture_detail.value = 7;
    settings.ground_texture_dim.index = 5;
    settings.roost_density.value = 330;
    startup_derive_detail_options();
    EXPECT_FLOAT_EQ(options.ground_detail, 0.005f);
    EXPECT_EQ(options.ground_texture_skip, 0);
    EXPECT_EQ(options.texture_skip, 3);
    EXPECT_EQ(options.ground_texture_size, 1024);
    EXPECT_EQ(options.roost_frequency, 330);
}

TEST_F(StartupFolder, TracksSortByDisplayNameAndDemosByFile)
{
    file("beta/terrain.hf", "x");
    // The display name ends at the first line end or NUL byte, so this folder shows as "beta" and
    // the one below as "alp".
    file("beta/desc", "beta\r\nmore");
    file("one/terrain.hf", "x");
    file("one/desc", "Alpha");
    file("two/terrain.hf.gz", "x");
    file("two/desc", std::string("alp\0ignored", 11));
    // Without a desc file the folder's own name is shown.
    file("nodesc/terrain.hf", "x");
    // Each terrain file counts by itself, so this folder is listed twice; with one entry for each
    // of the other four that makes 6.
    file("both/terrain.hf", "x");
    file("both/terrain.hf.gz", "x");
    file("both/desc", "Zed");
    file("notatrack/terrain.hfx", "x");
    file("demos/first.rldemo", "d");
    // A demo's name is its file name without folders and without the last .rldemo, which leaves an
    // empty name here and "deep.race" for the next file.
    file("demos/.rldemo", "d");
    file("demos/sub/deep.race.rldemo", "d");
    file("elsewhere/x.rldemo", "d");

    const char *const *files = data_file_list();
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(startup_find_tracks(files), 6);
    // Both arrays are in list order and must agree index by index, since a track is shown by its
    // name but loaded by its folder.
    const char *names[] = {"alp", "Alpha", "beta", "nodesc", "Zed", "Zed"};
    const char *dirs[] = {"two", "one", "beta", "nodesc", "both", "both"};
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(settings.track.options[i], names[i]) << i;
        EXPECT_STREQ(game.track_dirs[i], dirs[i]) << i;
    }

    startup_find_demos(files);
    ASSERT_EQ(menu.demo_count, 3);
    EXPECT_STREQ(menu.demo_paths[0], "demos/.rldemo");
    EXPECT_STREQ(menu.demo_names[0], "");
    EXPECT_STREQ(menu.demo_names[1], "first");
    EXPECT_STREQ(menu.demo_names[2], "deep.race");
    EXPECT_STREQ(menu.demo_buttons[2].label, "deep.race");
    // The button after the last demo has a null label, which ends the row of buttons.
    EXPECT_EQ(menu.demo_buttons[3].label, nullptr);

    // Tracks are selected by folder.
    EXPECT_EQ(startup_select_track("one"), 1);
    EXPECT_EQ(settings.track.index, 1);
    EXPECT_EQ(startup_select_track("missing"), 0);
    // A folder that is not found leaves the earlier choice standing.
    EXPECT_EQ(settings.track.index, 1);
}

TEST_F(StartupFolder, TracksOfTheSameNameAreToldApartByFolder)
{
    file("first/terrain.hf", "x");
    file("first/desc", "Same Name");
    file("second/terrain.hf", "x");
    file("second/desc", "Same Name");
    ASSERT_EQ(startup_find_tracks(data_file_list()), 2);
    // Equal names leave the order of the two open, so the folder is read back through the chosen
    // index instead of expecting a fixed one.
    for (const char *folder : {"second", "first"}) {
        ASSERT_EQ(startup_select_track(folder), 1);
        EXPECT_STREQ(game.track_dirs[settings.track.index], folder);
    }
}

TEST_F(StartupFolder, ShutdownAfterAnEarlyEndTouchesOnlyWhatExists)
{
    // Nothing was opened or created: no window, no world, no axes, no audio.
    Startup start{};
    command_line_defaults(&start.line);
    shutdown_run(&start);
    EXPECT_EQ(physics.world, nullptr);
    EXPECT_EQ(game.window, nullptr);
    // The settings are still written.
    std::ifstream config(root + "/home/Rutline/config");
    EXPECT_TRUE(config.good());
}

// A race recorded after start-up is a loose file in the home folder that the
// file index never saw: the refreshed list has it among the others, in file
// order, and a second refresh lists nothing twice.
TEST_F(StartupFolder, RefreshedDemosTakeInThoseRecordedSinceStartUp)
{
    file("demos/alpha.rldemo", "x");
    file("demos/gamma.rldemo", "x");
    startup_find_demos(data_file_list());
    ASSERT_EQ(menu.demo_count, 2);

    // The subfolder names are appended directly, so this relies on the path ending with a slash.
    const char *home = data_dir(0);
    ASSERT_NE(home, nullptr);
    std::filesystem::create_directories(std::string(home) + "demos/sub");
    std::ofstream(std::string(home) + "demos/beta.rldemo") << "x";
    std::ofstream(std::string(home) + "demos/sub/delta.rldemo") << "x";
    // Lies in the demos folder but lacks the ending, so it must not raise the count of 4.
    std::ofstream(std::string(home) + "demos/notes.txt") << "x";
    for (int round = 0; round < 2; round++) {
        startup_refresh_demos();
        const char *paths[] = {"demos/alpha.rldemo", "demos/beta.rldemo", "demos/gamma.rldemo",
                               "demos/sub/delta.rldemo"};
        const char *names[] = {"alpha", "beta", "gamma", "delta"};
        ASSERT_EQ(menu.demo_count, 4);
        for (int i = 0; i < 4; i++) {
            EXPECT_STREQ(menu.demo_paths[i], paths[i]);
            EXPECT_STREQ(menu.demo_names[i], names[i]);
            EXPECT_STREQ(menu.demo_buttons[i].label, names[i]);
        }
        EXPECT_EQ(menu.demo_buttons[4].label, nullptr);
        EXPECT_EQ(menu.demo_page, 0);
    }
}
