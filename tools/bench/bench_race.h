// The headless robot race the robot benchmarks ride: robots on rabbithill's
// starting gate with the shipped lines of a skill.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "bike/physics_world.h"
#include "resources/random.h"
#include "robot/robot_lines.h"
#include "robot/robot_scene.h"

struct BenchRace {
    RobotScene *race;  // NULL without game data
    float lines_lap;   // seconds, the pace of the loaded lines
    int ticks;         // the most the race may take: half as long again as the lines' pace, and a lap more
};

// Reads "[robots] [laps] [skill]" from the command line, with the defaults
// given, and puts the robots on the gate. RL_BENCH_SEED seeds the random
// generator first (the robots' reaction times, their starts): one race's
// falls swing widely with the start alone, so a change to the riding is
// judged over several.
inline BenchRace bench_race_start(int argc, char **argv, int robots, int laps, int skill)
{
    setenv("RL_HOME", RL_GAME_DIR, 0);
    // The shipped lines, not the ones a player's races taught the robots.
    setenv("XDG_DATA_HOME", RL_GAME_DIR "/no-home", 1);
    if (argc > 1)
        robots = std::atoi(argv[1]);
    if (argc > 2)
        laps = std::atoi(argv[2]) > 1 ? std::atoi(argv[2]) : 1;
    if (argc > 3)
        skill = std::atoi(argv[3]);
    BenchRace out = {robot_scene_new("rabbithill", skill), 0, 0};
    if (!out.race) {
        std::fprintf(stderr, "no game data or no rabbithill\n");
        return out;
    }
    out.lines_lap = robot_scene_lines_lap_seconds();
    if (const char *seed = std::getenv("RL_BENCH_SEED"))
        mt_seed(static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)));
    static const char *const PERSONALITIES[] = {"pell", "kestra", "varo"};
    for (int i = 0; i < robots; i++)
        robot_scene_add(out.race, "crf250(2009)", PERSONALITIES[i % 3]);
    out.race->final_lap = laps;
    float limit = 13 + 1.5f * out.lines_lap * static_cast<float>(laps + 1);
    out.ticks = static_cast<int>(limit * TICK_RATE_PHYSICS);
    return out;
}
