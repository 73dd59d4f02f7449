// Times the roost: bikes launched at full throttle on flat dirt, each tick
// their wheels' particles thrown and every clod moved, with the emission
// and the clods' flight (landing and erosion included) timed apart from
// the physics around them.
//
//   bench_roost [bikes, default 40] [seconds, default 4] [erode 0..1, default 1]
//
// The game folder of the build is the data folder unless RL_HOME says else.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "bike/roost.h"
#include "resources/random.h"
#include "resources/shared_state.h"

#include "bench_clock.h"

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, BIKE_SCENE_MAX_BIKES) : BIKE_SCENE_MAX_BIKES;
    const double seconds = argc > 2 ? std::clamp(std::atof(argv[2]), 0.1, 600.0) : 4.0;
    options.erode = argc > 3 ? std::clamp(static_cast<float>(std::atof(argv[3])), 0.0f, 1.0f) : 1.0f;
    options.roost_frequency = 1000;
    setenv("RL_HOME", RL_GAME_DIR, 0);
    BikeScene *scene = bike_scene_new("@rabbithill");
    if (!scene) {
        std::fprintf(stderr, "bench_roost: no game data\n");
        return 1;
    }
    bike_scene_flatten(scene, 10, 0, 0);
    mt_seed(1);
    roost_clear();
    // Eight abreast, rows 40 ft apart, all riding towards -z.
    for (int i = 0; i < count; i++)
        bike_scene_add(scene, "crf250(2009)", 500 + (i % 8) * 30.0f, 1100 - (i / 8) * 40.0f, 0);
    bike_scene_run(scene, 128);
    for (int i = 0; i < scene->bike_count; i++)
        bike_set_throttle(scene->bikes[i], 1);

    const int ticks = static_cast<int>(seconds * TICK_RATE_PHYSICS + 0.5);
    double emit_time = 0, flight_time = 0;
    long long flying = 0;
    int fullest = 0;
    for (int t = 0; t < ticks; t++) {
        bike_scene_collide(scene);
        Clock::time_point start = Clock::now();
        for (int i = 0; i < scene->bike_count; i++)
            bike_emit_wheel_particles(scene->bikes[i], 1);
        emit_time += seconds_since(start);
        bike_scene_advance(scene);
        start = Clock::now();
        roost_update();
        flight_time += seconds_since(start);
        const int n = roost_active_count();
        flying += n;
        fullest = std::max(fullest, n);
    }

    std::printf("roost: %d bikes, %d ticks (%.2f s), erode %.2f\n", count, ticks, ticks / 128.0, options.erode);
    std::printf("  clods flying: %.0f a tick on average, %d at most (pool %d)\n",
                static_cast<double>(flying) / ticks, fullest, ROOST_BILLBOARD_COUNT);
    std::printf("  emission %.2f ms (%.2f us a tick)\n", emit_time * 1e3, emit_time * 1e6 / ticks);
    std::printf("  flight   %.2f ms (%.2f us a tick)\n", flight_time * 1e3, flight_time * 1e6 / ticks);
    std::printf("  both     %.3f%% of real time\n", (emit_time + flight_time) / (ticks / 128.0) * 100);

    roost_clear();
    bike_scene_free(scene);
    return 0;
}
