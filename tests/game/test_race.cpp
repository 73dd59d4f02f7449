// Race start and the simulation tick on the default track, without a
// window: placement on the starting gate, the robot roster, the clock's
// marks, the time trial's start, the order of a tick and its determinism;
// the object pass over the statue grid, the starting gate's fall, starts
// with the throttle held through the drop, a ride over the rim of the
// field, and who collides with whom online.
#include <gtest/gtest.h>

#include "race_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <iterator>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/packed_state.h"
#include "bike/physics_world.h"
#include "bike/roost.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/sim_tick.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"
#include "resources/shape.h"
#include "resources/udp.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "track/track_objects.h"
#include "track/track_timing.h"

namespace {

class RaceStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    void SetUp() override
    {
        settings_reset();
        terrain_gl_uploads = 0;
        bike_gl_uploads = 0;
        game.window = nullptr;
        testrace::use_default_tracks();
        for (int &type : slots)
            type = SLOT_EMPTY;
    }
    void TearDown() override
    {
        race_free_bikes();
        free_track();
        physics_world_destroy();
    }
    int slots[MAX_BIKES];
};

double heading_of(const Bike *bike)
{
    // The frame's forward axis (-z of the body) about the vertical.
    const dReal *r = dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]);
    return std::atan2(r[2], r[10]);
}

// Where the bike's own origin stands: the point race start puts on the gate.
void bike_origin(const Bike *bike, float out[3])
{
    float local[3] = {-bike->info.frame_pos[0], -bike->info.frame_pos[1], -bike->info.frame_pos[2]};
    bike_body_point(bike->bodies[BIKE_BODY_FRAME], local, out);
}

double angle_between(double a, double b)
{
    double d = std::fmod(a - b, 2 * M_PI);
    if (d > M_PI)
        d -= 2 * M_PI;
    if (d < -M_PI)
        d += 2 * M_PI;
    return std::fabs(d);
}

TEST_F(RaceStart, FortyBikesStandOnTheGateInRowsTenFeetApart)
{
    for (int &type : slots)
        type = SLOT_ROBOT;
    start_race(slots, 0, 0, 0, 3, 0);
    ASSERT_GT(start_gates.count, 0);
    int n = start_gates.count;
    for (int i = 0; i < MAX_BIKES; i++) {
        SCOPED_TRACE(i);
        Bike *bike = race.bikes[i];
        ASSERT_NE(bike, nullptr);
        EXPECT_EQ(race.rider_kind[i], RIDER_ROBOT);
        int gate = i % n, row = i / n;
        float a = start_gates.angles[gate];
        // The bike's own origin (its table's frame of reference) stands on
        // the gate line, each row 10 ft further back.
        double d = 10 * (row + 0.0625);
        double x = start_gates.positions[gate][0] + std::sin(a) * d;
        double z = start_gates.positions[gate][2] + std::cos(a) * d;
        float origin[3];
        bike_origin(bike, origin);
        EXPECT_NEAR(origin[0], x, 1e-3);
        EXPECT_NEAR(origin[2], z, 1e-3);
        EXPECT_LT(angle_between(heading_of(bike), a), 1e-4);
        // Lifted until free: no part of it touches the ground.
        EXPECT_FALSE(bike_collide_terrain(bike));
    }
    physics_contacts_empty();
    for (int i = 0; i < MAX_BIKES; i++)
        for (int j = i + 1; j < MAX_BIKES; j++)
            EXPECT_FALSE(bike_collide_bike(race.bikes[i], race.bikes[j])) << i << " touches " << j;
    physics_contacts_empty();
    EXPECT_EQ(race.flagger_tick, 640);
    EXPECT_GE(race.gate_drop_tick, 1664);
    EXPECT_LE(race.gate_drop_tick, 1919);
    EXPECT_EQ(race.final_lap, 3);
    EXPECT_EQ(race.halfway_lap, 2);
}

TEST_F(RaceStart, WithoutStartingGatesTheBikesStandInARowAcrossTheMiddle)
{
    slots[0] = slots[1] = slots[2] = SLOT_ROBOT;
    start_race(slots, 0, 0, 0, 1, 0);
    // The same track again, now without its starting gates: it is not
    // loaded again, and the bikes line up across the middle of the field.
    start_gates.count = 0;
    start_race(slots, 0, 0, 0, 1, 0);
    float extent = game.terrain->extent;
    for (int i = 0; i < 3; i++) {
        Bike *bike = race.bikes[i];
        ASSERT_NE(bike, nullptr);
        float origin[3];
        bike_origin(bike, origin);
        EXPECT_NEAR(origin[0], 5 * i + extent / 2, 1e-3);
        EXPECT_NEAR(origin[2], extent / 2, 1e-3);
    }
}

