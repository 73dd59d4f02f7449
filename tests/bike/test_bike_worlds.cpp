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
    struct Case {
        const char *what;
        float gaps[2];
        float vx[3];
        bool share01, share12;
    } cases[] = {
        {"far apart", {8 * reach, 8 * reach}, {0, 0, 0}, false, false},
        {"the first two within reach", {1.5f * reach, 8 * reach}, {0, 0, 0}, true, false},
        {"a chain of three", {1.5f * reach, 1.5f * reach}, {0, 0, 0}, true, true},
        {"apart again", {8 * reach, 8 * reach}, {0, 0, 0}, false, false},
        // The bounds the collision pass meets bikes by, whatever their speed.
        {"just within reach", {2 * reach - 0.05f, 8 * reach}, {0, 0, 0}, true, false},
        {"just out of reach", {2 * reach + 0.25f, 8 * reach}, {0, 0, 0}, false, false},
        {"just out of reach, closing fast", {2 * reach + 0.25f, 8 * reach}, {100, -100, 0}, false, false},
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
