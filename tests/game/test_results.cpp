// Results on a small made-up track (three gates a lap) with bikes
// ridden along a script: live standings, cut penalties and the lap a big
// penalty costs against hand-worked tables, results.txt byte for byte, the
// half-way and final laps of a timed race, and points series raced,
// recorded and read back, damaged files included.
#include <gtest/gtest.h>

#include "race_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/read_file.h"
#include "common/temp_home.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/results.h"
#include "game/series.h"
#include "game/settings.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "resources/data_dir.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "track/track_timing.h"

namespace fs = std::filesystem;

namespace {

// The first lap rides gates 0 1 2, every further lap gates 3 4 5 (a window
// of gates behind the next one that wraps round a lap of three gates would
// take a gate of the lap before for the same gate of this lap).
constexpr int F = 3, N = 3;
TimingGate gates[6];
int lap_gates[F + N] = {0, 1, 2, 3, 4, 5};

class Results : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    void SetUp() override
    {
        ASSERT_TRUE(temp_home.make("rl_results"));
        home = temp_home.home();

        bike_gl_uploads = 0;
        physics_world_create();
        for (int g = 0; g < 6; g++)
            gates[g] = TimingGate{{100.0f * (g + 1), 0, 0}, {1, 0, 0}, 10, 0};
        track_timing = TrackTiming{gates, 6, lap_gates, F, N, F, N};
        static const char *dirs[] = {"rabbithill", "practice"};
        game.track_dirs = dirs;
        game.track_count = 2;
        game.track_name = "rabbithill";
        results_install_progress_hooks();
        new_race(0, 2);
    }
    void TearDown() override
    {
        race_free_bikes();
        series_free_all();
        progress_hooks = ProgressHooks{};
        track_timing = TrackTiming{};
        game.track_name = nullptr;
        physics_world_destroy();
        temp_home.remove();
    }

    // A race as the race start leaves it, without bikes.
    static void new_race(int time_limit, int laps)
    {
        race_free_bikes();
        race.tick = 0;
        race.gate_drop_tick = 128;
        race.time_limit = time_limit;
        race.laps = laps;
        race.final_lap = time_limit == 0 ? laps : LAP_UNSET;
        race.halfway_lap = time_limit == 0 ? (laps + 1) / 2 : LAP_UNSET;
        race.finished = 0;
        race.standings_count = 0;
    }
    static Bike *add(int slot, const char *number, int kind = RIDER_ROBOT)
    {
        race.bikes[slot] = bike_create("cr125", slot, number, nullptr, nullptr, nullptr, nullptr);
        race.rider_kind[slot] = kind;
        return race.bikes[slot];
    }
    // Crossings {tick, slot, unrolled entry}, ridden in tick order: the
    // front wheel is put into the entry's gate and the bike's progress runs.
    static void ride(std::vector<std::tuple<int, int, int>> crossings)
    {
        std::sort(crossings.begin(), crossings.end());
        for (auto [tick, slot, entry] : crossings) {
            Bike *bike = race.bikes[slot];
            dBodySetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL], gates[timing_entry_gate(entry)].centre[0] + 1, 0, 0);
            dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 30, 0, 0);
            race.tick = physics.tick = tick;
            bike_progress_update(bike);
        }
    }
    // The bikes of `order` (slots, winner first) ride `laps` clean laps.
    static void ride_clean(const std::vector<int> &order, int laps)
    {
        std::vector<std::tuple<int, int, int>> crossings;
        for (size_t p = 0; p < order.size(); p++)
            for (int i = 0; i < F + (laps - 1) * N; i++)
                crossings.emplace_back(200 + 100 * i + 10 * static_cast<int>(p), order[p], i);
        ride(crossings);
    }
    static void set_times(Bike *bike, const std::vector<int> &times)
    {
        for (size_t i = 0; i < times.size(); i++)
            bike_set_gate_time(bike, static_cast<int>(i), times[i]);
        bike->gates_passed = static_cast<int>(times.size());
    }
    static std::vector<std::tuple<int, int, int>> table(const RaceResult *entries)
    {
        std::vector<std::tuple<int, int, int>> out;
        for (int i = 0; i < race.standings_count; i++)
            out.emplace_back(entries[i].slot, entries[i].crossings, entries[i].last_tick);
        return out;
    }
    static Series *series_named(const char *name)
    {
        for (int i = 0; i < series_list.count; i++)
            if (std::strcmp(series_list.series[i].name, name) == 0)
                return &series_list.series[i];
        return nullptr;
    }
    static int series_index(const Series *series) { return static_cast<int>(series - series_list.series); }
    void write_home(const std::string &name, const std::string &text)
    {
        std::ofstream(home + name, std::ios::binary) << text;
    }

    testsupport::TempHome temp_home;
    std::string home;
};

