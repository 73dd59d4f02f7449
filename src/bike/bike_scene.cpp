/*
 * Keeps a small simulation running by driving the global physics state, a loaded terrain and an
 * array of bikes. bike_scene_new sets up the world that bike_scene_add fills, and bike_scene_free
 * takes both down. A tick is either bike_scene_step, or one of the separate collision passes
 * followed by bike_scene_advance. Since the world, the terrain pointer and the tick live in the
 * global physics, two scenes cannot be alive together.
 */
#include "bike/bike_scene.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "bike/bike_collide.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_worlds.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "resources/data_dir.h"
#include "terrain/terrain.h"

int bike_scene_find_data()
{
    static int found = -1;
    // Both outcomes are kept: a failed search stores 0, so later calls return 0 without looking
    // again.
    if (found < 0)
        found = find_game_data() && file_index_build() ? 1 : 0;
    return found;
}

BikeScene *bike_scene_new(const char *track)
{
    if (!bike_scene_find_data())
        return nullptr;
    BikeScene *scene = new BikeScene();
    scene->terrain = new Terrain();
    // No window: nothing the scene loads (terrain, statues of the track)
    // goes to GL while it lives.
    scene->saved_gl_uploads = terrain_gl_uploads;
    terrain_gl_uploads = 0;
    int loaded = terrain_load(scene->terrain, track);
    if (!loaded) {
        // No scene is returned on this path, so bike_scene_free will never put the flag back.
        terrain_gl_uploads = scene->saved_gl_uploads;
        delete scene->terrain;
        delete scene;
        return nullptr;
    }
    bike_gl_uploads = 0;
    physics_world_create();
    physics.terrain = scene->terrain;
    physics.timing_gate_count = 0;
    return scene;
}

void bike_scene_flatten(BikeScene *scene, float height, float slope, int tile_type)
{
    Terrain *t = scene->terrain;
    float centre = t->extent / 2;
    for (int z = 0; z < t->size; z++)
        for (int x = 0; x < t->size; x++)
            t->heights[x + z * t->size] = height + slope * (x * t->spacing - centre);
    // The tilemap is square with 2^levels tiles a side: 3 levels give 8 by 8, so 64 entries.
    int tiles = 1 << t->levels;
    for (int i = 0; i < tiles * tiles; i++)
        t->tilemap[i] = static_cast<unsigned char>(tile_type);
    // The absolute slope keeps the minimum below the maximum when the ground falls towards +x:
    // height 10, slope -0.1 and extent 200 give bounds 0 and 20.
    t->min_height = height - std::fabs(slope) * centre;
    t->max_height = height + std::fabs(slope) * centre;
}

Bike *bike_scene_add(BikeScene *scene, const char *model, float x, float z, float heading)
{
    if (scene->bike_count >= BIKE_SCENE_MAX_BIKES)
        return nullptr;
    // The slot equals the index in scene->bikes, so the array is already in the slot order that
    // bike_worlds_group works by.
    Bike *bike = bike_create(model, scene->bike_count, "1", nullptr, nullptr, nullptr, nullptr);
    bike_place_on_ground(bike, x, z, heading);
    bike_set_clutch(bike, 1);
    scene->bikes[scene->bike_count++] = bike;
    return bike;
}

void bike_scene_collide(BikeScene *scene)
{
    // Collisions: each bike with the ground, then every pair of bikes,
    // fastest first, as the race's own tick does.
    Bike *list[BIKE_SCENE_MAX_BIKES];
    int count = bike_scene_collide_ground(scene, list);
    bike_scene_collide_pairs(list, count);
}

int bike_scene_collide_begin(BikeScene *scene, Bike *list[BIKE_SCENE_MAX_BIKES])
{
    // The world step does not set physics.tick, so it must be brought up to date here, before any
    // contact is made.
    physics.tick = scene->tick;
    bike_worlds_group(scene->bikes, scene->bike_count);
    int count = 0;
    for (int i = 0; i < scene->bike_count; i++)
        if (bike_guard_finite(scene->bikes[i]))
            list[count++] = scene->bikes[i];
    return count;
}

void bike_scene_sort_by_speed(Bike **list, int count)
{
    // Fastest first, equal speeds in list order: an insertion sort, which
    // needs no buffer (the library's stable sort takes one every tick).
    float speeds[BIKE_SCENE_MAX_BIKES];
    count = std::min(count, BIKE_SCENE_MAX_BIKES);
    for (int i = 0; i < count; i++) {
        Bike *bike = list[i];
        const float speed = bike_speed(bike);
        int j = i;
        // The strict comparison keeps ties in order: speeds 10, 30, 30, 20 become 30, 30, 20, 10
        // with the first 30 still ahead.
        for (; j > 0 && speed > speeds[j - 1]; j--) {
            list[j] = list[j - 1];
            speeds[j] = speeds[j - 1];
        }
        list[j] = bike;
        speeds[j] = speed;
    }
}

int bike_scene_collide_ground(BikeScene *scene, Bike *list[BIKE_SCENE_MAX_BIKES])
{
    int count = bike_scene_collide_begin(scene, list);
    bike_ground_searches_begin(list, count);
    for (int i = 0; i < count; i++)
        bike_collide_terrain(list[i]);
    bike_ground_searches_end();
    return count;
}

void bike_scene_collide_pairs(Bike **list, int count)
{
    bike_scene_sort_by_speed(list, count);
    bike_collide_bikes(list, std::min(count, BIKE_SCENE_MAX_BIKES));
}

void bike_scene_collide_step(BikeScene *scene)
{
    Bike *list[BIKE_SCENE_MAX_BIKES], *by_speed[BIKE_SCENE_MAX_BIKES];
    int count = bike_scene_collide_begin(scene, list);
    // The ground pass needs slot order and the pair pass speed order, so a copy is sorted.
    std::copy(list, list + count, by_speed);
    bike_scene_sort_by_speed(by_speed, count);
    // The full bike array goes along too, so the world of a bike left out of the list is still
    // stepped.
    bike_worlds_collide_step(scene->bikes, scene->bike_count, list, by_speed, count);
}

void bike_scene_step(BikeScene *scene)
{
    bike_scene_collide_step(scene);
    for (int i = 0; i < scene->bike_count; i++)
        bike_control_step(scene->bikes[i], 1);
    scene->tick++;
}

void bike_scene_advance(BikeScene *scene)
{
    // Makes no contacts and does no grouping; both must come from a collision pass earlier in the
    // same tick.
    bike_worlds_step(scene->bikes, scene->bike_count);
    for (int i = 0; i < scene->bike_count; i++)
        bike_control_step(scene->bikes[i], 1);
    scene->tick++;
}

void bike_scene_run(BikeScene *scene, int ticks)
{
    for (int i = 0; i < ticks; i++)
        bike_scene_step(scene);
}

void bike_scene_free(BikeScene *scene)
{
    if (!scene)
        return;
    // Bikes go first, while the world holding their bodies still exists.
    for (int i = 0; i < scene->bike_count; i++)
        bike_free(scene->bikes[i]);
    physics_world_destroy();
    physics.terrain = nullptr;
    terrain_free(scene->terrain);
    delete scene->terrain;
    terrain_gl_uploads = scene->saved_gl_uploads;
    delete scene;
}
