// Robots racing on rabbithill with no window: simulated seconds per wall
// second on one core and the peak resident memory, then how the race went
// (laps completed, falls, the robots' lap times against the lines').
//
//   bench_robots [robots (40)] [race seconds (330)] [skill 0..2 (1)]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "robot/robot_lines.h"
#include "robot/robot_scene.h"
#include "robot/robot_follower.h"
#include "bike/bike_controls.h"
#include "bike/bike_control_step.h"
#include <cmath>

int main(int argc, char **argv)
{
    setenv("RL_HOME", RL_GAME_DIR, 0);
    // The shipped lines, not the ones a player's races taught the robots.
    setenv("XDG_DATA_HOME", RL_GAME_DIR "/no-home", 1);
    int robots = argc > 1 ? std::atoi(argv[1]) : 40;
    float seconds = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 330;
    int skill = argc > 3 ? std::atoi(argv[3]) : 1;
    RobotScene *race = robot_scene_new("rabbithill", skill);
    if (!race) {
        std::fprintf(stderr, "no game data or no rabbithill\n");
        return 1;
    }
    float lines_lap = robot_scene_lines_lap_seconds();
    static const char *const PERSONALITIES[] = {"pell", "kestra", "varo"};
    for (int i = 0; i < robots; i++)
        robot_scene_add(race, "crf250(2009)", PERSONALITIES[i % 3]);
    int ticks = static_cast<int>(seconds * TICK_RATE_PHYSICS);
    std::vector<int> falls(race->scene->bike_count), was_down(race->scene->bike_count);
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; t++) {
        robot_scene_step(race);
        for (int i = 0; i < race->scene->bike_count; i++) {
            int down = race->scene->bikes[i]->crash_timer > 0;
            falls[i] += down && !was_down[i];
            was_down[i] = down;
            if (getenv("RL_TRACE") && i == std::atoi(getenv("RL_TRACE")) && t % (getenv("RL_TRACE_EVERY") ? std::atoi(getenv("RL_TRACE_EVERY")) : 32) == 0) {
                Bike *b = race->scene->bikes[i];
                float p[3];
                bike_body_position(b->bodies[BIKE_BODY_FRAME], p);
                float pos = autopilot_path_position(b);
                float tgt = b->robot_path.count ? autopilot_path_point(b, (int)pos).speed : -99;
                float fw[3], rw[3];
                bike_body_position(b->bodies[BIKE_BODY_FRONT_WHEEL], fw);
                bike_body_position(b->bodies[BIKE_BODY_REAR_WHEEL], rw);
                const dReal *w = dBodyGetAngularVel(b->bodies[BIKE_BODY_FRAME]);
                dVector3 wl;
                dBodyVectorFromWorld(b->bodies[BIKE_BODY_FRAME], w[0], w[1], w[2], wl);
                std::printf("wx %.2f rt %.2f cl %.2f rb %.2f ", wl[0], b->robot_throttle, b->clutch, b->rear_brake);
                std::printf("dy %.2f fc %.2f rc %.2f ", fw[1] - rw[1], b->front_contact.depth, b->rear_contact.depth);
                std::printf("t %.2f p %.0f %.0f %.0f v %.1f tgt %.1f lean %.2f crash %d rec %d idx %d/%d sec %d gate %d thr %.2f br %.2f st %.2f gear %d\n",
                            t / 128.0, p[0], p[1], p[2], bike_speed(b), tgt, bike_lean_angle(b->bodies[BIKE_BODY_FRAME]),
                            b->crash_timer, b->recovery_count, b->path_index, b->robot_path.count, b->next_line_section,
                            b->gates_passed, b->throttle, b->front_brake, b->steer, b->gear);
            }
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int stuck = 0, laps = 0, fall_count = 0, laps_timed = 0;
    double lap_sum = 0, lap_worst = 0;
    for (int i = 0; i < race->scene->bike_count; i++) {
        const Bike *bike = race->scene->bikes[i];
        stuck += bike->recovery_count > 0;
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
    if (getenv("RL_TRACE_SECTIONS")) {
        Bike *b = race->scene->bikes[0];
        for (int sec = 1; sec < robot_lines_first_rows + 2 * robot_lines_lap_rows; sec++) {
            int a = bike_get_gate_time(b, timing_section_end(sec - 1)), c = bike_get_gate_time(b, timing_section_end(sec));
            int row = robot_lines_row(sec);
            std::printf("section %d row %d: %.1f s, line %.1f s\n", sec, row, (c - a) / 128.0,
                        robot_lines[row].lines[0].section_ticks / 128.0);
        }
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d robots, %.0f s of racing in %.2f s: %.1f x real time\n", robots, seconds, wall, seconds / wall);
    std::printf("peak resident memory %.1f MB\n", usage.ru_maxrss / 1024.0);
    std::printf("laps completed per robot %.2f; %d falls; %d recovering at the end\n",
                robots ? static_cast<double>(laps) / robots : 0.0, fall_count, stuck);
    if (laps_timed > 0)
        std::printf("laps after the first: mean %.1f s, slowest %.1f s; the lines' lap %.1f s\n",
                    lap_sum / laps_timed, lap_worst, lines_lap);
    robot_scene_free(race);
    return 0;
}