using Row = std::tuple<int, int, int>;  // slot, crossings, last tick

TEST_F(Results, CompareResultsOrdersByCrossingsThenTimeThenSlot)
{
    const RaceResult cases[][2] = {
        {{3, 5, 900}, {1, 4, 100}},  // more crossings first
        {{3, 5, 800}, {1, 5, 900}},  // equal crossings: the earlier
        {{1, 5, 900}, {3, 5, 900}},  // equal ticks: the lower slot
    };
    for (const auto &c : cases) {
        EXPECT_LT(compare_results(&c[0], &c[1]), 0) << c[0].slot;
        EXPECT_GT(compare_results(&c[1], &c[0]), 0) << c[0].slot;
    }
}

TEST_F(Results, CutPenaltiesStandingsAndTheResultsFile)
{
    // Rider 1 jumps entry 1 and gains 384 ticks on a stretch the others ride
    // in 512: an allowance of 512 + 128 less its 128 is 512 ticks of penalty.
    // Rider 2 jumps entry 4 but is slower than the others' 512 + 128 there:
    // no penalty.
    Bike *a = add(0, "1"), *b = add(1, "2"), *c = add(2, "3");
    ride({{256, 0, 0}, {512, 0, 1}, {768, 0, 2}, {1024, 0, 3}, {1280, 0, 4}, {1536, 0, 5},
          {320, 1, 0}, {448, 1, 2}, {704, 1, 3}, {960, 1, 4}, {1216, 1, 5},
          {384, 2, 0}, {640, 2, 1}, {896, 2, 2}, {1152, 2, 3}, {1920, 2, 5}});
    EXPECT_TRUE(a->finished && b->finished && c->finished);
    ASSERT_TRUE(race.finished);
    EXPECT_EQ(table(race.standings), (std::vector<Row>{{1, 6, 1216}, {0, 6, 1536}, {2, 6, 1920}}));
    EXPECT_EQ(table(race.results), (std::vector<Row>{{0, 6, 1536}, {1, 6, 1216 + 512}, {2, 6, 1920}}));

    std::string text = testsupport::read_file(home + "results.txt");
    size_t date = text.find("Date=");
    ASSERT_NE(date, std::string::npos);
    long stamp = std::atol(text.c_str() + date + 5);
    EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(std::time(nullptr)), 60);
    std::string expected = "Time=0.00|Laps=2|Track=rabbithill|Date=" + std::to_string(stamp) +
                           "\r\n"
                           " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
                           "   1 |        cr125 |    2 |   0:11.000 |    2 |   0:06.000\r\n"
                           "   2 |        cr125 |    2 |   0:12.500 |    2 |   0:06.000\r\n"
                           "   3 |        cr125 |    2 |   0:14.000 |    2 |   0:08.000\r\n"
                           "\r\n6\r\n"
                           "   1.000    3.000    5.000\r\n"
                           "   7.000    9.000   11.000\r\n"
                           "\r\n6\r\n"
                           "   1.500       -1    2.500\r\n"
                           "   4.500    6.500    8.500\r\n"
                           "\r\n6\r\n"
                           "   2.000    4.000    6.000\r\n"
                           "   8.000       -1   14.000\r\n";
    EXPECT_EQ(text, expected);

    // Once final, the results stay as they are.
    race.bikes[0]->gates_passed = 1;
    race_update_results();
    EXPECT_EQ(race.results[0].slot, 0);
    EXPECT_EQ(race.results[0].crossings, 6);
}

