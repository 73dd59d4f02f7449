#include "bike/bike_scene.h"

#include <cmath>
#include <initializer_list>

#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "resources/data_dir.h"
#include "terrain/terrain.h"

namespace {

constexpr float PI = 3.14159265358979323846f;

bool wheels_touch(const Terrain *terrain, Bike *bike)
{
    for (WheelContact *contact : {&bike->front_contact, &bike->rear_contact}) {
        float point[3], normal[3], depth;
        if (collide_torus_terrain(terrain, contact, point, normal, &depth))
            return true;
    }
    return false;
}

}  // namespace

int bike_scene_find_data()
{
    static int found = -1;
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
    int uploads = terrain_gl_uploads;
    terrain_gl_uploads = 0;
    int loaded = terrain_load(scene->terrain, track);
    terrain_gl_uploads = uploads;
    if (!loaded) {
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
    int tiles = 1 << t->levels;
    for (int i = 0; i < tiles * tiles; i++)
        t->tilemap[i] = static_cast<unsigned char>(tile_type);
    t->min_height = height - std::fabs(slope) * centre;
    t->max_height = height + std::fabs(slope) * centre;
}

Bike *bike_scene_add(BikeScene *scene, const char *model, float x, float z, float heading)
{
    if (scene->bike_count >= BIKE_SCENE_MAX_BIKES)
        return nullptr;
    Bike *bike = bike_create(model, scene->bike_count, "1", nullptr, nullptr, nullptr, nullptr);
    bike_orient(bike, 0, 1, 0, heading);
    // The table puts the bike's wheels on the ground near y = 0, centred
    // about the frame; move the frame's ground point over (x, z).
    const float *fp = bike->info.frame_pos;
    float c = std::cos(heading), s = std::sin(heading);
    float ox = c * fp[0] + s * fp[2], oz = -s * fp[0] + c * fp[2];
    bike_translate(bike, x - ox, terrain_height_at(scene->terrain, x, z), z - oz);
    for (int i = 0; i < 400 && wheels_touch(scene->terrain, bike); i++)
        bike_translate(bike, 0, 1.0f / 16, 0);
    bike_set_clutch(bike, 1);
    scene->bikes[scene->bike_count++] = bike;
    return bike;
}

void bike_scene_wheel_contacts(const Terrain *terrain, Bike *bike)
{
    float grip = 1;
    if (bike->flags & BIKE_FLAG_ARCADE)
        grip = 1 - 0.375f * std::fmin(1.0f, 4 * std::fabs(bike_lean_angle(bike->bodies[BIKE_BODY_FRAME])) / PI);
    wheel_ground_contact(terrain, &bike->front_contact, grip);
    wheel_ground_contact(terrain, &bike->rear_contact, grip);
}

void bike_scene_step(BikeScene *scene)
{
    physics.tick = scene->tick;
    for (int i = 0; i < scene->bike_count; i++)
        if (bike_guard_finite(scene->bikes[i]))
            bike_scene_wheel_contacts(scene->terrain, scene->bikes[i]);
    dWorldStep(physics.world, PHYSICS_DT);
    dJointGroupEmpty(physics.contact_group);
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
    for (int i = 0; i < scene->bike_count; i++)
        bike_free(scene->bikes[i]);
    physics_world_destroy();
    physics.terrain = nullptr;
    terrain_free(scene->terrain);
    delete scene->terrain;
    delete scene;
}
