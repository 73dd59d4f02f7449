// Robots racing on rabbithill with no window: simulated seconds per wall
// second on one core and the peak resident memory, then how the race went
// (laps completed, falls, robots still recovering at the end, the robots'
// lap times against the lines').
//
// The race runs until every robot has finished its laps, or for half as
// long again as the lines' pace would take (and a lap more).
//
//   bench_robots [robots (40)] [laps (3)] [skill 0..2 (1)]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "bench_race.h"

int main(int argc, char **argv)
{
    BenchRace bench = bench_race_start(argc, argv, 40, 3, 1);
    RobotScene *race = bench.race;
    if (!race)
        return 1;
    float lines_lap = bench.lines_lap;
    int ticks = bench.ticks;
    std::vector<int> falls(race->scene->bike_count), was_down(race->scene->bike_count);
    auto start = std::chrono::steady_clock::now();
    int t = 0, finished = 0;
    for (; t < ticks && finished < race->scene->bike_count; t++) {
        robot_scene_step(race);
        finished = 0;
        for (int i = 0; i < race->scene->bike_count; i++) {
            int down = race->scene->bikes[i]->crash_timer > 0;
            falls[i] += down && !was_down[i];
            was_down[i] = down;
            finished += race->scene->bikes[i]->finished != 0;
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double seconds = t / static_cast<double>(TICK_RATE_PHYSICS);
    int stuck = 0, parked_count = 0, laps = 0, fall_count = 0, laps_timed = 0;
    double lap_sum = 0, lap_worst = 0;
    for (int i = 0; i < race->scene->bike_count; i++) {
        const Bike *bike = race->scene->bikes[i];
        // A robot that finished and rode out its path stands after the
        // line, with the recovery it may have entered as it stopped; it is
        // not one still trying to get back to the race.
        bool parked = bike->finished && bike->robot_path.count == 0;
        stuck += bike->recovery_count > 0 && !parked;
        parked_count += parked;
        int done = bike_get_laps_completed(bike);
        laps += done;
        fall_count += falls[i];
        for (int lap = 2; lap <= done; lap++) {
            double t = bike_get_lap_time(bike, lap);
            lap_sum += t;
            lap_worst = std::max(lap_worst, t);
            laps_timed++;
        }
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    int robots = race->scene->bike_count;
    std::printf("%d robots, %d laps: %.0f s of racing in %.2f s: %.1f x real time\n", robots, race->final_lap, seconds, wall,
                seconds / wall);
    std::printf("peak resident memory %.1f MB\n", usage.ru_maxrss / 1024.0);
    std::printf("%d of %d finished; laps completed per robot %.2f; %d falls; %d recovering at the end (%d finished "
                "and parked after the line)\n",
                finished, race->scene->bike_count, robots ? static_cast<double>(laps) / robots : 0.0, fall_count, stuck,
                parked_count);
    if (laps_timed > 0)
        std::printf("laps after the first: mean %.1f s, slowest %.1f s; the lines' lap %.1f s\n",
                    lap_sum / laps_timed, lap_worst, lines_lap);
    robot_scene_free(race);
    return 0;
}