TEST_F(Results, EachFullBestLapOfPenaltyCostsALap)
{
    // Entries 0 and 1 jumped with nobody to compare: the allowance is 60 s
    // + 1 s = 7808 ticks, the stretch took 2808: 5000 ticks, two and a half
    // best laps of 2000.
    race.laps = race.final_lap = 4;
    Bike *bike = add(0, "5");
    set_times(bike, {-1, -1, 2808, 3400, 4000, 4808, 5400, 6000, 6808, 7400, 8000, 8808});
    bike->finished = 1;
    EXPECT_EQ(results_cut_penalty(bike, 12), 5000);
    int ticks;
    EXPECT_EQ(results_best_lap(bike, &ticks), 2);
    EXPECT_EQ(ticks, 2000);
    race_update_results();
    ASSERT_TRUE(race.finished);
    EXPECT_EQ(table(race.results), (std::vector<Row>{{0, 6, 8808 + 1000}}));
}

TEST_F(Results, ABestLapWithoutALengthCostsNoLaps)
{
    // Lap ends that were never recorded leave every lap time 0: the best is
    // the last lap, of no known length, and the penalty stays time.
    race.laps = race.final_lap = 3;
    Bike *bike = add(0, "5");
    set_times(bike, {-1, -1, 2808, 3000, 3100, -1, 3300, 3400, 3500});
    bike->finished = 1;
    int ticks;
    EXPECT_EQ(results_best_lap(bike, &ticks), 3);
    EXPECT_EQ(ticks, 0);
    int penalty = results_cut_penalty(bike, 9);
    EXPECT_GT(penalty, 0);
    race_update_results();
    EXPECT_EQ(table(race.results), (std::vector<Row>{{0, 9, 3500 + penalty}}));
}

TEST_F(Results, ATimedRaceFixesItsHalfWayAndFinalLaps)
{
    // Ten minutes and two laps: the leader is on lap 7 (6 completed) when the
    // clock passes ten minutes, so lap 9 is the last.
    new_race(76800, 2);
    Bike *leader = add(0, "1"), *other = add(1, "2");
    bike_set_gates_passed(leader, F + 2 * N);  // 3 laps completed
    race.tick = 38399;
    race_update_results();
    EXPECT_EQ(race.halfway_lap, LAP_UNSET);
    race.tick = 38400;
    race_update_results();
    EXPECT_EQ(race.halfway_lap, 4);
    EXPECT_EQ(race.final_lap, LAP_UNSET);

    bike_set_gates_passed(leader, F + 5 * N);
    race.tick = 76800;
    race_update_results();
    EXPECT_EQ(race.final_lap, 9);
    race_update_results();
    EXPECT_EQ(race.final_lap, 9);
    // A crossing arriving late shows the end of lap 7 (entry F - 1 + 6 N)
    // reached before the time ran out: one lap more.
    bike_set_gate_time(other, F - 1 + 6 * N, 76000);
    bike_set_gates_passed(other, F + 6 * N);
    race.tick = 77000;
    race_update_results();
    EXPECT_EQ(race.final_lap, 10);
    race_update_results();
    EXPECT_EQ(race.final_lap, 10);
    EXPECT_EQ(race.halfway_lap, 4);
}

TEST_F(Results, AResultsFileThatCannotBeWrittenKeepsTheOldOne)
{
    write_home("results.txt", "old results\r\n");
    add(0, "1");
    race.standings_count = 0;
    file_write_fail_after = 10;
    ride_clean({0}, 2);
    file_write_fail_after = -1;
    EXPECT_TRUE(race.finished);
    EXPECT_EQ(testsupport::read_file(home + "results.txt"), "old results\r\n");
}

