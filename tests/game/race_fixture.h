// Test support: the game set up to start races in-process on the generated
// tracks, as the start-up leaves it (track list, track hooks, physics world).
#pragma once

#include <gtest/gtest.h>

#include "bike/bike.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/gl_window.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "terrain/terrain.h"

namespace testrace {

// The two generated tracks as the Track choice, the first selected; the
// track hooks installed and a physics world made (the caller destroys it).
inline void use_default_tracks()
{
    static const char *dirs[] = {"rabbithill", "practice"};
    game.track_dirs = dirs;
    game.track_count = 2;
    game.terrain = &terrain_storage;
    settings.track.index = 0;
    startup_install_track_hooks();
    physics_world_create();
    physics.terrain = game.terrain;
}

// Starts a race of `laps` laps on the selected track: a human on gate 0 and
// `robots` robots on the gates after it, the rest empty.
inline void start_human_and_robots(int robots, int laps)
{
    int slots[MAX_BIKES];
    for (int i = 0; i < MAX_BIKES; i++)
        slots[i] = i == 0 ? SLOT_HUMAN : i <= robots ? SLOT_ROBOT : SLOT_EMPTY;
    start_race(slots, 0, 0, 0, laps, 0);
}

// A drawing suite's window: the game data found, the settings reset,
// textures uploaded to GL or not, and a window of width x height opened,
// its first frame begun, as the game's window. Fatal failures as
// gl_window_open's.
inline void open_game_window(const char *title, int width, int height, bool gl_uploads, KovaWindow **window,
                             KovaSurface **surface)
{
    ASSERT_TRUE(bike_scene_find_data());
    settings_reset();
    terrain_gl_uploads = gl_uploads;
    bike_gl_uploads = gl_uploads;
    testsupport::gl_window_open(title, width, height, window, surface);
    if (testing::Test::HasFatalFailure())
        return;
    game.window = *window;
}

}  // namespace testrace