TEST_F(RaceStart, RobotSlotTypesPickTheirRiders)
{
    slots[0] = SLOT_ROBOT_TWO_STROKE;
    slots[1] = SLOT_ROBOT_FOUR_STROKE;
    slots[2] = SLOT_ROBOT_NUMBER_BASE + 57;
    slots[3] = SLOT_ROBOT_TWO_STROKE;
    slots[4] = 123456789;  // not a slot type: no bike
    slots[5] = -3;
    start_race(slots, 0, 0, 0, 1, 0);
    ASSERT_NE(race.bikes[0], nullptr);
    EXPECT_TRUE(std::strstr(race.bikes[0]->info.name, "125"));
    ASSERT_NE(race.bikes[1], nullptr);
    EXPECT_TRUE(std::strstr(race.bikes[1]->info.name, "250"));
    ASSERT_NE(race.bikes[2], nullptr);
    EXPECT_STREQ(race.bikes[2]->number, "57");
    ASSERT_NE(race.bikes[3], nullptr);
    EXPECT_TRUE(std::strstr(race.bikes[3]->info.name, "125"));
    EXPECT_STRNE(race.bikes[3]->number, race.bikes[0]->number);
    EXPECT_EQ(race.bikes[4], nullptr);
    EXPECT_EQ(race.bikes[5], nullptr);
}

TEST(RobotRoster, TheShuffleOfATickIsTheSameEveryRun)
{
    robot_roster_shuffle(12345);
    std::vector<int> first(robot_roster_order(), robot_roster_order() + ROBOT_ROSTER_SIZE);
    robot_roster_shuffle(12345);
    std::vector<int> again(robot_roster_order(), robot_roster_order() + ROBOT_ROSTER_SIZE);
    robot_roster_shuffle(54321);
    std::vector<int> other(robot_roster_order(), robot_roster_order() + ROBOT_ROSTER_SIZE);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    std::vector<int> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < ROBOT_ROSTER_SIZE; i++)
        EXPECT_EQ(sorted[i], i);
    EXPECT_STREQ(robot_roster_number(0), "20");
    EXPECT_STREQ(robot_roster_model(39), "yz250f_se(2006)");
    EXPECT_STREQ(robot_roster_model(0), "kx125");
    EXPECT_STREQ(robot_roster_model(79), "rmz250");
}

TEST_F(RaceStart, ATimeTrialStartsLateWithTheRiderOnTheLastGateOfTheFirstLap)
{
    start_race(nullptr, 0, 0, 0, 1, 0);
    EXPECT_EQ(race.tick, TIME_TRIAL_START_TICK);
    EXPECT_TRUE(race.time_trial);
    int bikes = 0;
    for (Bike *bike : race.bikes)
        bikes += bike != nullptr;
    EXPECT_EQ(bikes, 1);
    ASSERT_NE(race.bikes[0], nullptr);
    EXPECT_EQ(race.rider_kind[0], RIDER_LOCAL);
    ASSERT_GT(track_timing.gate_count, 0);
    int p = std::max(track_timing.first_lap_gates - 2, 0);
    int entry = track_timing.lap_gates[p] % LAP_GATE_UNTIMED;
    const TimingGate &gate = track_timing.gates[entry];
    float origin[3];
    Bike *bike = race.bikes[0];
    bike_origin(bike, origin);
    EXPECT_NEAR(origin[0], gate.centre[0], 1e-3);
    EXPECT_NEAR(origin[2], gate.centre[2], 1e-3);
    EXPECT_LT(angle_between(heading_of(bike), std::atan2(-gate.direction[0], -gate.direction[2])), 1e-4);
    EXPECT_EQ(bike->gates_passed, p);
}

TEST_F(RaceStart, ATrackThatCannotLoadLeavesNoBikes)
{
    static const char *dirs[] = {"no-such-track"};
    game.track_dirs = dirs;
    game.track_count = 1;
    slots[0] = SLOT_ROBOT;
    start_race(slots, 0, 0, 0, 1, 0);
    for (Bike *bike : race.bikes)
        EXPECT_EQ(bike, nullptr);
    sim_tick();  // a tick without bikes is harmless
}

