// How the brakes stop the bike: from 44 ft/s on flat dirt, coasting, the
// front brake alone, the rear alone, both, and the rear alone with a tap of
// the bars (full lock for 1/8 s, from 1/16 s into the skid), with
// the default bike and a new player's settings, Arcade Physics "No" and then
// "Yes" (the default). Prints the mean deceleration, the stopping time and
// distance, whether the bike stayed upright, and for each tyre its load and
// friction (from its contact joint's feedback) against the tile's friction
// coefficient: the mean ratio of friction to load, the greatest of any
// tick, and the greatest over any 1/8 s of the stop (friction impulse over
// mu times the load impulse). It times nothing.
//
//   bench_brakes [model (crf250(2009))]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "game/race.h"
#include "game/settings.h"
#include "terrain/terrain.h"

namespace {

constexpr double START_SPEED = 44;  // ft/s
constexpr int WINDOW = 16;          // ticks, 1/8 s

struct TyreTick {
    double load, friction, mu;
};

void print_tyre(const char *name, const std::vector<TyreTick> &ticks)
{
    if (ticks.empty())
        return;
    double load = 0, friction = 0, ratio = 0, worst = 0, worst_window = 0;
    for (const TyreTick &t : ticks) {
        load += t.load;
        friction += t.friction;
        ratio += t.friction / t.load;
        worst = std::max(worst, t.friction / (t.mu * t.load));
    }
    for (size_t i = 0; i + WINDOW <= ticks.size(); i++) {
        double f = 0, limit = 0;
        for (size_t j = i; j < i + WINDOW; j++) {
            f += ticks[j].friction;
            limit += ticks[j].mu * ticks[j].load;
        }
        worst_window = std::max(worst_window, f / limit);
    }
    double n = static_cast<double>(ticks.size());
    std::printf("  %s tyre: load %.0f lb, friction %.0f lb, friction/load %.2f; friction/(mu load): greatest tick "
                "%.2f, greatest 1/8 s %.2f\n",
                name, load / n, friction / n, ratio / n, worst, worst_window);
}

struct Stop {
    const char *name;
    int front, rear;
    int steer_from, steer_to;  // full lock over these ticks of the stop
};

const Stop STOPS[] = {
    {"front brake", 1, 0, 0, 0},
    {"rear brake", 0, 1, 0, 0},
    {"both brakes", 1, 1, 0, 0},
    {"rear brake, a tap of the bars", 0, 1, WINDOW / 2, WINDOW / 2 + WINDOW},
};

void ride(const char *model, int arcade, const Stop &stop)
{
    // The settings a new player starts with, as start-up makes them.
    settings_reset();
    apply_stability_preset(static_cast<int>(settings.stability.value));
    settings.arcade.index = arcade;
    BikeScene *scene = bike_scene_new("@rabbithill");
    if (!scene) {
        std::fprintf(stderr, "bench_brakes: cannot load @rabbithill\n");
        std::exit(1);
    }
    bike_scene_flatten(scene, 10, 0, 0);
    Bike *bike = bike_scene_add(scene, model, scene->terrain->extent / 2, scene->terrain->extent - 100, 0);
    apply_bike_setup(bike);
    bike_scene_run(scene, 128);
    bike_set_throttle(bike, 1);
    for (int t = 0; t < 20 * 128 && bike_speed(bike) < START_SPEED + 1; t++)
        bike_scene_step(scene);
    // Coasting, throttle shut and clutch out, down to the start speed.
    bike_set_throttle(bike, 0);
    bike_set_clutch(bike, 0);
    for (int t = 0; t < 128 && bike_speed(bike) > START_SPEED; t++)
        bike_scene_step(scene);
    bike_set_front_brake(bike, static_cast<float>(stop.front));
    bike_set_rear_brake(bike, static_cast<float>(stop.rear));
    double v0 = bike_speed(bike);
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    double start[2] = {p[0], p[2]};
    std::vector<TyreTick> tyres[2];
    int t = 0;
    bool upright = true;
    // Down to 5 ft/s: below it the bike rocks on its fork as it stops.
    for (; t < 20 * 128 && bike_speed(bike) > 5; t++) {
        bike_set_steer(bike, t >= stop.steer_from && t < stop.steer_to ? 1.0f : 0.0f);
        bike_scene_step(scene);
        upright = upright && dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5] > 0.95;
        const WheelContact *contacts[2] = {&bike->front_contact, &bike->rear_contact};
        for (int w = 0; w < 2; w++) {
            const WheelContact &c = *contacts[w];
            double load = wheel_last_load(&c);
            if (load < 5)
                continue;  // all but off the ground: a ratio of nothing
            int type = terrain_tile_type_at(scene->terrain, c.point[0], c.point[2]);
            double slip_sq = c.point_velocity[0] * c.point_velocity[0] + c.point_velocity[1] * c.point_velocity[1] +
                             c.point_velocity[2] * c.point_velocity[2];
            tyres[w].push_back({load, wheel_last_friction(&c),
                                tile_friction_at(scene->terrain, type, static_cast<float>(slip_sq))});
        }
    }
    double seconds = t / 128.0;
    p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    double distance = std::hypot(p[0] - start[0], p[2] - start[1]);
    std::printf("%s from %.1f to 5 ft/s: %.2f s, %.1f ft, mean deceleration %.1f ft/s^2%s\n", stop.name, v0,
                seconds, distance, (v0 - bike_speed(bike)) / seconds, upright ? "" : " (the bike went down)");
    print_tyre("front", tyres[0]);
    print_tyre("rear ", tyres[1]);
    bike_scene_free(scene);
}

}  // namespace

int main(int argc, char **argv)
{
    setenv("RL_HOME", RL_GAME_DIR, 0);
    const char *model = argc > 1 ? argv[1] : "crf250(2009)";
    for (int arcade = 0; arcade <= 1; arcade++) {
        std::printf("Arcade Physics \"%s\":\n", arcade ? "Yes" : "No");
        for (const Stop &stop : STOPS)
            ride(model, arcade, stop);
    }
    return 0;
}
