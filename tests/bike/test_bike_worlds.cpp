// The worlds the bikes live in: a bike made again in another world rides on
// bit for bit as if it had stayed, its thrown rider and the joints of its
// last control step with it; bikes share a world exactly while they may
// touch, and part again.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/bike_worlds.h"
#include "bike/physics_world.h"
#include "common/bike_scene_fixture.h"
#include "terrain/terrain.h"

namespace {

using testscene::ScenePtr;

std::vector<double> bike_state(const Bike *bike)
{
    std::vector<double> state;
    for (dBodyID body : bike->bodies) {
        const dReal *parts[6] = {dBodyGetPosition(body), dBodyGetQuaternion(body), dBodyGetLinearVel(body),
                                 dBodyGetAngularVel(body), dBodyGetForce(body),   dBodyGetTorque(body)};
        for (int p = 0; p < 6; p++)
            state.insert(state.end(), parts[p], parts[p] + (p == 1 ? 4 : 3));
    }
    return state;
}

struct Ride {
    std::vector<double> states;  // every tick's, one after the other
    int thrown_ticks = 0;        // ticks with the rider off the bike
    int recovered = 0;           // the rider back on the seat after a throw
};

// One bike at full throttle over the default track's hills, steering hard
// from side to side for twelve seconds: it falls, its rider is thrown, and
// he is put back on the seat. With `hop`, the bike is made again in a world
// of another slot before every tick (and the tick's grouping brings it
// back), so each tick begins with two moves.
Ride ride_over_the_hills(bool hop)
{
    Ride ride;
    ScenePtr scene(bike_scene_new("@rabbithill"));
    if (!scene)
        return ride;
    const float centre = scene->terrain->extent / 2;
    Bike *bike = bike_scene_add(scene.get(), "crf250(2009)", centre, centre, 0);
    bike_set_auto_shift(bike, 1);
    for (int t = 0; t < 12 * 128; t++) {
        bike_set_throttle(bike, 1);
        bike_set_steer(bike, std::sin(0.05f * static_cast<float>(t)));
        if (hop)
            bike_move_to_world(bike, physics_group_world(bike->slot + 1 + t % 2));
        const bool was_thrown = bike->crash_timer > 0;
        bike_scene_step(scene.get());
        ride.thrown_ticks += bike->crash_timer > 0;
        ride.recovered += was_thrown && bike->crash_timer == 0;
        std::vector<double> now = bike_state(bike);
        ride.states.insert(ride.states.end(), now.begin(), now.end());
    }
    return ride;
}

TEST(BikeWorlds, ABikeMadeAgainInAnotherWorldEveryTickRidesAsOneThatStays)
{
    Ride stays = ride_over_the_hills(false);
    ASSERT_FALSE(stays.states.empty());
    const int moves_before = physics.world_moves;
    Ride hops = ride_over_the_hills(true);
    EXPECT_GT(physics.world_moves, moves_before);
    // The ride is one that throws its rider and puts him back.
    EXPECT_GT(stays.thrown_ticks, 0);
    EXPECT_GT(stays.recovered, 0);
    ASSERT_EQ(stays.states.size(), hops.states.size());
    const size_t per_tick = stays.states.size() / (12 * 128);
    for (size_t k = 0; k < stays.states.size(); k++)
        ASSERT_EQ(stays.states[k], hops.states[k]) << "tick " << k / per_tick << ", value " << k % per_tick;
}

dWorldID world_of(const Bike *bike)
{
    return dBodyGetWorld(bike->bodies[BIKE_BODY_FRAME]);
}

// Three bikes on flat ground, side by side along x, facing -z.
struct Row {
    ScenePtr scene = testscene::flat_scene();
    Bike *bikes[3] = {};
    float centre = 0;

