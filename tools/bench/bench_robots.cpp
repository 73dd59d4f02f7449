// Robots racing on rabbithill with no window: simulated seconds per wall
// second on one core and the peak resident memory.
//
//   bench_robots [robots (40)] [race seconds (330)] [skill 0..2 (1)]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "robot/robot_scene.h"

int main(int argc, char **argv)
{
    setenv("RL_HOME", RL_GAME_DIR, 0);
    int robots = argc > 1 ? std::atoi(argv[1]) : 40;
    float seconds = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 330;
    int skill = argc > 3 ? std::atoi(argv[3]) : 1;
    RobotScene *race = robot_scene_new("rabbithill", skill);
    if (!race) {
        std::fprintf(stderr, "no game data or no rabbithill\n");
        return 1;
    }
    static const char *const PERSONALITIES[] = {"pell", "kestra", "varo"};
    for (int i = 0; i < robots; i++)
        robot_scene_add(race, "crf250(2009)", PERSONALITIES[i % 3]);
    int ticks = static_cast<int>(seconds * TICK_RATE_PHYSICS);
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; t++)
        robot_scene_step(race);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int crashed = 0, sections = 0, stuck = 0;
    for (int i = 0; i < race->scene->bike_count; i++) {
        const Bike *bike = race->scene->bikes[i];
        crashed += bike->crash_timer > 0;
        sections += bike->next_line_section;
        stuck += bike->recovery_count > 0;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d robots, %.0f s of racing in %.2f s: %.1f x real time\n", robots, seconds, wall, seconds / wall);
    std::printf("peak resident memory %.1f MB\n", usage.ru_maxrss / 1024.0);
    std::printf("line sections picked per robot %.1f; %d thrown, %d recovering at the end\n",
                robots ? static_cast<double>(sections) / robots : 0.0, crashed, stuck);
    robot_scene_free(race);
    return 0;
}
