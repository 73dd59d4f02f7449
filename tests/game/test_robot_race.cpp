// Races of robots on the default track with the shipped racing lines, run
// headless through the race start and the simulation tick: ten robots over
// three laps at each skill finish, stay on the track, fall seldom, appear
// in the results file and lap close to the pace of their lines; experts lap
// faster than novices.
#include <gtest/gtest.h>

#include "race_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/read_file.h"
#include "common/temp_home.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/sim_tick.h"
#include "menu/menu_state.h"
#include "resources/data_dir.h"
#include "robot/robot_lines.h"
#include "robot/robot_scene.h"
#include "track/track.h"

namespace fs = std::filesystem;

namespace {

// A robot farther than this from every point of every racing line has left
// the track and its run-off (the points lie up to 14 ft apart, the track is
// 30 to 40 ft wide, and a robot riding back to its path after a fall may
// cut across the run-off).
constexpr float TRACK_REACH = 75.0f;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers slow the physics many times over, and their build rides
// its lines once only (rl_linegen --quick): a short race of a few robots
// runs the same code, without the figures of the shipped lines.
constexpr int ROBOTS = 3, LAPS = 2;
constexpr bool PACE_CHECKED = false;
#else
constexpr int ROBOTS = 10, LAPS = 3;
constexpr bool PACE_CHECKED = true;
#endif

struct RaceOutcome {
    int robots = 0;
    int finished = 0;
    int left_track = 0;       // robots found once beyond TRACK_REACH of the lines
    std::vector<float> farthest = std::vector<float>(MAX_BIKES, 0.0f);  // feet from the lines, by slot
    float lines_lap = 0;      // seconds, the pace the lines were recorded at
    std::vector<float> laps;  // every lap after the first of every finisher, seconds
    std::vector<float> slowest_laps;  // each finisher's slowest lap after the first
    int falls = 0;                    // riders thrown, over all robots
    std::string results;      // the results file
};

class RobotRace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    void SetUp() override
    {
        // An empty home: the shipped lines are raced, and nothing learned
        // is written.
        ASSERT_TRUE(temp_home.make("rl_robot_race"));
        learning = robot_learning_enabled;
        robot_learning_enabled = 0;
        settings_reset();
        game.window = nullptr;
        testrace::use_default_tracks();
    }
    void TearDown() override
    {
        race_free_bikes();
        free_track();
        physics_world_destroy();
        robot_learning_enabled = learning;
        temp_home.remove();
    }

    // Starts a race and runs it for at most the ticks it may need (none
    // when max_ticks is 0). The tick of the race being ended seeds the
    // robots' shuffle and the gate drop: every race here is started from
    // tick 0, as in a process of its own, so that it rides the same robots
    // whatever race ran before it.
    RaceOutcome run_race(int robots, int laps, int skill, int max_ticks = -1)
    {
        RaceOutcome out;
        int slots[MAX_BIKES];
        for (int i = 0; i < MAX_BIKES; i++)
            slots[i] = i < robots ? SLOT_ROBOT : SLOT_EMPTY;
        race.tick = 0;
        start_race(slots, 0, 0, 0, laps, skill);
        out.lines_lap = robot_scene_lines_lap_seconds();
        std::vector<float> line_points;  // x, z of every point of every line
        for (int r = 0; r < robot_lines_row_count(); r++)
            for (const RobotLine &line : robot_lines[r].lines)
                for (int p = 0; p < line.point_count; p++)
                    line_points.insert(line_points.end(), {line.points[p].x, line.points[p].z});
        std::vector<bool> left(MAX_BIKES, false), down(MAX_BIKES, false);
        // A race still on after half as long again as the lines' pace (and a
        // lap more for the last to finish) has a robot that never will.
        float seconds = 13 + 1.5f * out.lines_lap * static_cast<float>(laps + 1);
        int ticks = max_ticks >= 0 ? max_ticks : static_cast<int>(seconds * TICK_RATE_PHYSICS);
        for (int t = 0; t < ticks && !race.finished; t++) {
            sim_tick();
            for (int s = 0; s < MAX_BIKES; s++) {
                const bool thrown = race.bikes[s] && race.bikes[s]->crash_timer > 0;
                out.falls += thrown && !down[s];
                down[s] = thrown;
            }
            if (t % 64 != 0)
                continue;
            for (int s = 0; s < MAX_BIKES; s++) {
                const Bike *bike = race.bikes[s];
                if (!bike)
                    continue;
                float p[3];
                bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
                float best = 1e30f;
                for (size_t k = 0; k < line_points.size(); k += 2) {
                    float dx = line_points[k] - p[0], dz = line_points[k + 1] - p[2];
                    best = std::min(best, dx * dx + dz * dz);
                }
                out.farthest[s] = std::max(out.farthest[s], std::sqrt(best));
                left[s] = left[s] || !(best <= TRACK_REACH * TRACK_REACH);
            }
        }
        for (int s = 0; s < MAX_BIKES; s++) {
            Bike *bike = race.bikes[s];
            if (!bike)
                continue;
            out.robots++;
            out.left_track += left[s];
            if (!bike_check_finished(bike))
                continue;
            out.finished++;
            // A rider still on his last lap when the race ended is finished
            // too: only the laps he completed count.
            float slowest = 0;
            for (int lap = 2; lap <= std::min(laps, bike_get_laps_completed(bike)); lap++) {
                out.laps.push_back(bike_get_lap_time(bike, lap));
                slowest = std::max(slowest, out.laps.back());
            }
            out.slowest_laps.push_back(slowest);
        }
        out.results = testsupport::read_file(temp_home.home() + "results.txt");
        return out;
    }

    testsupport::TempHome temp_home;
    int learning = 1;
};

