// Where robots fall: a race of robots on rabbithill with no window, printing
// every fall (when, which robot, where, how fast, how near the next bike
// was) and every robot's lap times against the lines' lap. A tool for
// tuning the racing lines and the auto pilot; it times nothing.
//
//   bench_robot_falls [robots (10)] [laps (3)] [skill 0..2 (2)]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "bench_race.h"

namespace {

// The recorded speed of the path point the robot heads for (0 without one).
float path_speed(const Bike *b)
{
    if (b->path_index < 0 || b->path_index >= b->robot_path.count)
        return 0;
    return static_cast<const RobotLinePoint *>(dynarray_at(&b->robot_path, b->path_index))->speed;
}

}  // namespace

int main(int argc, char **argv)
{
    BenchRace bench = bench_race_start(argc, argv, 10, 3, 2);
    RobotScene *race = bench.race;
    if (!race)
        return 1;
    float lines_lap = bench.lines_lap;
    int ticks = bench.ticks;
    int n = race->scene->bike_count;
    std::vector<int> was_down(n), down_since(n);
    std::vector<float> speed_ago(n * TICK_RATE_PHYSICS);  // a second of speeds per robot
    int finished = 0, falls = 0;
    for (int t = 0; t < ticks && finished < n; t++) {
        robot_scene_step(race);
        finished = 0;
        for (int i = 0; i < n; i++) {
            Bike *b = race->scene->bikes[i];
            float p[3];
            bike_body_position(b->bodies[BIKE_BODY_FRAME], p);
            float &ago = speed_ago[i * TICK_RATE_PHYSICS + t % TICK_RATE_PHYSICS];
            int down = b->crash_timer > 0;
            if (down && !was_down[i]) {
                float nearest = 1e9f;
                for (int j = 0; j < n; j++) {
                    float q[3];
                    bike_body_position(race->scene->bikes[j]->bodies[BIKE_BODY_FRAME], q);
                    if (j != i)
                        nearest = std::min(nearest, std::hypot(q[0] - p[0], q[2] - p[2]));
                }
                // The last touch of another bike, and how the rider was
                // turned when he went: the throw by a bike, by the ground
                // (upside down) or by his own jolt.
                const int since_hit = b->last_bike_hit_tick >= 0 ? race->scene->tick - b->last_bike_hit_tick : -1;
                float rider_up = static_cast<float>(dBodyGetRotation(b->bodies[BIKE_BODY_RIDER])[5]);
                std::printf("fall at %.1f s: robot %d on lap %d at (%.0f, %.0f, %.0f), %.1f ft/s (%.1f a second before), "
                            "the nearest bike %.1f ft away, last touched a bike %.2f s before, rider's up %.2f%s; "
                            "path speed %.1f ft/s, line %d\n",
                            t / static_cast<double>(TICK_RATE_PHYSICS), i, bike_get_laps_completed(b) + 1, p[0], p[1],
                            p[2], bike_speed(b), ago, nearest,
                            since_hit < 0 ? -1.0 : since_hit / static_cast<double>(TICK_RATE_PHYSICS), rider_up,
                            b->recovery_count > 0 ? ", recovering" : "", path_speed(b),
                            b->followed_lines[(b->next_line_section + 3) % 4]);
                down_since[i] = t;
                falls++;
            }
            if (!down && was_down[i])
                std::printf("  robot %d up again after %.1f s\n", i,
                            (t - down_since[i]) / static_cast<double>(TICK_RATE_PHYSICS));
            was_down[i] = down;
            ago = bike_speed(b);
            finished += b->finished != 0;
        }
    }
    for (int i = 0; i < n; i++) {
        const Bike *b = race->scene->bikes[i];
        std::printf("robot %d laps:", i);
        for (int lap = 1; lap <= bike_get_laps_completed(b); lap++)
            std::printf(" %.1f", bike_get_lap_time(b, lap));
        std::printf("\n");
    }
    std::printf("%d falls; %d of %d finished; the lines' lap %.1f s\n", falls, finished, n, lines_lap);
    robot_scene_free(race);
    return 0;
}