const std::string MOTO = [] {
    std::string row = "25 22 20 18";
    for (int i = 4; i < 40; i++)
        row += " 0";
    return row;
}();
const std::string NO_ROUND = [] {
    std::string zeros = "0";
    for (int i = 1; i < 40; i++)
        zeros += " 0";
    return zeros;
}();
const std::string ROUND = [] {
    std::string row = "50 35 20";
    for (int i = 3; i < 40; i++)
        row += " 0";
    return row;
}();

std::string series_text(const char *name, int riders, const char *numbers, int events)
{
    static const char *const EVENTS[3][2] = {{"\"Moto A\"", "rabbithill"}, {"\"Moto B\"", "practice"},
                                             {"Final", "rabbithill"}};
    std::string text = std::string(name) + "\n" + std::to_string(riders) + " Expert\n" + numbers + "\n" +
                       std::to_string(events) + "\n";
    for (int e = 0; e < events; e++)
        text += std::string(EVENTS[e % 3][0]) + " " + EVENTS[e % 3][1] + " 0 2\n" + MOTO + "\n" +
                (e == 0 ? NO_ROUND : ROUND) + "\n";
    return text;
}

TEST_F(Results, ASeriesOfThreeEventsIsRecordedAndReadBack)
{
    write_home("cup.series", series_text("\"Test Cup\"", 2, "21 33", 3));
    series_load_all();
    Series *cup = series_named("Test Cup");
    ASSERT_NE(cup, nullptr);
    ASSERT_EQ(cup->event_count, 3);
    EXPECT_EQ(cup->skill, 2);
    EXPECT_EQ(cup->rider_count, 2);
    EXPECT_EQ(cup->events[1].track, 1);
    EXPECT_EQ(cup->completed, 0);

    // Slot 0 is the player (rider 2 of the series), 1 and 2 the series
    // robots 21 and 33, and robot 50 rides along outside the series.
    const std::vector<int> orders[3] = {{1, 0, 2, 3}, {0, 2, 1, 3}, {2, 3, 0, 1}};
    for (int e = 0; e < 3; e++) {
        new_race(0, 2);
        add(0, "7", RIDER_LOCAL);
        add(1, "21");
        add(2, "33");
        add(3, "50");
        series_list.racing = series_index(cup);
        series_list.racing_event = e;
        ride_clean(orders[e], 2);
        ASSERT_TRUE(race.finished) << e;
        EXPECT_EQ(cup->completed, e + 1);
        EXPECT_EQ(series_list.racing, -1);
        EXPECT_EQ(series_list.racing_event, -1);
    }
    // Places (robot 21, robot 33, player) 1-based: 1 3 2, 3 2 1, 3 1 2.
    // Round 1 (events A and B): 45, 42, 47 moto points: ranks 2, 3, 1.
    // Round 2 (the final): ranks 3, 1, 2. Totals of 50/35/20 round points.
    const char *standings = "1 3 2 \n3 2 1 \n3 1 2 \n";
    EXPECT_EQ(testsupport::read_file(home + "cup.series_standings"), standings);
    auto check = [&](const Series *s) {
        EXPECT_EQ(s->completed, 3);
        EXPECT_EQ(std::vector<int>(s->events[1].round_ranks, s->events[1].round_ranks + 3),
                  (std::vector<int>{1, 2, 0}));
        EXPECT_EQ(std::vector<int>(s->events[2].round_ranks, s->events[2].round_ranks + 3),
                  (std::vector<int>{2, 0, 1}));
        int totals[SERIES_MAX_RIDERS];
        series_totals(s, totals);
        EXPECT_EQ(std::vector<int>(totals, totals + 3), (std::vector<int>{35 + 20, 20 + 50, 50 + 35}));
    };
    check(cup);

    // The next start reads the same standings back.
    series_load_all();
    cup = series_named("Test Cup");
    ASSERT_NE(cup, nullptr);
    check(cup);

    // A completed series records nothing more, and the markers are cleared.
    series_list.racing = series_index(cup);
    series_list.racing_event = 3;
    series_record_result();
    EXPECT_EQ(cup->completed, 3);
    EXPECT_EQ(series_list.racing, -1);
    EXPECT_EQ(testsupport::read_file(home + "cup.series_standings"), standings);
}

