// Robots racing on rabbithill with no window: simulated seconds per wall
// second, the CPU time per robot, the peak resident memory and where a
// tick's time goes (grouping, speed order, the worlds' job of contacts,
// world steps, auto pilots and control steps, the riders left to the
// tick's own thread, progress); the worlds' job by the bikes of its largest
// world and by the part of the race (how long until the last world had
// stepped against the longest world's step: where one large world holds
// the others up); the hand-offs to the workers per tick; the allocations
// in the ticks, those in which bikes were made again in another world
// apart; then how the race went (laps completed, falls, robots still
// recovering at the end, the robots' lap times against the lines').
//
// The race runs until every robot has finished its laps, or for half as
// long again as the lines' pace would take (and a lap more), or for the
// simulated seconds given.
//
//   bench_robots [robots (40)] [laps (3)] [skill 0..2 (1)] [threads] [seconds]
//
// threads defaults to the game's own choice: the cores less one, at most 8.
//
// Each run is a process of its own: first on one core (the first this
// program may run on), then, when threads is above 0, with that many worker
// threads besides the main one on every core it may use (give it those with
// taskset). A checksum of every body of every bike after every tick shows
// that both runs rode the same race, bit for bit.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/bike_worlds.h"
#include "bike/physics_world.h"
#include "resources/task_pool.h"
#include "robot/robot_riders.h"
#include "bench_clock.h"
#include "bench_race.h"

// A counting allocator: every malloc, calloc and realloc of the program and
// of the libraries it uses (ODE's too) passes through here, so the bench can
// count those made inside the ticks. Left out under the sanitizers, which
// bring their own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
#define RL_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace {

std::atomic<int> counting_allocations{0};
std::atomic<long> allocations{0};

}  // namespace