    Row()
    {
        if (!scene)
            return;
        centre = scene->terrain->extent / 2;
        for (int i = 0; i < 3; i++)
            bikes[i] = bike_scene_add(scene.get(), "crf250(2009)", centre + 40.0f * i, centre, 0);
    }
    // Frames `gaps` apart along x (from bike 0); bike i moving at vx[i].
    void place(const float gaps[2], const float vx[3])
    {
        float x = centre;
        for (int i = 0; i < 3; i++) {
            const dReal *p = dBodyGetPosition(bikes[i]->bodies[BIKE_BODY_FRAME]);
            bike_translate(bikes[i], x - static_cast<float>(p[0]), 0, 0);
            for (dBodyID body : bikes[i]->bodies) {
                const dReal *v = dBodyGetLinearVel(body);
                dBodySetLinearVel(body, vx[i], v[1], v[2]);
            }
            if (i < 2)
                x += gaps[i];
        }
    }
};

TEST(BikeWorlds, BikesShareAWorldWhileTheyMayTouchAndPartWhenApart)
{
    Row row;
    ASSERT_TRUE(row.scene);
    const float reach = bike_contact_reach(row.bikes[0]);
    ASSERT_GT(reach, 1.0f);
    // Side by side in one pose, the parts of two bikes first meet at the
    // width of the largest part's sphere, well inside the bounds' reach.
    BikePartBounds parts;
    bike_part_bounds(row.bikes[0], &parts);
    float touch = 0;
    for (float radius : parts.radius)
        touch = std::fmax(touch, 2 * radius);
    ASSERT_LT(touch + 1, 2 * reach);
    struct Case {
        const char *what;
        float gaps[2];
        float vx[3];
        bool share01, share12;
    } cases[] = {
        {"far apart", {8 * reach, 8 * reach}, {0, 0, 0}, false, false},
        {"the first two touching", {0.9f * touch, 8 * reach}, {0, 0, 0}, true, false},
        {"a chain of three", {0.9f * touch, 0.9f * touch}, {0, 0, 0}, true, true},
        {"apart again", {8 * reach, 8 * reach}, {0, 0, 0}, false, false},
        // The bounds by which the collision pass tests a pair meet, but no
        // part can reach a part of the other.
        {"bounds meeting, parts clear", {2 * reach - 0.5f, 2 * reach - 0.5f}, {0, 0, 0}, false, false},
        // Parts that the collision pass could touch, whatever their speed.
        {"just within reach", {touch - 0.05f, 8 * reach}, {0, 0, 0}, true, false},
        {"just out of reach", {touch + 0.25f, 8 * reach}, {0, 0, 0}, false, false},
        {"just out of reach, closing fast", {touch + 0.25f, 8 * reach}, {100, -100, 0}, false, false},
    };
    for (const Case &c : cases) {
        row.place(c.gaps, c.vx);
        bike_worlds_group(row.bikes, 3);
        EXPECT_EQ(world_of(row.bikes[0]) == world_of(row.bikes[1]), c.share01) << c.what;
        EXPECT_EQ(world_of(row.bikes[1]) == world_of(row.bikes[2]), c.share12) << c.what;
        // A group lives in the world of its lowest slot; a bike alone in its own.
        EXPECT_EQ(world_of(row.bikes[0]), physics_group_world(0)) << c.what;
        EXPECT_EQ(world_of(row.bikes[2]), physics_group_world(c.share12 ? (c.share01 ? 0 : 1) : 2)) << c.what;
        EXPECT_NE(world_of(row.bikes[0]), physics.world) << c.what;
    }
}

// Two bikes ridden head on into each other over flat ground: every contact
// between them is made within one world, and once they have come apart
// each is in a world of its own again.
TEST(BikeWorlds, BikesRiddenIntoEachOtherTouchOnlyWithinAWorld)
{
    ScenePtr scene = testscene::flat_scene();
    ASSERT_TRUE(scene);
    const float centre = scene->terrain->extent / 2;
    Bike *bikes[2] = {bike_scene_add(scene.get(), "crf250(2009)", centre, centre + 30, 0),
                      bike_scene_add(scene.get(), "crf250(2009)", centre + 1, centre - 30, 3.14159f)};
    int hit_ticks = 0, shared_ticks = 0, apart_after_hit = 0;
    for (int t = 0; t < 8 * 128; t++) {
        for (Bike *bike : bikes)
            bike_set_throttle(bike, t < 2 * 128 ? 0.5f : 0.0f);
        bike_scene_step(scene.get());
        const bool shared = world_of(bikes[0]) == world_of(bikes[1]);
        shared_ticks += shared;
        if (bikes[0]->last_bike_hit_tick == scene->tick - 1) {
            hit_ticks++;
            EXPECT_TRUE(shared) << "tick " << t;
        }
        apart_after_hit += hit_ticks > 0 && !shared;
    }
    EXPECT_GT(hit_ticks, 0);
    EXPECT_GT(shared_ticks, hit_ticks);
    EXPECT_EQ(physics.cross_world_joints, 0);
    EXPECT_GT(apart_after_hit, 0);
}

}  // namespace