TEST_F(Results, ARaceCutShortPlacesTheLocalRiderOnlyWhenItFinishedClean)
{
    write_home("cup.series", series_text("\"Test Cup\"", 2, "21 33", 3));
    struct Case {
        bool player_finished;
        const char *player_number;
        std::vector<int> places;  // robot 21, robot 33, player
    };
    const Case cases[] = {
        {false, "7", {0, 1, 2}},   // not finished: last place
        {true, "7", {1, 2, 0}},    // finished clean at the front of the standings
        // A player with robot 21's number takes two places; the counter
        // stops at the last place.
        {true, "21", {2, 2, 0}},
        {false, "33", {1, 2, 2}},  // not finished, robot 33's number: its place
    };
    for (const Case &c : cases) {
        series_load_all();
        Series *cup = series_named("Test Cup");
        ASSERT_NE(cup, nullptr);
        new_race(0, 2);
        Bike *player = add(0, c.player_number, RIDER_LOCAL);
        Bike *r21 = add(1, "21"), *r33 = add(2, "33");
        set_times(player, {300, 400, 500, 600, 700});
        player->finished = c.player_finished;
        set_times(r21, {310, 410, 510, 610});
        set_times(r33, {320, 420, 520, 620});
        race_update_results();
        ASSERT_FALSE(race.finished);
        series_list.racing = series_index(cup);
        series_list.racing_event = 0;
        series_record_result();  // as the next race start does
        ASSERT_EQ(cup->completed, 1) << c.player_number;
        EXPECT_EQ(std::vector<int>(cup->events[0].places, cup->events[0].places + 3), c.places)
            << c.player_number << " " << c.player_finished;
        fs::remove(home + "cup.series_standings");
    }
}

TEST_F(Results, DamagedSeriesFilesAreLeftOutWhole)
{
    std::string good = series_text("Good", 2, "21 33", 2);
    write_home("good.series", good);
    std::string unknown = series_text("Unknown", 2, "21 33", 2);
    unknown.replace(unknown.find("practice"), 8, "nowhere");
    write_home("unknown.series", unknown);
    write_home("riders.series", series_text("Riders", 40, "1 2 3", 1));
    write_home("negative.series", series_text("Negative", -1, "", 1));
    std::string cut = series_text("Short", 2, "21 33", 2);
    write_home("short.series", cut.substr(0, cut.size() - 40));
    write_home("events.series", "Events 1 Novice 21 2000000000 Moto rabbithill 0 2 25\n");
    write_home("minutes.series", "\"Minutes\" 0 Novice 1 Moto rabbithill -5 2 " + MOTO + " " + ROUND + "\n");
    write_home("quote.series", "\"Open quote 0 Novice 0\n");
    // A rider count at the top of the int range: the bound check must not
    // overflow, or the numbers that follow are written past the rider array.
    write_home("huge.series", "x 2147483647 N");
    std::string huge = "Huge 2147483647 Expert";
    for (int i = 0; i < 200; i++)
        huge += " 1234567";
    write_home("huge-numbers.series", huge + "\n");
    series_load_all();
    EXPECT_NE(series_named("Good"), nullptr);
    for (const char *name : {"Unknown", "Riders", "Negative", "Short", "Events", "Minutes", "x", "Huge"})
        EXPECT_EQ(series_named(name), nullptr) << name;
    int test_series = 0;
    for (int i = 0; i < series_list.count; i++)
        if (std::strcmp(series_list.series[i].name, "Rutline Cup") != 0)
            test_series++;
    EXPECT_EQ(test_series, 1);
    // The data set's own series is there on a fresh install.
    Series *cup = series_named("Rutline Cup");
    ASSERT_NE(cup, nullptr);
    EXPECT_GE(cup->event_count, 3);
    EXPECT_GT(cup->rider_count, 3);
    EXPECT_EQ(cup->completed, 0);
}