std::vector<std::string> trace_log;

TEST_F(RaceStart, ATickStepsTheWorldOnceBetweenTheCollisionsAndTheControlSteps)
{
    slots[0] = SLOT_ROBOT;
    slots[1] = SLOT_ROBOT;
    start_race(slots, 0, 0, 0, 1, 0);
    // A loose body under gravity shows how many world steps a tick makes.
    dBodyID probe = dBodyCreate(physics.world);
    dBodySetPosition(probe, 0, 1000, 0);
    trace_log.clear();
    sim_tick_trace = [](const char *stage, int slot) {
        std::string entry = stage;
        if (slot >= 0) {
            entry += ' ';
            entry += std::to_string(slot);
        }
        trace_log.push_back(entry);
    };
    int tick = race.tick;
    sim_tick();
    sim_tick_trace = nullptr;
    EXPECT_EQ(race.tick, tick + 1);
    EXPECT_NEAR(dBodyGetLinearVel(probe)[1], -32.0 / 128, 1e-9);
    dBodyDestroy(probe);
    std::vector<std::string> expected = {"collide 0", "collide 1", "particles 0", "particles 1", "world step",
                                         "robot 0",   "control 0", "progress 0",  "robot 1",     "control 1",
                                         "progress 1", "roost",    "gate",        "clock",       "demo"};
    EXPECT_EQ(trace_log, expected);
}

TEST_F(RaceStart, TheSameRaceRunsTheSameEveryTime)
{
    for (int i = 0; i < 6; i++)
        slots[i] = SLOT_ROBOT;
    std::vector<double> runs[2];
    for (auto &run : runs) {
        race.tick = 777;  // the seed of the shuffle and of the gate drop
        start_race(slots, 0, 0, 0, 1, 0);
        for (int t = 0; t < 256; t++)
            sim_tick();
        run = testrace::race_state();
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
}

// The tick's worker threads change nothing: the same start with none and
// with several gives the same race, every tick. Off the gate at once the
// robots ride into each other and the hills, so bikes come to share a world
// and part again.
TEST_F(RaceStart, WorkerThreadsRunTheSameRace)
{
    struct NoWorkersAfter {
        ~NoWorkersAfter() { physics_set_workers(0); }
    } restore;
    for (int i = 0; i < 10; i++)
        slots[i] = SLOT_ROBOT;
    const int WORKERS[] = {0, 1, 2, 4, 8};
    std::vector<double> runs[std::size(WORKERS)];
    for (size_t r = 0; r < std::size(WORKERS); r++) {
        physics_set_workers(WORKERS[r]);
        race.tick = 777;
        start_race(slots, 0, 0, 0, 1, 0);
        race.flagger_tick = race.tick;
        race.gate_drop_tick = race.tick + 64;
        const int moves_before = physics.world_moves;
        // Ticks in which two bikes came to share a world, and in which two
        // that shared one no longer do.
        int merges = 0, splits = 0;
        bool shared[10][10] = {};
        for (int t = 0; t < 4 * 128; t++) {
            sim_tick();
            std::vector<double> now = testrace::race_state();
            runs[r].insert(runs[r].end(), now.begin(), now.end());
            bool merged = false, split = false;
            for (int i = 0; i < 10; i++)
                for (int j = i + 1; j < 10; j++) {
                    bool same = dBodyGetWorld(race.bikes[i]->bodies[0]) == dBodyGetWorld(race.bikes[j]->bodies[0]);
                    merged |= same && !shared[i][j];
                    split |= !same && shared[i][j];
                    shared[i][j] = same;
                }
            merges += merged;
            splits += split;
        }
        EXPECT_GT(merges, 1) << WORKERS[r] << " workers";
        EXPECT_GT(splits, 0) << WORKERS[r] << " workers";
        EXPECT_GT(physics.world_moves, moves_before) << WORKERS[r] << " workers";
        EXPECT_EQ(physics.cross_world_joints, 0) << WORKERS[r] << " workers";
    }
    ASSERT_FALSE(runs[0].empty());
    for (size_t r = 1; r < std::size(WORKERS); r++) {
        ASSERT_EQ(runs[0].size(), runs[r].size());
        for (size_t k = 0; k < runs[0].size(); k++)
            ASSERT_EQ(runs[0][k], runs[r][k]) << WORKERS[r] << " workers, value " << k;
    }
}

// The same start rides the same race whatever race ran before it in the
// process: expert robots started from the same tick give the same checksum
// every tick up to ten seconds past the drop after each of these races as
// they gave first. The rider leaning on the gate starts from the same
// tick, so his gate drops when the robots' gates do, and his race is left
// while they fall.
TEST_F(RaceStart, TheSameStartRidesTheSameRaceWhateverRaceRanBefore)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr int ROBOTS = 3;  // the sanitizers slow the physics many times over
#else
    constexpr int ROBOTS = 10;
#endif
    constexpr int SEED_TICK = 777;  // the ended race's tick seeds the shuffle and the gate drop
    auto ride = [&]() {
        for (int i = 0; i < MAX_BIKES; i++)
            slots[i] = i < ROBOTS ? SLOT_ROBOT : SLOT_EMPTY;
        race.tick = SEED_TICK;
        start_race(slots, 0, 0, 0, 3, 2);
        std::vector<std::string> sums;
        while (race.tick < race.gate_drop_tick + 10 * TICK_RATE) {
            sim_tick();
            sums.push_back(testrace::race_checksum());
        }
        return sums;
    };
    const struct {
        const char *race_before;
        void (*run)();
    } cases[] = {
        {"a rider leaning on the gate, left while it falls",
         [] { testrace::ride_leaning_on_the_gate(SEED_TICK, 3, 8); }},
        {"novices on the other track, past their drop",
         [] {
             int novices[MAX_BIKES] = {};
             for (int i = 0; i < 6; i++)
                 novices[i] = SLOT_ROBOT;
             settings.track.index = 1;
             race.tick = 4321;
             start_race(novices, 0, 0, 0, 1, 0);
             settings.track.index = 0;
             while (race.tick < race.gate_drop_tick + 4 * TICK_RATE)
                 sim_tick();
         }},
        {"a time trial",
         [] {
             start_race(nullptr, 0, 0, 0, 1, 0);
             for (int t = 0; t < 4 * TICK_RATE; t++)
                 sim_tick();
         }},
    };
    const std::vector<std::string> first = ride();
    ASSERT_FALSE(first.empty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.race_before);
        c.run();
        if (HasFatalFailure())
            return;
        const std::vector<std::string> again = ride();
        ASSERT_EQ(again.size(), first.size());
        for (size_t t = 0; t < first.size(); t++)
            ASSERT_TRUE(again[t] == first[t]) << "the race differs from tick " << t + 1;
    }
}

