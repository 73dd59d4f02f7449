// Test support for the track loader: a GL test with a home data folder of
// its own (where saves go and where a test's own tracks are written), the
// loader's hooks pointed at the test's state and counting the calls into the
// layers above, and small readers of the records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "resources/data_dir.h"
#include "resources/data_folder_fixture.h"
#include "resources/helpers.h"
#include "terrain/terrain.h"
#include "terrain/terrain_fixture.h"
#include "terrain/terrain_home_test.h"
#include "track/track.h"

namespace track_test {

// What the loader called through its hooks.
struct HookCalls {
    int loading_frames = 0;
    std::string loading_text;
    int editor_inits = 0;
    int editor_frees = 0;
    int lines_creates = 0;
    int lines_frees = 0;
    int first_lap_sections = -1;
    int lap_sections = -1;
    // The robot lines' own state as the hooks keep it: tables made and the
    // lines file loaded (the robot code sets it after a load).
    bool tables = false;
    int lines_file = -1;
};

inline HookCalls hook_calls;
inline const char *hook_track_name = nullptr;
inline int hook_editor_enabled = 0;

inline void install_hooks()
{
    hook_calls = HookCalls{};
    hook_track_name = nullptr;
    hook_editor_enabled = 0;
    track_hooks = TrackHooks{};
    track_hooks.track_name = &hook_track_name;
    track_hooks.editor_enabled = &hook_editor_enabled;
    track_hooks.loading_frame = [](const char *text) {
        hook_calls.loading_frames++;
        hook_calls.loading_text = text;
    };
    track_hooks.editor_init = [](Terrain *terrain) {
        EXPECT_EQ(terrain, &terrain_storage);
        EXPECT_NE(terrain->heights, nullptr) << "the editor gets a loaded terrain";
        hook_calls.editor_inits++;
    };
    track_hooks.editor_free = [] { hook_calls.editor_frees++; };
    track_hooks.robot_lines_create = [](int first, int lap) {
        hook_calls.lines_creates++;
        hook_calls.first_lap_sections = first;
        hook_calls.lap_sections = lap;
        hook_calls.tables = true;
    };
    track_hooks.robot_lines_free = [] {
        hook_calls.lines_frees++;
        hook_calls.tables = false;
        hook_calls.lines_file = -1;
    };
}

// Loads the track folder `name` through the hooks; the console lines in
// `console` when given.
inline int load(const char *name, std::vector<std::string> *console = nullptr)
{
    terrain_test::ConsoleCapture capture;
    hook_track_name = name;
    int result = load_track();
    if (console)
        *console = capture.lines();
    return result;
}

inline std::string game_file(const std::string &name)
{
    return std::string(RL_GAME_DIR) + "/" + name;
}

inline int count_lines(const std::string &text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// A GL test whose home data folder is a fresh temporary folder, with the
// hooks installed and no track loaded before or after.
class TrackTest : public TerrainHomeTest {
protected:
    TrackTest() : TerrainHomeTest("track") {}
    void SetUp() override
    {
        TerrainHomeTest::SetUp();
        install_hooks();
    }
    void TearDown() override
    {
        free_track();
        track_hooks = TrackHooks{};
        TerrainHomeTest::TearDown();
    }

    // The folder of track `name` in the home data folder.
    std::string home_track(const std::string &name) const { return root_ + "/xdg/Rutline/" + name; }

    // A copy of a track of the data set in the home data folder under a new
    // name.
    void copy_game_track(const std::string &from, const std::string &to) const
    {
        namespace fs = std::filesystem;
        fs::create_directories(home_track(to));
        for (const auto &entry : fs::directory_iterator(game_file(from)))
            fs::copy_file(entry.path(), home_track(to) + "/" + entry.path().filename().string());
    }

    // A small track of its own (the terrain fixture's field, 512 ft a side)
    // with the given object files; an empty text leaves a file out.
    void write_track(const std::string &name, const std::string &timing, const std::string &billboards = "",
                     const std::string &statues = "", const std::string &flaggers = "",
                     const std::string &lighting = "") const
    {
        terrain_test::TrackFiles::standard().write(home_track(name));
        auto optional = [&](const char *file, const std::string &text) {
            if (!text.empty())
                testdata::write_file(home_track(name) + "/" + file, text);
        };
        optional("timing_gates", timing);
        optional("billboards", billboards);
        optional("statues", statues);
        optional("flaggers", flaggers);
        optional("lighting", lighting);
    }
};

// Heights of the loaded terrain set to a plane h = a + bx * x + bz * z.
inline void make_plane(float a, float bx, float bz)
{
    Terrain *t = &terrain_storage;
    for (int z = 0; z < t->size; z++)
        for (int x = 0; x < t->size; x++)
            t->heights[x + z * t->size] = a + bx * x * t->spacing + bz * z * t->spacing;
}

}  // namespace track_test
