// Times the bikes' physics: 40 bikes riding on the default track without a
// window, with the world step and the control steps timed apart.
//
//   bench_bikes [bikes, default 40] [seconds simulated, default 20]
//
// The game folder of the build is the data folder unless RL_HOME says else.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/bike_worlds.h"
#include "bike/physics_world.h"
#include "terrain/terrain.h"

#include "bench_clock.h"

int main(int argc, char **argv)
{
    int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, BIKE_SCENE_MAX_BIKES) : 40;
    double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 20.0;
    setenv("RL_HOME", RL_GAME_DIR, 0);
    BikeScene *scene = bike_scene_new("@rabbithill");
    if (!scene) {
        std::fprintf(stderr, "bench_bikes: cannot load @rabbithill\n");
        return 1;
    }
    // Rows of eight across the middle of the field, riding up and down it.
    float centre = scene->terrain->extent / 2;
    for (int i = 0; i < count; i++) {
        Bike *bike = bike_scene_add(scene, bike_info_table[i % BIKE_INFO_COUNT]->name, centre - 70 + (i % 8) * 20.0f,
                                    centre - 40 + (i / 8) * 20.0f, (i & 1) ? 0.0f : 3.14159f);
        bike_set_arcade_physics(bike, 1);
        bike_set_auto_shift(bike, 1);
    }
    int ticks = static_cast<int>(seconds * 128);
    double contact_time = 0, world_time = 0, control_time = 0;
    Clock::time_point all = Clock::now();
    for (int t = 0; t < ticks; t++) {
        for (int i = 0; i < scene->bike_count; i++) {
            Bike *bike = scene->bikes[i];
            bike_set_throttle(bike, 0.6f);
            bike_set_steer(bike, 0.5f * std::sin(t * 0.01f + i));
        }
        Clock::time_point start = Clock::now();
        bike_scene_collide(scene);
        contact_time += seconds_since(start);
        start = Clock::now();
        bike_worlds_step(scene->bikes, scene->bike_count);
        world_time += seconds_since(start);
        start = Clock::now();
        for (int i = 0; i < scene->bike_count; i++)
            bike_control_step(scene->bikes[i], 1);
        control_time += seconds_since(start);
        scene->tick++;
    }
    double total = seconds_since(all);
    int broken = 0;
    for (int i = 0; i < scene->bike_count; i++)
        broken += scene->bikes[i]->broken;
    std::printf("bench_bikes: %d bikes, %d ticks on @rabbithill\n", count, ticks);
    std::printf("  collisions      %8.1f us per tick\n", contact_time / ticks * 1e6);
    std::printf("  world step      %8.1f us per tick\n", world_time / ticks * 1e6);
    std::printf("  control steps   %8.1f us per tick\n", control_time / ticks * 1e6);
    std::printf("  whole tick      %8.1f us per tick (%.1f x real time)\n", total / ticks * 1e6,
                seconds / total);
    std::printf("  bikes stopped by a fault: %d\n", broken);
    bike_scene_free(scene);
    return 0;
}
