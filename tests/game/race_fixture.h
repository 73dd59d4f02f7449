// Test support: the game set up to start races in-process on the generated
// tracks, as the start-up leaves it (track list, track hooks, physics world).
#pragma once

#include "bike/physics_world.h"
#include "game/game_state.h"
#include "game/settings.h"
#include "game/startup.h"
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

}  // namespace testrace
