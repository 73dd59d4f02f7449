// The ground searched ahead of the terrain collisions, on worker threads:
// bikes riding into each other over the default track's hills ride bit for
// bit the same race with and without workers; a search is used only for the
// pose it was made at, so a bike moved after it meets the ground where it
// now stands.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "common/bike_scene_fixture.h"
#include "terrain/terrain.h"

namespace {

using testscene::ScenePtr;

struct NoWorkersAfter {
    ~NoWorkersAfter() { physics_set_workers(0); }
};

// Every body of every bike, bit for bit.
std::vector<double> scene_state(const BikeScene *scene)
{
    std::vector<double> state;
    for (int i = 0; i < scene->bike_count; i++)
        for (dBodyID body : scene->bikes[i]->bodies) {
            const dReal *p = dBodyGetPosition(body), *q = dBodyGetQuaternion(body);
            const dReal *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
            state.insert(state.end(), {p[0], p[1], p[2], q[0], q[1], q[2], q[3], v[0], v[1], v[2], w[0], w[1], w[2]});
        }
    return state;
}

// Twelve bikes in two rows facing each other across the field's middle,
// throttle open and steering about, for four seconds: they meet the hills,
// fall and run into each other. The states of every tick, one after the
// other, and how many ticks had a bike on its side or a rider thrown.
std::vector<double> ride_into_each_other(int workers, int *mishaps)
{
    physics_set_workers(workers);
    ScenePtr scene(bike_scene_new("@rabbithill"));
    if (!scene)
        return {};
    const float centre = scene->terrain->extent / 2;
    for (int i = 0; i < 12; i++) {
        Bike *bike = bike_scene_add(scene.get(), "crf250(2009)", centre - 30 + 6.0f * (i % 6),
                                    centre + (i < 6 ? -25.0f : 25.0f), i < 6 ? 3.14159f : 0.0f);
        bike_set_arcade_physics(bike, 1);
        bike_set_auto_shift(bike, 1);
    }
    std::vector<double> states;
    *mishaps = 0;
    for (int t = 0; t < 4 * 128; t++) {
        for (int i = 0; i < scene->bike_count; i++) {
            Bike *bike = scene->bikes[i];
            bike_set_throttle(bike, 0.8f);
            bike_set_steer(bike, 0.6f * std::sin(0.02f * static_cast<float>(t) + static_cast<float>(i)));
        }
        bike_scene_step(scene.get());
        for (int i = 0; i < scene->bike_count; i++)
            *mishaps += scene->bikes[i]->mishap != MISHAP_CLEAN || scene->bikes[i]->crash_timer > 0;
        std::vector<double> now = scene_state(scene.get());
        states.insert(states.end(), now.begin(), now.end());
    }
    return states;
}

TEST(GroundSearch, WorkerThreadsRideTheSameRaceBitForBit)
{
    NoWorkersAfter restore;
    int mishaps[2] = {0, 0};
    std::vector<double> alone = ride_into_each_other(0, &mishaps[0]);
    ASSERT_FALSE(alone.empty());
    std::vector<double> shared = ride_into_each_other(3, &mishaps[1]);
    ASSERT_EQ(alone.size(), shared.size());
    // The race is worth comparing: parts on the ground and riders thrown.
    EXPECT_GT(mishaps[0], 0);
    for (size_t k = 0; k < alone.size(); k++)
        ASSERT_EQ(alone[k], shared[k]) << "value " << k % (12 * 7 * 13) << " of tick " << k / (12 * 7 * 13);
    EXPECT_EQ(mishaps[0], mishaps[1]);
}

TEST(GroundSearch, ABikeMovedAfterTheSearchMeetsTheGroundWhereItStands)
{
    NoWorkersAfter restore;
    physics_set_workers(2);
    ScenePtr scene = testscene::flat_scene(10);
    ASSERT_NE(scene, nullptr);
    Bike *a = bike_scene_add(scene.get(), "crf250(2009)", 600, 600, 0);
    Bike *b = bike_scene_add(scene.get(), "crf250(2009)", 640, 600, 0);
    ASSERT_TRUE(a && b);
    bike_scene_run(scene.get(), 128);  // both settled on their wheels
    ASSERT_EQ(a->mishap, MISHAP_CLEAN);

    Bike *list[2] = {a, b};
    bike_ground_searches_begin(list, 2);
    // Sunk 2 ft after the search: the fork and the swingarm go under, and
    // the tyres sink deeper than they were searched at.
    bike_translate(a, 0, -2, 0);
    bike_collide_terrain(a);
    bike_collide_terrain(b);
    bike_ground_searches_end();
    EXPECT_EQ(a->mishap, MISHAP_NEW);
    EXPECT_EQ(b->mishap, MISHAP_CLEAN);
    const WheelContact searched_front = a->front_contact;

    float point[3], normal[3], depth;
    ASSERT_EQ(collide_torus_terrain(scene->terrain, &a->front_contact, point, normal, &depth), 1);
    EXPECT_EQ(searched_front.depth, depth);
    EXPECT_GT(depth, a->front_contact.tube_radius);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(searched_front.point[i], point[i]);
        EXPECT_EQ(searched_front.normal[i], normal[i]);
    }
    physics_contacts_empty();
}

}  // namespace