// A race throws roost: a rider at full throttle off the starting gate spins
// his rear wheel and the clods fly, each driving its own billboard (standing
// at the clod, with its kind's texture), the billboards of the clods not
// flying blank; the next race start empties the pool again.
TEST_F(RaceStart, ARiderOffTheGateThrowsRoostThatTheNextStartClears)
{
    struct KeepDensity {
        int saved = options.roost_frequency;
        ~KeepDensity() { options.roost_frequency = saved; }
    } keep;
    options.roost_frequency = 1000;
    slots[0] = SLOT_HUMAN;
    for (int i = 1; i < 6; i++)
        slots[i] = SLOT_ROBOT;
    start_race(slots, 0, 0, 0, 1, 0);
    ASSERT_GE(track_objects.billboards.count, ROOST_BILLBOARD_COUNT);
    EXPECT_EQ(roost_active_count(), 0);
    race.gate_drop_tick = race.tick + 1;
    int most = 0;
    for (int t = 0; t < 4 * 128; t++) {
        bike_set_clutch(race.bikes[0], 1);
        bike_set_throttle(race.bikes[0], 1);
        sim_tick();
        most = std::max(most, roost_active_count());
    }
    EXPECT_GT(most, 100);
    ASSERT_GT(roost_active_count(), 0);
    std::vector<char> flying(ROOST_BILLBOARD_COUNT, 0);
    for (const RoostClod *c = roost_active_list; c; c = c->next) {
        const int k = static_cast<int>(c - roost_clods);
        flying[static_cast<size_t>(k)] = 1;
        const Billboard *b = track_billboard(k);
        EXPECT_EQ(c->billboard, k);
        EXPECT_EQ(std::memcmp(b->position, c->pos, sizeof c->pos), 0) << "clod " << k;
        EXPECT_EQ(b->texture, c->type->texture);
    }
    for (int k = 0; k < ROOST_BILLBOARD_COUNT; k++) {
        if (!flying[static_cast<size_t>(k)]) {
            EXPECT_EQ(track_billboard(k)->texture, 0u) << "billboard " << k;
        }
    }

    start_race(slots, 0, 0, 0, 1, 0);
    EXPECT_EQ(roost_active_count(), 0);
}

