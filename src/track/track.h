// Loading and freeing a track folder: the terrain, the timing and starting
// gates, the flaggers, the billboards and statues, the lighting with sky,
// fog and lens flares, the track map, the statue grid and the track digest
// that multiplayer compares with the server's.
#pragma once

#include <cstdint>

#include "track/track_flaggers.h"
#include "track/track_lighting.h"
#include "track/track_objects.h"
#include "track/track_timing.h"

struct Terrain;

// What the track loader needs from the layers above it, filled in by the
// game at start-up (the track sits below the game, the robots and the editor
// and includes none of them). A NULL entry skips its step: without
// track_name nothing loads; without terrain the loader uses terrain_storage.
struct TrackHooks {
    // The folder of the track to load and save (game.track_name); the loader
    // sets it to NULL when the terrain cannot be loaded.
    const char **track_name;
    Terrain **terrain;           // the record to load into (game.terrain)
    const int *editor_enabled;   // game.editor_enabled
    // One loading frame with the text ("Loading track...").
    void (*loading_frame)(const char *text);
    // Hands the new terrain to the editor; editor_free releases its buffers.
    void (*editor_init)(Terrain *terrain);
    void (*editor_free)();
    // Makes the robot line tables, every slot empty, for the timed sections
    // of the first lap and of each further lap, in place of any made before.
    void (*robot_lines_create)(int first_lap_sections, int lap_sections);
    // Frees the robot line tables and forgets which lines file was loaded,
    // so that nothing is saved for a track that is gone.
    void (*robot_lines_free)();
};

extern TrackHooks track_hooks;

// GL id of the track's map.png, 0 when it has none.
extern unsigned map_texture;
// RIPEMD-160 of terrain.hf, terrain.png, texturelist, tilemap, tileinfo,
// timing_gates, statues and the statue shape files, in that order.
extern uint8_t track_digest[20];

// Loads the track named by the track_name hook. 0 only when the terrain
// cannot be loaded (the name is then cleared and nothing of the track is
// left but empty arrays); every other file is optional. A track still
// loaded is freed first.
int load_track();

// Releases everything load_track built. Safe to call again, and after a
// failed load: it frees nothing twice and calls editor_free only after an
// editor_init. Textures and models stay with their caches.
void free_track();

// The track raced when the command line names none (and the race
// server's when it is given none).
constexpr const char *DEFAULT_TRACK = "rabbithill";

// The digest of the track in the folder (track_digest once it is loaded),
// worked out from its files alone, so that the race server needs no loaded
// track: the same files, and the statue shape files that the starting gates
// and the statues file name.
void track_digest_of(const char *folder, uint8_t digest[20]);

struct Rmd160;
// Feeds the folder's statue shape files into the digest, each name once, in
// statue order (the starting gates' shape first, when it has starting
// gates); a name that the loader would not open adds nothing.
void hash_statue_shapes(Rmd160 *digest, const char *folder);