#ifdef RL_BENCH_COUNTS_ALLOCATIONS
namespace {

void note_allocation()
{
    if (counting_allocations.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void *malloc(size_t size)
{
    note_allocation();
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    note_allocation();
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, size_t size)
{
    note_allocation();
    return __libc_realloc(block, size);
}
#endif

namespace {

// Mixes every body's position, orientation and velocities into the sum.
uint64_t mix_race_state(uint64_t sum, const BikeScene *scene)
{
    for (int i = 0; i < scene->bike_count; i++)
        for (dBodyID body : scene->bikes[i]->bodies) {
            const dReal *parts[4] = {dBodyGetPosition(body), dBodyGetQuaternion(body), dBodyGetLinearVel(body),
                                     dBodyGetAngularVel(body)};
            const int sizes[4] = {3, 4, 3, 3};
            for (int p = 0; p < 4; p++)
                for (int k = 0; k < sizes[p]; k++) {
                    uint64_t bits;
                    std::memcpy(&bits, &parts[p][k], sizeof bits);
                    sum = (sum ^ bits) * 0x100000001b3ull;
                    sum ^= sum >> 29;
                }
        }
    return sum;
}

// The worlds' job of the ticks, summed over groups of ticks (the last row:
// every tick).
struct WorldsFigures {
    static constexpr int ROWS_MAX = 6;
    const char *const *names;
    int rows;  // the groups, then every tick
    int ticks[ROWS_MAX] = {};
    double stepped[ROWS_MAX] = {}, longest[ROWS_MAX] = {}, steps[ROWS_MAX] = {};
    double rides[ROWS_MAX] = {}, worlds[ROWS_MAX] = {};

    void add(const BikeWorldsFigures &f, int row)
    {
        for (int k : {row, rows - 1}) {
            ticks[k]++;
            stepped[k] += f.stepped_seconds;
            longest[k] += f.longest_step_seconds;
            steps[k] += f.step_seconds;
            rides[k] += f.ride_seconds;
            worlds[k] += f.worlds;
        }
    }
    void print(const char *by, int threads) const
    {
        std::printf("  the worlds' job per tick, by %s (ms): the last world stepped after / the longest world's "
                    "contacts and step / all worlds' steps (a share of %d threads) / all riders' work; worlds\n",
                    by, threads + 1);
        for (int k = rows - 1; k >= 0; k--) {
            if (ticks[k] == 0)
                continue;
            const double n = ticks[k];
            std::printf("    %-22s %5.1f %% of ticks: %.3f / %.3f (%.0f %%) / %.3f (%.3f) / %.3f; %.1f\n", names[k],
                        100 * n / ticks[rows - 1], 1000 * stepped[k] / n, 1000 * longest[k] / n,
                        stepped[k] > 0 ? 100 * longest[k] / stepped[k] : 0.0, 1000 * steps[k] / n,
                        1000 * steps[k] / n / (threads + 1), 1000 * rides[k] / n, worlds[k] / n);
        }
    }
};

const char *const BY_SIZE[] = {"1 bike", "2 bikes", "3-4 bikes", "5+ bikes", "every tick"};
const char *const BY_PART[] = {"at the gate", "first 20 s after drop", "racing", "after the first finish",
                               "every tick"};

int size_row(int bikes)
{
    return bikes <= 1 ? 0 : bikes == 2 ? 1 : bikes <= 4 ? 2 : 3;
}

// One race with `threads` workers (0: the tick on the main thread only);
// prints its figures and returns the race's checksum.
uint64_t run_race(int argc, char **argv, int threads, double seconds_limit)
{
    physics_set_workers(threads);
    BenchRace bench = bench_race_start(argc, argv, 40, 3, 1);
    RobotScene *race = bench.race;
    if (!race)
        std::exit(1);
    int ticks = bench.ticks;
    if (seconds_limit > 0)
        ticks = std::min(ticks, static_cast<int>(seconds_limit * TICK_RATE_PHYSICS));
    BikeScene *scene = race->scene;
    std::vector<int> falls(scene->bike_count), was_down(scene->bike_count);
    int falls_after_finish = 0;  // robots that finished, slowing down past the line among those stopped there
    race->timed = 1;
    uint64_t checksum = 0xcbf29ce484222325ull;
    double wall = 0, cpu_start = process_cpu_seconds();
    int t = 0, finished = 0, allocating_ticks = 0;
    // What each tick allocated, that of the ticks in which no bike moved
    // apart: the second half of the ticks ridden is known only at the end.
    std::vector<long> made_in(static_cast<size_t>(ticks)), still_made_in(static_cast<size_t>(ticks));
    // Ticks in which some bike was made again in another world, the bikes
    // moved and what those ticks allocated; what the other ticks allocated.
    int moving_ticks = 0, moves = 0;
    long moving_allocations = 0, still_allocations = 0;
    long left_to_tick_thread = 0;
    WorldsFigures by_size{BY_SIZE, 5}, by_part{BY_PART, 5};
    bool any_finished = false;
    bike_worlds_timed = true;
    const long jobs_before = task_pool_jobs(physics.workers);
    for (; t < ticks && finished < scene->bike_count; t++) {
        const long before = allocations.load();
        const int moves_before = physics.world_moves;
        auto start = std::chrono::steady_clock::now();
        counting_allocations.store(1);
        robot_scene_step(race);
        counting_allocations.store(0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long made = allocations.load() - before;
        const int moved = physics.world_moves - moves_before;
        moving_ticks += moved > 0;
        moves += moved;
        (moved > 0 ? moving_allocations : still_allocations) += made;
        made_in[static_cast<size_t>(t)] = made;
        if (moved == 0)
            still_made_in[static_cast<size_t>(t)] = made;
        left_to_tick_thread += robot_riders_on_tick_thread;
        by_size.add(bike_worlds_figures, size_row(bike_worlds_figures.largest_bikes));
        const int after_drop = scene->tick - race->gate_drop_tick;
        by_part.add(bike_worlds_figures, any_finished ? 3 : after_drop < 0 ? 0 : after_drop < 20 * TICK_RATE_PHYSICS ? 1 : 2);
        allocating_ticks += made > 0;
        checksum = mix_race_state(checksum, scene);
        finished = 0;
        for (int i = 0; i < scene->bike_count; i++) {
            int down = scene->bikes[i]->crash_timer > 0;
            falls[i] += down && !was_down[i];
            falls_after_finish += down && !was_down[i] && scene->bikes[i]->finished;
            was_down[i] = down;
            finished += scene->bikes[i]->finished != 0;
        }
        any_finished = finished > 0;
    }
    const long jobs = task_pool_jobs(physics.workers) - jobs_before;
    bike_worlds_timed = false;
    double cpu = process_cpu_seconds() - cpu_start;
    double seconds = t / static_cast<double>(TICK_RATE_PHYSICS);
    int stuck = 0, parked_count = 0, laps = 0, fall_count = 0, laps_timed = 0;
    double lap_sum = 0, lap_worst = 0;
    for (int i = 0; i < scene->bike_count; i++) {
        const Bike *bike = scene->bikes[i];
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
            double lap_time = bike_get_lap_time(bike, lap);
            lap_sum += lap_time;
            lap_worst = std::max(lap_worst, lap_time);
            laps_timed++;
        }
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    int robots = scene->bike_count;
    if (threads > 0)
        std::printf("with %d worker threads:\n", threads);
    else
        std::printf("on one core:\n");
    std::printf("  %d robots, %d laps: %.0f s of racing in %.2f s: %.1f x real time\n", robots, race->final_lap,
                seconds, wall, seconds / wall);
    std::printf("  CPU %.2f ms per robot per simulated second; peak resident memory %.1f MB\n",
                robots ? 1000 * cpu / seconds / robots : 0.0, usage.ru_maxrss / 1024.0);
    static const char *const STAGES[ROBOT_STAGE_COUNT] = {"grouping", "speed order", "worlds job",
                                                          "riders on the tick thread", "progress"};
    std::printf("  a tick %.3f ms:", t ? 1000 * wall / t : 0.0);
    for (int s = 0; s < ROBOT_STAGE_COUNT; s++)
        std::printf("%s %s %.3f (%.0f %%)", s ? "," : "", STAGES[s], t ? 1000 * race->stage_seconds[s] / t : 0.0,
                    wall > 0 ? 100 * race->stage_seconds[s] / wall : 0.0);
    std::printf("\n");
    by_size.print("the bikes of its largest world", threads);
    by_part.print("the part of the race", threads);
    std::printf("  hand-offs to the workers per tick %.2f; robots left to the tick's thread per tick %.2f\n",
                t ? static_cast<double>(jobs) / t : 0.0, t ? static_cast<double>(left_to_tick_thread) / t : 0.0);
    std::printf("  race checksum %016" PRIx64 "\n", checksum);
#ifdef RL_BENCH_COUNTS_ALLOCATIONS
    long allocations_late = 0, still_allocations_late = 0;  // in the second half of the ticks ridden
    for (int k = t / 2; k < t; k++) {
        allocations_late += made_in[static_cast<size_t>(k)];
        still_allocations_late += still_made_in[static_cast<size_t>(k)];
    }
    std::printf("  allocations in the ticks: %ld in %d of %d ticks (%ld in the second half of the ticks); %ld in "
                "the %d ticks in which %d bikes were made again in another world (%.1f a bike), %ld in the others "
                "(%ld in the second half)\n",
                allocations.load(), allocating_ticks, t, allocations_late, moving_allocations, moving_ticks, moves,
                moves ? static_cast<double>(moving_allocations) / moves : 0.0, still_allocations,
                still_allocations_late);
#else
    (void)allocating_ticks;
    (void)moving_allocations;
    (void)still_allocations;
#endif
    std::printf("  %d of %d finished; laps completed per robot %.2f; %d falls (%d of them past the finish line); %d "
                "recovering at the end (%d finished and parked after the line)\n",
                finished, robots, robots ? static_cast<double>(laps) / robots : 0.0, fall_count, falls_after_finish,
                stuck, parked_count);
    if (laps_timed > 0)
        std::printf("  laps after the first: mean %.1f s, slowest %.1f s; the lines' lap %.1f s\n",
                    lap_sum / laps_timed, lap_worst, bench.lines_lap);
    std::fflush(stdout);
    robot_scene_free(race);
    physics_set_workers(0);
    return checksum;
}

// run_race in a child process, on the first allowed core when `one_core`;
// its checksum, or 0 when it failed.
uint64_t run_child(int argc, char **argv, int threads, double seconds_limit, bool one_core)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return 0;
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        if (one_core) {
            cpu_set_t allowed, single;
            CPU_ZERO(&single);
            if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
                for (int c = 0; c < CPU_SETSIZE; c++)
                    if (CPU_ISSET(c, &allowed)) {
                        CPU_SET(c, &single);
                        sched_setaffinity(0, sizeof single, &single);
                        break;
                    }
        }
        uint64_t checksum = run_race(argc, argv, threads, seconds_limit);
        ssize_t written = write(pipe_ends[1], &checksum, sizeof checksum);
        _exit(written == static_cast<ssize_t>(sizeof checksum) ? 0 : 1);
    }
    close(pipe_ends[1]);
    uint64_t checksum = 0;
    if (child < 0 || read(pipe_ends[0], &checksum, sizeof checksum) != static_cast<ssize_t>(sizeof checksum))
        checksum = 0;
    close(pipe_ends[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return checksum;
}

}  // namespace

int main(int argc, char **argv)
{
    int threads = argc > 4 ? std::clamp(std::atoi(argv[4]), 0, 16) : physics_default_workers();
    double seconds_limit = argc > 5 ? std::atof(argv[5]) : 0;
    uint64_t serial = run_child(argc, argv, 0, seconds_limit, true);
    if (!serial)
        return 1;
    if (threads > 0) {
        uint64_t threaded = run_child(argc, argv, threads, seconds_limit, false);
        if (!threaded)
            return 1;
        std::printf("the same race on one core and with threads: %s\n", threaded == serial ? "yes" : "NO");
        if (threaded != serial)
            return 1;
    }
    return 0;
}