// ---- The collision pass and the starting gate, by what they touch ----

// Joints on the bike's bodies: its own six and the tick's contacts.
int joints_on(const Bike *bike)
{
    int n = 0;
    for (dBodyID body : bike->bodies)
        n += dBodyGetNumJoints(body);
    return n;
}

// Moves every body of the bike by d.
void move_bike(Bike *bike, const float d[3])
{
    for (dBodyID body : bike->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + d[0], p[1] + d[1], p[2] + d[2]);
    }
}

TEST_F(RaceStart, TheObjectPassCollidesTheStatuesOfEveryCellAroundTheBikeEachOnce)
{
    slots[0] = SLOT_HUMAN;
    start_race(slots, 0, 0, 0, 1, 0);
    Bike *bike = race.bikes[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_GE(start_gates.count, 6);
    // Five gates stacked where the bike leans on each of them: the rider's
    // own gate moved back onto the bike until it touches.
    Statue *own = track_statue(start_gates.statues[0]);
    ASSERT_TRUE(own && own->shape);
    float frame_at_start[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], frame_at_start);
    const float gate_at_start[3] = {own->position[0], own->position[1], own->position[2]};
    bool touching = false;
    for (int step = 0; step <= 20 && !touching; step++) {
        for (int k = 0; k < 3; k++)
            own->position[k] = gate_at_start[k] + (frame_at_start[k] - gate_at_start[k]) * step / 20.0f;
        touching = bike_collide_shape(bike, own->shape, nullptr, own->position, &own->orientation[0][0], 0);
    }
    ASSERT_TRUE(touching) << "the gate never touches the bike";
    physics_contacts_empty();
    int gate[5];
    for (int k = 0; k < 5; k++) {
        gate[k] = start_gates.statues[k];
        Statue *s = track_statue(gate[k]);
        ASSERT_TRUE(s && s->shape);
        std::memcpy(s->position, own->position, sizeof s->position);
        std::memcpy(s->orientation, own->orientation, sizeof s->orientation);
    }
    // Bike and gates together to the middle of the field, the frame a foot
    // from the corner of four grid cells (3 and 4 each way).
    const float extent = game.terrain->extent;
    float frame[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], frame);
    const float d[3] = {extent * 0.5f + 1 - frame[0], 0, extent * 0.5f - 1 - frame[2]};
    move_bike(bike, d);
    for (int k = 0; k < 5; k++)
        v3_add(track_statue(gate[k])->position, track_statue(gate[k])->position, d);
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], frame);
    ASSERT_EQ(statue_grid_cell(frame[0] - 6, extent), 3);
    ASSERT_EQ(statue_grid_cell(frame[0] + 6, extent), 4);
    ASSERT_EQ(statue_grid_cell(frame[2] - 6, extent), 3);
    ASSERT_EQ(statue_grid_cell(frame[2] + 6, extent), 4);

    // The grid as the pass should find it: one gate in each of three of the
    // cells, one in both of the fourth and its neighbour, and one only in a
    // cell out of the bike's reach.
    for (DynArray &cell : statue_grid)
        cell.count = 0;
    auto list = [](int cx, int cz, int index) {
        dynarray_append(&statue_grid[cx + STATUE_GRID_SIDE * cz], &index);
    };
    list(3, 3, gate[0]);
    list(4, 3, gate[1]);
    list(3, 4, gate[2]);
    list(3, 4, gate[3]);
    list(4, 4, gate[3]);
    list(6, 4, gate[4]);

    // What each gate within reach gives on its own, with the terrain's.
    const int own_joints = joints_on(bike);
    bike_collide_terrain(bike);
    for (int k = 0; k < 4; k++) {
        Statue *s = track_statue(gate[k]);
        ASSERT_TRUE(bike_collide_shape(bike, s->shape, nullptr, s->position, &s->orientation[0][0], 0));
    }
    const int expected = joints_on(bike) - own_joints;
    physics_contacts_empty();

    race.tick = 777;
    for (int k = 0; k < 5; k++)
        track_statue(gate[k])->last_hit_tick = -1;
    bike_object_pass(bike);
    EXPECT_EQ(joints_on(bike) - own_joints, expected) << "every gate within reach once";
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(track_statue(gate[k])->last_hit_tick, 777) << "gate " << k;
    EXPECT_EQ(track_statue(gate[4])->last_hit_tick, -1) << "a cell out of reach";
    physics_contacts_empty();
    statue_grid_rebuild();
}