// Six bikes ridden at each other in two files over flat ground, weaving:
// whether each world makes its contacts on a worker thread of its own or
// the contacts of the whole field are made one after the other before the
// step, every body moves the same bits.
struct Pack {
    std::vector<double> states;
    int hit_ticks = 0;
    int grouped_ticks = 0;  // ticks with two bikes or more in one world
};

enum PackTick { CONTACTS_IN_TURN, WORLDS_SIDE_BY_SIDE };

Pack ride_pack(PackTick how, int workers)
{
    Pack pack;
    struct NoWorkersAfter {
        ~NoWorkersAfter() { physics_set_workers(0); }
    } reset;
    physics_set_workers(workers);
    ScenePtr scene = testscene::flat_scene();
    if (!scene)
        return pack;
    const float centre = scene->terrain->extent / 2;
    Bike *bikes[6];
    for (int i = 0; i < 6; i++) {
        const bool north = i % 2 == 0;
        bikes[i] = bike_scene_add(scene.get(), "crf250(2009)", centre + 8.0f * static_cast<float>(i / 2),
                                  centre + (north ? 40.0f : -40.0f), north ? 0.0f : 3.14159f);
    }
    for (int t = 0; t < 6 * 128; t++) {
        for (int i = 0; i < 6; i++) {
            bike_set_throttle(bikes[i], t < 3 * 128 ? 0.6f : 0.0f);
            bike_set_steer(bikes[i], 0.3f * std::sin(0.03f * static_cast<float>(t + 40 * i)));
        }
        if (how == CONTACTS_IN_TURN) {
            bike_scene_collide(scene.get());
            bike_scene_advance(scene.get());
        } else {
            bike_scene_step(scene.get());
        }
        bool hit = false, grouped = false;
        for (int i = 0; i < 6; i++) {
            hit = hit || bikes[i]->last_bike_hit_tick == scene->tick - 1;
            for (int j = i + 1; j < 6; j++)
                grouped = grouped || world_of(bikes[i]) == world_of(bikes[j]);
            std::vector<double> now = bike_state(bikes[i]);
            pack.states.insert(pack.states.end(), now.begin(), now.end());
        }
        pack.hit_ticks += hit;
        pack.grouped_ticks += grouped;
    }
    return pack;
}

TEST(BikeWorlds, WorldsCollidingSideBySideMoveAsContactsMadeInTurn)
{
    Pack in_turn = ride_pack(CONTACTS_IN_TURN, 0);
    ASSERT_FALSE(in_turn.states.empty());
    // The files meet: bikes touch, share worlds, and part again.
    EXPECT_GT(in_turn.hit_ticks, 0);
    EXPECT_GT(in_turn.grouped_ticks, in_turn.hit_ticks);
    EXPECT_LT(in_turn.grouped_ticks, 6 * 128);
    for (int workers : {0, 3}) {
        Pack side_by_side = ride_pack(WORLDS_SIDE_BY_SIDE, workers);
        ASSERT_EQ(side_by_side.states.size(), in_turn.states.size()) << workers << " workers";
        size_t first_difference = 0;
        while (first_difference < in_turn.states.size() &&
               side_by_side.states[first_difference] == in_turn.states[first_difference])
            first_difference++;
        EXPECT_EQ(first_difference, in_turn.states.size())
            << workers << " workers: tick " << first_difference / (in_turn.states.size() / (6 * 128));
    }
}
