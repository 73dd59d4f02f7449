// Where robots fall: a race of robots on rabbithill with no window, printing
// every fall (when, which robot, where, how fast, how near the next bike
// was) and every robot's lap times against the lines' lap. A tool for
// tuning the racing lines and the auto pilot; it times nothing.
//
//   bench_robot_falls [robots (10)] [laps (3)] [skill 0..2 (2)]
//
// With RL_FALL_TRACE set, each fall is followed by its robot's last second,
// a line every eighth of a second: speed, path speed, controls, lean, the
// wheels' depths and sliding speeds, and the nearest bike ahead. With
// RL_WATCH="x0 z0 x1 z1 t0 t1" every robot inside that rectangle of the
// field from t0 to t1 seconds is printed four times a second: its speed,
// controls, lean, recovery and crash state, gear, rear tyre slip and the
// nearest bike ahead (how a pile-up builds).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// One tick of a robot, for the trace before a fall.
struct TraceRow {
    float speed, path, throttle, front_brake, rear_brake, steer, lean, front_depth, front_slide, rear_depth,
        rear_slide, ahead;
};

// The horizontal distance to the nearest bike ahead within 30 degrees of
// the heading (1e9 when none).
float nearest_ahead(RobotScene *race, int i)
{
    const Bike *b = race->scene->bikes[i];
    float p[3], v[3];
    bike_body_position(b->bodies[BIKE_BODY_FRAME], p);
    bike_body_velocity(b->bodies[BIKE_BODY_FRAME], v);
    float speed = std::hypot(v[0], v[2]);
    float best = 1e9f;
    for (int j = 0; j < race->scene->bike_count; j++) {
        if (j == i || speed < 1)
            continue;
        float q[3];
        bike_body_position(race->scene->bikes[j]->bodies[BIKE_BODY_FRAME], q);
        float dx = q[0] - p[0], dz = q[2] - p[2], d = std::hypot(dx, dz);
        if ((dx * v[0] + dz * v[2]) / speed > 0.866f * d)
            best = std::min(best, d);
    }
    return best;
}

// The rectangle and the time span of RL_WATCH; empty when it is not set.
struct Watch {
    float x0 = 0, z0 = 0, x1 = -1, z1 = -1, t0 = 0, t1 = -1;
};

Watch watch_from_environment()
{
    Watch w;
    if (const char *text = std::getenv("RL_WATCH"))
        if (std::sscanf(text, "%f %f %f %f %f %f", &w.x0, &w.z0, &w.x1, &w.z1, &w.t0, &w.t1) != 6)
            w = Watch{};
    return w;
}

void print_watched(RobotScene *race, const Watch &w, int t)
{
    float seconds = t / static_cast<float>(TICK_RATE_PHYSICS);
    if (t % 32 != 0 || seconds < w.t0 || seconds > w.t1)
        return;
    for (int i = 0; i < race->scene->bike_count; i++) {
        const Bike *b = race->scene->bikes[i];
        float q[3];
        bike_body_position(b->bodies[BIKE_BODY_FRAME], q);
        if (q[0] < w.x0 || q[0] > w.x1 || q[2] < w.z0 || q[2] > w.z1)
            continue;
        float ahead = nearest_ahead(race, i);
        std::printf("  %.2f s robot %d at (%.0f, %.0f): %.1f ft/s (path %.1f) thr %.2f brk %.2f steer %+.2f "
                    "lean %+.2f dab %.1f recovery %d crash %d gear %d clutch %.2f rear slip %.1f ft/s ahead %.1f ft\n",
                    seconds, i, q[0], q[2], bike_speed(b), path_speed(b), b->throttle, b->front_brake, b->steer,
                    bike_lean_angle(b->bodies[BIKE_BODY_FRAME]), b->sit_dab, b->recovery_count, b->crash_timer,
                    b->gear, b->clutch, std::hypot(b->rear_contact.point_velocity[0], b->rear_contact.point_velocity[2]),
                    ahead > 1e8f ? -1.0f : ahead);
    }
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
    const bool tracing = std::getenv("RL_FALL_TRACE") != nullptr;
    std::vector<TraceRow> trace(tracing ? n * TICK_RATE_PHYSICS : 0);
    const Watch watch = watch_from_environment();
    for (int t = 0; t < ticks && finished < n; t++) {
        robot_scene_step(race);
        print_watched(race, watch, t);
        finished = 0;
        for (int i = 0; i < n; i++) {
            Bike *b = race->scene->bikes[i];
            float p[3];
            bike_body_position(b->bodies[BIKE_BODY_FRAME], p);
            float &ago = speed_ago[i * TICK_RATE_PHYSICS + t % TICK_RATE_PHYSICS];
            int down = b->crash_timer > 0;
            if (tracing) {
                trace[i * TICK_RATE_PHYSICS + t % TICK_RATE_PHYSICS] = {
                    bike_speed(b), path_speed(b), b->throttle, b->front_brake, b->rear_brake, b->steer,
                    bike_lean_angle(b->bodies[BIKE_BODY_FRAME]), b->front_contact.depth,
                    std::hypot(b->front_contact.point_velocity[0], b->front_contact.point_velocity[2]),
                    b->rear_contact.depth,
                    std::hypot(b->rear_contact.point_velocity[0], b->rear_contact.point_velocity[2]),
                    nearest_ahead(race, i)};
            }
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
                for (int back = TICK_RATE_PHYSICS - 1; tracing && back >= 0; back -= 16) {
                    const TraceRow &r = trace[i * TICK_RATE_PHYSICS + (t - back + TICK_RATE_PHYSICS) % TICK_RATE_PHYSICS];
                    std::printf("   -%.2f s: %5.1f ft/s (path %5.1f) thr %.2f brk %.2f/%.2f steer %+.2f lean %+.2f "
                                "front %.2f ft %4.1f ft/s rear %.2f ft %4.1f ft/s ahead %.1f ft\n",
                                back / static_cast<double>(TICK_RATE_PHYSICS), r.speed, r.path, r.throttle,
                                r.front_brake, r.rear_brake, r.steer, r.lean, r.front_depth, r.front_slide,
                                r.rear_depth, r.rear_slide, r.ahead > 1e8f ? -1.0f : r.ahead);
                }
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