// The tilt of a gate's statue from flat on the terrain, radians.
double gate_tilt_angle(int g)
{
    const Statue *s = track_statue(start_gates.statues[g]);
    float flat[3][3];
    orient_on_terrain(flat, s->position[0], s->position[2], s->angle);
    // The up axis of the statue against that of the flat pose.
    double c = 0;
    for (int r = 0; r < 3; r++)
        c += flat[r][1] * s->orientation[r][1];
    return std::acos(std::clamp(c, -1.0, 1.0));
}

TEST_F(RaceStart, TheStartingGateFallsInAnEighthOfASecondUnlessLeanedOnAndStaysAfterTenSeconds)
{
    slots[0] = SLOT_HUMAN;
    start_race(slots, 0, 0, 0, 1, 0);
    ASSERT_GE(start_gates.count, 3);
    ASSERT_GE(start_gates.statues[1], 0);
    ASSERT_GE(start_gates.statues[2], 0);
    // Gate 2 has no rider; gate 1 is leaned on in the ticks the case says.
    const double up = 3 * M_PI / 16;
    race.tick = race.gate_drop_tick - 3;
    for (int i = 0; i < 3; i++)
        sim_tick();
    EXPECT_NEAR(gate_tilt_angle(2), up, 1e-4) << "standing until the drop";
    EXPECT_NEAR(gate_tilt_angle(1), up, 1e-4);
    Statue *leaned = track_statue(start_gates.statues[1]);
    // Tick t of the loop runs at the drop tick + t - 1: from t = 2 on every
    // tick takes a sixteenth of the tilt, except while gate 1 is leaned on.
    for (int t = 1; t <= 24; t++) {
        if (t >= 5 && t < 9)  // a bike leans on gate 1 in these four ticks
            leaned->last_hit_tick = race.tick;
        sim_tick();
        SCOPED_TRACE(::testing::Message() << "tick " << t << " of the drop");
        if (t == 4 || t == 8) {
            EXPECT_NEAR(gate_tilt_angle(1), up * 13 / 16, 1e-3) << "held while leaned on";
        }
        if (t == 9) {
            EXPECT_NEAR(gate_tilt_angle(2), up * 0.5, 1e-3) << "half way down 1/16 s after the drop";
        }
        if (t == 17) {
            EXPECT_NEAR(gate_tilt_angle(2), 0, 1e-3) << "flat 1/8 s after the drop";
            EXPECT_NEAR(gate_tilt_angle(1), up * 4 / 16, 1e-3) << "four ticks behind";
        }
    }
    EXPECT_NEAR(gate_tilt_angle(1), 0, 1e-3) << "flat once released";

    // Ten seconds after the drop a gate keeps whatever pose it has.
    race.gate_tilt[2] = 0.5f;
    race.tick = race.gate_drop_tick + 10 * TICK_RATE + 1;
    sim_tick();
    EXPECT_NEAR(gate_tilt_angle(2), 0, 1e-3);
    EXPECT_EQ(race.gate_tilt[2], 0.5f);
}

// A bike leaning on a falling gate holds it back, but not past the gate's
// ten seconds: in their last tick every gate still up lies flat, so a bike
// resting under its edge gets away then at the latest.
TEST_F(RaceStart, AGateLeanedOnToTheEndOfTheGateTimeLiesFlatInItsLastTick)
{
    slots[0] = SLOT_HUMAN;
    start_race(slots, 0, 0, 0, 1, 0);
    ASSERT_GE(start_gates.count, 2);
    ASSERT_GE(start_gates.statues[1], 0);
    Statue *leaned = track_statue(start_gates.statues[1]);
    const double up = 3 * M_PI / 16;
    const int window_end = race.gate_drop_tick + 10 * TICK_RATE;
    // Gate 1 has no rider: a bike leans on it in every tick after the drop.
    race.tick = race.gate_drop_tick - 1;
    while (race.tick <= window_end) {
        if (race.tick > race.gate_drop_tick)
            leaned->last_hit_tick = race.tick;
        sim_tick();
        if (race.tick == race.gate_drop_tick + 8 * TICK_RATE) {
            EXPECT_NEAR(gate_tilt_angle(1), up, 1e-4) << "held back while leaned on";
        }
    }
    EXPECT_NEAR(gate_tilt_angle(1), 0, 1e-3) << "flat after the gate time";
}