float median(std::vector<float> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void check_race(const RaceOutcome &race_run, int skill)
{
    SCOPED_TRACE(robot_lines_file_names[skill]);
    EXPECT_EQ(race_run.robots, ROBOTS);
    // The sanitizer build rides its lines once only: its races look for
    // memory faults, not for good riding.
    if (!PACE_CHECKED)
        return;
    EXPECT_GE(race_run.finished, ROBOTS - 1);
    // Every finisher has its row in the results file, by its number.
    int rows = 0;
    for (int s = 0; s < MAX_BIKES; s++) {
        Bike *bike = race.bikes[s];
        if (!bike || !bike_check_finished(bike))
            continue;
        std::string number = bike_get_number(bike);
        EXPECT_NE(race_run.results.find(std::string(4 - std::min<size_t>(4, number.size()), ' ') + number + " | "),
                  std::string::npos)
            << "robot " << number;
        rows++;
    }
    EXPECT_EQ(rows, race_run.finished);
    // The pace of the laps after the first against the lines they follow:
    // every lap within 1.2 times the lines' lap, for all robots but one at
    // the most (as one may fail to finish, one may have a lap spoiled by a
    // fall in the pack); the median lap within 1.2 times too.
    ASSERT_GT(race_run.lines_lap, 0);
    ASSERT_FALSE(race_run.laps.empty());
    float slowest = *std::max_element(race_run.laps.begin(), race_run.laps.end());
    int on_pace = 0;
    for (float lap : race_run.slowest_laps)
        on_pace += lap <= 1.2f * race_run.lines_lap;
    EXPECT_GE(on_pace, race_run.finished - 1);
    EXPECT_LE(median(race_run.laps), 1.2f * race_run.lines_lap);
    // No robot leaves the track area, not even one thrown off a jump or
    // riding back after a fall.
    EXPECT_EQ(race_run.left_track, 0);
    // Falls over the race, all robots together. While robots rode into the
    // bike straight ahead and stuck to the bikes they touched, ten amateurs
    // fell 22 times; on lines tried alone only, not in a pack, novices fell
    // 24 times, amateurs 9 and experts 15. The bounds leave room over what
    // each skill's lines give now (novice 2, amateur 2, expert 1 in this
    // race).
    constexpr int MOST_FALLS[3] = {10, 5, 5};
    EXPECT_LE(race_run.falls, MOST_FALLS[skill]);
    testing::Test::RecordProperty("falls", race_run.falls);
    testing::Test::RecordProperty("left_track", race_run.left_track);
    testing::Test::RecordProperty("lines_lap", std::to_string(race_run.lines_lap));
    testing::Test::RecordProperty("median_lap", std::to_string(median(race_run.laps)));
    testing::Test::RecordProperty("slowest_lap", std::to_string(slowest));
    for (int s = 0; s < race_run.robots; s++)
        std::printf("%s robot %d: at most %.0f ft from the lines\n", robot_lines_file_names[skill], s, race_run.farthest[s]);
    std::printf("%s: lines' lap %.1f s, median lap %.1f s, slowest %.1f s, %d of %d finished, %d left the track, "
                "%d falls\n",
                robot_lines_file_names[skill], race_run.lines_lap, median(race_run.laps), slowest,
                race_run.finished, race_run.robots, race_run.left_track, race_run.falls);
}

// One race a skill, each its own case so that they run side by side.
TEST_F(RobotRace, TenNovicesFinishThreeLaps)
{
    check_race(run_race(ROBOTS, LAPS, 0), 0);
}

TEST_F(RobotRace, TenAmateursFinishThreeLaps)
{
    check_race(run_race(ROBOTS, LAPS, 1), 1);
}

TEST_F(RobotRace, TenExpertsFinishThreeLaps)
{
    RaceOutcome experts = run_race(ROBOTS, LAPS, 2);
    check_race(experts, 2);
    if (!PACE_CHECKED)
        return;
    // Experts lap faster than the novices' lines: faster than novices, who
    // lap no faster than their lines.
    race_free_bikes();
    free_track();
    float novice_lines = run_race(1, 1, 0, 0).lines_lap;
    ASSERT_GT(novice_lines, 0);
    EXPECT_LT(median(experts.laps), novice_lines);
}

// From every starting slot, at every skill, a robot rides off the gate onto
// its line: within eight seconds of the drop it has reached a point of its
// path (a robot that never does is sent riding back to the gate).
TEST_F(RobotRace, EveryRobotRidesOffTheGateOntoItsLine)
{
    if (!PACE_CHECKED)
        GTEST_SKIP() << "the sanitizer build's lines are ridden once only";
    for (int skill = 0; skill < 3; skill++) {
        SCOPED_TRACE(robot_lines_file_names[skill]);
        run_race(ROBOTS, 1, skill, 0);
        int until = race.gate_drop_tick + 8 * TICK_RATE_PHYSICS;
        while (race.tick < until)
            sim_tick();
        for (int s = 0; s < ROBOTS; s++) {
            const Bike *bike = race.bikes[s];
            ASSERT_TRUE(bike);
            EXPECT_GT(bike->advance_tick, race.gate_drop_tick) << "slot " << s;
        }
        race_free_bikes();
        free_track();
    }
}

TEST_F(RobotRace, TheSkillsLinesDifferInPace)
{
    float lap[3];
    for (int skill = 0; skill < 3; skill++) {
        lap[skill] = run_race(1, 1, skill, 0).lines_lap;
        race_free_bikes();
        free_track();
        ASSERT_GT(lap[skill], 0) << robot_lines_file_names[skill];
    }
    EXPECT_LT(lap[2], lap[1]);
    EXPECT_LT(lap[1], lap[0]);
}

}  // namespace