TEST_F(Results, DamagedStandingsGiveNoCompletedEvents)
{
    write_home("good.series", series_text("Good", 2, "21 33", 3));
    struct Case {
        const char *standings;
        int completed;
    };
    const Case cases[] = {
        {"1 3 2 \n3 2 1 \n", 2},
        {"1 3 2 \n3 2", 1},         // an event cut short ends the reading
        {"1 3 2 \n3 2 1 \n3 1 2 \n1 2 3 \n", 3},  // more lines than events
        {"1 3 2 \n3 4 1 \n", 0},    // a place past the last
        {"0 3 2 \n", 0},            // a place before the first
        {"1 3 2 \n99999999 1 1 \n", 0},
        {"x", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        write_home("good.series_standings", c.standings);
        series_load_all();
        Series *s = series_named("Good");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->completed, c.completed) << c.standings;
        for (int e = 0; e < s->event_count; e++)
            for (int i = 0; i <= s->rider_count; i++)
                EXPECT_TRUE(s->events[e].places[i] >= 0 && s->events[e].places[i] <= s->rider_count);
    }
}

TEST_F(Results, AStandingsFileThatCannotBeWrittenKeepsTheOldOne)
{
    write_home("good.series", series_text("Good", 2, "21 33", 3));
    write_home("good.series_standings", "1 3 2 \n");
    series_load_all();
    Series *s = series_named("Good");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->completed, 1);
    add(0, "7", RIDER_LOCAL);
    add(1, "21");
    add(2, "33");
    series_list.racing = series_index(s);
    series_list.racing_event = 1;
    file_write_fail_after = 2;
    ride_clean({0, 1, 2}, 2);
    file_write_fail_after = -1;
    EXPECT_EQ(s->completed, 2);
    EXPECT_EQ(testsupport::read_file(home + "good.series_standings"), "1 3 2 \n");
}

}  // namespace

namespace {

// A race of one lap on the default track, its front wheel put through each
// real gate in turn: the race ends and leaves its results file.
TEST(DefaultTrackResults, ALapRiddenThroughTheGatesEndsWithAResultsFile)
{
    ASSERT_TRUE(bike_scene_find_data());
    testsupport::TempHome temp_home;
    ASSERT_TRUE(temp_home.make("rl_default_results", "", false));
    settings_reset();
    terrain_gl_uploads = 0;
    bike_gl_uploads = 0;
    game.window = nullptr;
    testrace::use_default_tracks();
    testrace::start_human_and_robots(0, 1);
    ASSERT_GT(track_timing.gate_count, 0);
    Bike *bike = race.bikes[0];
    ASSERT_NE(bike, nullptr);
    int entries = track_timing.first_lap_gates;
    for (int i = 0; i < entries; i++) {
        const TimingGate &gate = track_timing.gates[timing_entry_gate(i)];
        dBodySetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL], gate.centre[0] + gate.direction[0],
                         gate.centre[1], gate.centre[2] + gate.direction[2]);
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 30, 0, 0);
        race.tick = physics.tick = race.gate_drop_tick + 200 * (i + 1);
        bike_progress_update(bike);
        EXPECT_EQ(bike_get_gates_passed(bike), i + 1);
    }
    EXPECT_TRUE(bike->finished);
    EXPECT_TRUE(race.finished);
    std::string text = testsupport::read_file(temp_home.home() + "results.txt");
    EXPECT_EQ(text.rfind("Time=0.00|Laps=1|Track=rabbithill|Date=", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n\r\n" + std::to_string(entries) + "\r\n"), std::string::npos) << text;

    race_free_bikes();
    free_track();
    physics_world_destroy();
    temp_home.remove();
}

}  // namespace