// A start on gate 0 as the keys ride it: the throttle key held from the
// start or pressed after the drop, the clutch lever left alone, ridden to
// 3 s after the drop.
struct GateStart {
    bool leaned_at_drop = false;  // the front wheel on the gate in the tick of the drop
    float moved_before_drop = 0;  // ft from the bike's place on the gate
    double gate_tilt_after = 0;   // the gate's tilt 1/4 s after the drop
    float distance[4] = {}, speed[4] = {};  // ft from its place, ft/s; 0..3 s after the drop
};

GateStart ride_gate_start(bool held_from_start)
{
    GateStart out;
    int slots[MAX_BIKES];
    for (int i = 0; i < MAX_BIKES; i++)
        slots[i] = i == 0 ? SLOT_HUMAN : SLOT_EMPTY;
    race.tick = 777;  // the same gate drop every time
    start_race(slots, 0, 0, 0, 1, 0);
    Bike *bike = race.bikes[0];
    if (!bike || start_gates.count < 1 || start_gates.statues[0] < 0) {
        ADD_FAILURE() << "no bike on a starting gate";
        return out;
    }
    const Statue *gate = track_statue(start_gates.statues[0]);
    float place[3], p[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], place);
    SitDabState sit_dab{};
    while (race.tick <= race.gate_drop_tick + 3 * TICK_RATE) {
        ControlInputs in{};
        in.channel[CONTROL_THROTTLE] = held_from_start || race.tick > race.gate_drop_tick ? 1.0f : 0.0f;
        controls_hand_over(bike, &in, &sit_dab, settings.reverse_steering.index == 1, 0, TICK_LENGTH);
        sim_tick();
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
        const float moved = std::hypot(p[0] - place[0], p[2] - place[2]);
        const int since_drop = race.tick - 1 - race.gate_drop_tick;  // of the tick just run
        if (since_drop == 0) {
            out.leaned_at_drop = gate->last_hit_tick == race.gate_drop_tick;
            out.moved_before_drop = moved;
        }
        if (since_drop == TICK_RATE / 4)
            out.gate_tilt_after = gate_tilt_angle(0);
        if (since_drop >= 0 && since_drop % TICK_RATE == 0) {
            out.distance[since_drop / TICK_RATE] = moved;
            out.speed[since_drop / TICK_RATE] = bike_speed(bike);
        }
    }
    return out;
}

struct HeldThrottleCase {
    const char *name;
    int arcade;              // Arcade Physics: No 0, Yes 1
    float auto_clutch_rpms;  // 5000 the default; 0 the least, the clutch biting from idle
};

class ThrottleHeldThroughTheDrop : public RaceStart, public ::testing::WithParamInterface<HeldThrottleCase> {};

// A rider who holds the throttle from the start, the clutch lever left
// alone, drives his front wheel against the raised gate before the drop and
// keeps it there. When the gate drops it falls all the same and he is away
// like a rider who waited for the drop to open the throttle, instead of
// standing behind it on a spinning (or, with the clutch closing from idle,
// lugging) rear wheel while the field leaves. The rider who waited sets the
// distance: the one who held on is no further behind than a quarter of it.
TEST_P(ThrottleHeldThroughTheDrop, TheBikeLeavesTheGateWhenItDrops)
{
    const HeldThrottleCase &c = GetParam();
    settings.arcade.index = c.arcade;
    settings.auto_clutch_rpms.value = c.auto_clutch_rpms;
    const GateStart waited = ride_gate_start(false);
    const GateStart held = ride_gate_start(true);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(held.leaned_at_drop) << "the front wheel against the gate when it drops";
    ASSERT_FALSE(waited.leaned_at_drop);
    EXPECT_LT(held.moved_before_drop, 2) << "held back by the gate until the drop";
    EXPECT_NEAR(held.gate_tilt_after, 0, 1e-3) << "the gate down a quarter of a second after the drop";
    for (int s = 1; s <= 3; s++) {
        SCOPED_TRACE(::testing::Message() << s << " s after the drop");
        EXPECT_GT(held.speed[s], held.speed[s - 1]) << "the speed rising";
    }
    EXPECT_GT(waited.distance[3], 20) << "the rider who waited is away";
    EXPECT_GT(held.distance[3], 0.75f * waited.distance[3])
        << "away from the gate like the rider who waited (" << waited.distance[3] << " ft), not standing at "
        << held.speed[3] << " ft/s";
}

