// A headless scene: the physics world, a ground and some bikes, stepped
// tick by tick with no window. Serves the physics tests, the benchmarks and
// the build tools; the race's own tick does the same steps with the rest of
// the race around them.
#pragma once

#include "bike/bike.h"

struct Terrain;

constexpr int BIKE_SCENE_MAX_BIKES = 40;

struct BikeScene {
    Terrain *terrain;  // owned, loaded without GL
    Bike *bikes[BIKE_SCENE_MAX_BIKES];
    int bike_count;
    int tick;
    int saved_gl_uploads;  // terrain_gl_uploads before the scene
};

// Finds the game data (RL_HOME or the program's folder) and builds the file
// index; 1 when it is there.
int bike_scene_find_data();

// A scene over the terrain of a track folder ("@rabbithill"); creates the
// physics world. NULL when the terrain cannot be loaded.
BikeScene *bike_scene_new(const char *track);
// Makes the ground a plane: height at the field's centre plus slope × (x −
// centre) (rising towards +x), every tile of one type.
void bike_scene_flatten(BikeScene *scene, float height, float slope, int tile_type);
// A bike of that model at (x, z) heading `heading` radians about the vertical
// (0 = facing −z), lifted until its wheels are free of the ground, with the
// controls a rider gives at rest (clutch engaged). NULL when full.
Bike *bike_scene_add(BikeScene *scene, const char *model, float x, float z, float heading);
// The collisions of one tick: every bike with the ground, then every pair
// of bikes, fastest first (a bike found non-finite is left out).
void bike_scene_collide(BikeScene *scene);
// Its two halves: every bike with the ground, the bikes in play listed in
// `list` and counted; then every pair of the list (which it sorts), fastest
// first.
int bike_scene_collide_ground(BikeScene *scene, Bike *list[BIKE_SCENE_MAX_BIKES]);
void bike_scene_collide_pairs(Bike **list, int count);
// The collisions and the world step together, each world of bikes on a
// worker thread (see bike_worlds_collide_step): the same motion as
// bike_scene_collide then the world step.
void bike_scene_collide_step(BikeScene *scene);
// Its parts: the bikes put in their worlds, those in play listed and
// counted; the list ordered fastest first, equal speeds in list order.
// (Each world's contacts search the ground for themselves, on the thread
// that makes them.)
int bike_scene_collide_begin(BikeScene *scene, Bike *list[BIKE_SCENE_MAX_BIKES]);
void bike_scene_sort_by_speed(Bike **list, int count);
// The rest of a tick after the collisions (and whatever contacts the
// caller adds): world step, contact group emptied, control steps.
void bike_scene_advance(BikeScene *scene);
// One tick: collisions and world step, control steps.
void bike_scene_step(BikeScene *scene);
void bike_scene_run(BikeScene *scene, int ticks);
// Frees the bikes, the terrain and the physics world.
void bike_scene_free(BikeScene *scene);
