// Test support: the game set up to start races in-process on the generated
// tracks, as the start-up leaves it (track list, track hooks, physics world).
#pragma once

#include <gtest/gtest.h>

#include <ode/ode.h>

#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/gl_window.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/sim_tick.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "resources/rmd160.h"
#include "terrain/terrain.h"
#include "track/track_objects.h"
#include "track/track_timing.h"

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

// The state of every body of every bike in slot order (position, rotation
// and both velocities), bit for bit.
inline std::vector<double> race_state()
{
    std::vector<double> state;
    for (const Bike *bike : race.bikes) {
        if (!bike)
            continue;
        for (dBodyID body : bike->bodies) {
            const dReal *p = dBodyGetPosition(body), *q = dBodyGetQuaternion(body);
            const dReal *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
            state.insert(state.end(), {p[0], p[1], p[2], q[0], q[1], q[2], q[3], v[0], v[1], v[2], w[0], w[1], w[2]});
        }
    }
    return state;
}

// The race's checksum now: the state of every bike and the tilt of every
// starting gate.
inline std::string race_checksum()
{
    const std::vector<double> bikes = race_state();
    Rmd160 digest;
    rmd160_init(&digest);
    rmd160_update(&digest, bikes.data(), bikes.size() * sizeof(double));
    rmd160_update(&digest, race.gate_tilt, sizeof race.gate_tilt);
    rmd160_final(&digest);
    return std::string(reinterpret_cast<const char *>(digest.digest), sizeof digest.digest);
}

// A race given up while its starting gate falls: a rider on gate 0 holds
// the throttle open from the start, so his front wheel leans on the gate,
// beside `robots` robots; started from `seed_tick` (the shuffle's seed and
// so the gate drop) and left `ticks_past_drop` ticks after the drop, his
// wheel still on the falling gate.
inline void ride_leaning_on_the_gate(int seed_tick, int robots, int ticks_past_drop)
{
    int slots[MAX_BIKES];
    for (int i = 0; i < MAX_BIKES; i++)
        slots[i] = i == 0 ? SLOT_HUMAN : i <= robots ? SLOT_ROBOT : SLOT_EMPTY;
    race.tick = seed_tick;
    start_race(slots, 0, 0, 0, 1, 0);
    ASSERT_TRUE(race.bikes[0]);
    while (race.tick < race.gate_drop_tick + ticks_past_drop) {
        bike_set_clutch(race.bikes[0], 1);
        bike_set_throttle(race.bikes[0], 1);
        sim_tick();
    }
    ASSERT_GE(start_gates.count, 1);
    ASSERT_GE(start_gates.statues[0], 0);
    ASSERT_GT(track_statue(start_gates.statues[0])->last_hit_tick, race.gate_drop_tick) << "the wheel on the gate";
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