INSTANTIATE_TEST_SUITE_P(
    ArcadeAndSimulationWithAndWithoutAutoClutch, ThrottleHeldThroughTheDrop,
    ::testing::Values(HeldThrottleCase{"Simulation_AutoClutch", 0, 5000},
                      HeldThrottleCase{"Simulation_NoAutoClutch", 0, 0}, HeldThrottleCase{"Arcade_AutoClutch", 1, 5000},
                      HeldThrottleCase{"Arcade_NoAutoClutch", 1, 0}),
    [](const ::testing::TestParamInfo<HeldThrottleCase> &info) { return std::string(info.param.name); });

// Straight on through turn one on the throttle: up Rabbit Hill's rim bank,
// off its top past the field's edge, down onto the ground beyond and on
// along it, with the track's statues, gates and timing in the tick as in
// the game.
TEST_F(RaceStart, ARiderStraightOnThroughTurnOneRidesOverTheRimAndOnBeyondTheField)
{
    slots[0] = SLOT_HUMAN;
    start_race(slots, 0, 0, 0, 1, 0);
    Bike *bike = race.bikes[0];
    ASSERT_NE(bike, nullptr);
    const float extent = game.terrain->extent;
    race.tick = race.gate_drop_tick + TICK_RATE / 2;  // the gate lies flat
    float p[3] = {0, 0, 0}, furthest = 0;
    for (int t = 0; t < 25 * TICK_RATE && furthest <= extent + 450; t++) {
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 1);
        sim_tick();
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
        ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[2])) << t;
        furthest = std::max(furthest, p[0]);
    }
    EXPECT_GT(furthest, extent + 450) << "held at the rim near x = " << p[0];
    EXPECT_GT(bike_speed(bike), 20);
}

TEST_F(RaceStart, OnlineTheOwnBikeCollidesWithTheRidersHeardWithinASecondWhenInTheRace)
{
    slots[0] = SLOT_HUMAN;
    slots[1] = slots[2] = SLOT_NETWORK;
    const int socket = udp_open();
    ASSERT_NE(socket, -1);
    struct Case {
        int own_slot;
        int silent[2];  // ticks since each remote rider's last state
        bool hit[2];
        const char *why;
    } cases[] = {
        {0, {10, 10}, {true, true}, "racing, both heard"},
        {0, {10, 200}, {true, false}, "racing, the second silent for over a second"},
        {0, {128, 127}, {false, true}, "a second is too long"},
        {NO_SLOT, {10, 10}, {false, false}, "warming up: no bike-to-bike contacts"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        net.socket = -1;
        start_race(slots, 0, 0, 0, 1, 0);
        Bike *own = race.bikes[0];
        ASSERT_TRUE(own && race.bikes[1] && race.bikes[2]);
        ASSERT_EQ(race.rider_kind[1], RIDER_REMOTE);
        ASSERT_EQ(race.rider_kind[2], RIDER_REMOTE);
        net.socket = socket;
        net.client_id = 0;
        net.own_slot = c.own_slot;
        race.tick = 5000;
        // Both remote bikes where the own bike stands, at rest, as the
        // states received for them say (extrapolating keeps them there).
        for (dBodyID body : own->bodies) {
            dBodySetLinearVel(body, 0, 0, 0);
            dBodySetAngularVel(body, 0, 0, 0);
        }
        PackedBikeState state;
        bike_pack_state(own, &state);
        for (int k = 0; k < 2; k++) {
            // Twice: the speed a state gives comes from the one before.
            for (int twice = 0; twice < 2; twice++)
                bike_apply_packed_state(race.bikes[1 + k], &state, PACKED_BIKE_STATE_VERSION, 1);
            net.last_state_tick[1 + k] = race.tick - c.silent[k];
        }
        sim_tick();
        for (int k = 0; k < 2; k++)
            EXPECT_EQ(race.bikes[1 + k]->last_bike_hit_tick == 5000, c.hit[k]) << "remote rider " << k + 1;
        EXPECT_EQ(own->last_bike_hit_tick == 5000, c.hit[0] || c.hit[1]);
    }
    net.socket = -1;
    udp_close(socket);
    net.client_id = net.own_slot = NO_SLOT;
}

}  // namespace
