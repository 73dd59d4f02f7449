// Crashes and collisions as a rider sees them: a wall throws him, he comes
// to rest, is pulled back onto the seat and rides on; a thrown rider slumps
// off the seat, his feet stay on the ground and his upper foot walks back
// to the bike before he remounts; each throw rule fires
// just above its threshold and not just below; bikes side by side bounce
// apart; forty bikes tangled together ride away.
//
// Bikes here carry bike_create's own defaults with arcade physics switched
// on (its roll motor stands a bike up again after a fall).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_crash.h"
#include "bike/bike_scene.h"
#include "common/bike_scene_fixture.h"
#include "bike/physics_world.h"
#include "resources/shape.h"
#include "terrain/terrain.h"

namespace {

using testscene::ScenePtr;
using testscene::flat_scene;

constexpr int TICKS_PER_S = 128;
constexpr float GROUND = 10;

// A statue's shape built in the test: a private instance over its local
// spheres, as the shape cache hands them out.
struct TestShape {
    explicit TestShape(std::vector<ShapeSphere> spheres) : local_spheres(std::move(spheres))
    {
        world_spheres = local_spheres;
        local.sphere_count = instance.sphere_count = static_cast<int>(local_spheres.size());
        local.spheres = local_spheres.data();
        instance.spheres = world_spheres.data();
        instance.base = &local;
        for (const ShapeSphere &s : local_spheres)
            instance.bound_radius =
                std::fmax(instance.bound_radius, std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] +
                                                           s.centre[2] * s.centre[2]) +
                                                     s.radius);
        local.bound_radius = instance.bound_radius;
    }
    std::vector<ShapeSphere> local_spheres, world_spheres;
    CollisionShape local{}, instance{};
};

// A wall across the -z direction: 13 ft wide, 7 ft high, spheres 1 ft apart.
TestShape wall_shape()
{
    std::vector<ShapeSphere> spheres;
    for (int x = -6; x <= 6; x++)
        for (int y = 0; y <= 6; y++)
            spheres.push_back({{static_cast<float>(x), static_cast<float>(y), 0}, 0.75f, 0.5f, 25000, 2500});
    return TestShape(spheres);
}

constexpr float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

double speed_of(dBodyID body)
{
    const dReal *v = dBodyGetLinearVel(body);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

bool rider_attached(const Bike *bike)
{
    return dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0) == bike->bodies[BIKE_BODY_RIDER];
}

Bike *arcade_bike(BikeScene *scene, float x, float z, float heading, const char *model = "crf250(2009)")
{
    Bike *bike = bike_scene_add(scene, model, x, z, heading);
    bike_set_arcade_physics(bike, 1);
    return bike;
}

TEST(BikeCrash, AWallThrowsTheRiderWhoComesBackAndRidesOn)
{
    ScenePtr scene = flat_scene(GROUND);
    ASSERT_NE(scene, nullptr);
    Bike *bike = arcade_bike(scene.get(), 640, 1200, 0);
    TestShape wall = wall_shape();
    const float wall_pos[3] = {640, GROUND, 1080};
    bike_scene_run(scene.get(), TICKS_PER_S);
    bike_set_clutch(bike, 1);
    int thrown_tick = -1, back_tick = -1, rest_ticks = 0;
    float top_speed = 0;
    for (int t = 0; t < 30 * TICKS_PER_S && back_tick < 0; t++) {
        float speed = bike_speed(bike);
        if (thrown_tick < 0)
            top_speed = std::fmax(top_speed, speed);
        bike_set_throttle(bike, thrown_tick < 0 && speed < 40 ? 1.0f : 0.0f);
        bike_scene_collide(scene.get());
        bike_collide_shape(bike, &wall.instance, nullptr, wall_pos, IDENTITY, 0);
        bike_scene_advance(scene.get());
        if (thrown_tick < 0 && bike->crash_timer > 0) {
            thrown_tick = t;
            EXPECT_GT(top_speed, 38) << "the bike was at speed when it hit";
            EXPECT_FALSE(rider_attached(bike));
        }
        if (thrown_tick >= 0 && bike->crash_timer > 0 && speed_of(bike->bodies[BIKE_BODY_RIDER]) < 2)
            rest_ticks++;
        if (thrown_tick >= 0 && bike->crash_timer == 0)
            back_tick = t;
        const dReal *r = dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER]);
        ASSERT_TRUE(std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]));
        ASSERT_GT(r[1], GROUND - 0.5) << "rider below the ground at tick " << t;
    }
    ASSERT_GE(thrown_tick, 0) << "the rider was never thrown";
    ASSERT_GE(back_tick, 0) << "the rider never came back";
    // The count-down runs only while he rests: 4 s of it, within the bound
    // that brings back a rider who never settles.
    EXPECT_GE(rest_ticks, CRASH_TICKS - 2);
    EXPECT_LE(back_tick - thrown_tick, CRASH_MAX_UNSETTLED + CRASH_TICKS + 2);
    EXPECT_TRUE(rider_attached(bike));

    // Back on the seat he walks the bike back from the wall and rides away.
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    double x0 = p[0], z0 = p[2];
    for (int t = 0; t < 10 * TICKS_PER_S; t++) {
        bool walking = t < 4 * TICKS_PER_S;
        bike_set_back_up(bike, walking ? 1.0f : 0.0f);
        bike_set_steer(bike, walking ? 0.0f : 1.0f);
        bike_set_throttle(bike, walking ? 0.0f : 0.4f);
        bike_scene_collide(scene.get());
        bike_collide_shape(bike, &wall.instance, nullptr, wall_pos, IDENTITY, 0);
        bike_scene_advance(scene.get());
    }
    p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    EXPECT_GT(std::hypot(p[0] - x0, p[2] - z0), 15);
    EXPECT_EQ(bike->crash_timer, 0);
}

class ThrowRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = flat_scene(GROUND);
        ASSERT_NE(scene, nullptr);
        bike = arcade_bike(scene.get(), 640, 640, 0);
        bike_scene_run(scene.get(), TICKS_PER_S);
        ASSERT_EQ(bike->crash_timer, 0);
    }
    // The rider's velocity set relative to the frame's at his position.
    void rider_speed_over_frame(float dv)
    {
        const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
        dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], v[0] + dv, v[1], v[2]);
        dBodySetAngularVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, 0);
    }
    ScenePtr scene;
    Bike *bike = nullptr;
};

TEST_F(ThrowRules, RiderMovingAgainstTheFrame)
{
    for (float dv : {30.0f, 32.0f}) {
        bike_reset_pose(bike);
        rider_speed_over_frame(dv);
        for (float *h : bike->rider_velocity_history) {
            const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_RIDER]);
            h[0] = static_cast<float>(v[0]);
            h[1] = static_cast<float>(v[1]);
            h[2] = static_cast<float>(v[2]);
        }
        bike_check_crash(bike);
        EXPECT_EQ(bike->crash_timer > 0, dv > 31) << dv << " ft/s";
    }
}

// The mean acceleration over four ticks, gravity added back: a landing of
// 44 g throws the rider, standing still (1 g) does not.
TEST_F(ThrowRules, MeanAccelerationOverFourTicks)
{
    struct Case {
        float g;
        bool thrown;
    } cases[] = {{1, false}, {42.5f, false}, {43.5f, true}, {44, true}};
    for (const Case &c : cases) {
        bike_reset_pose(bike);
        // Four ticks ago he fell at v0; now he stands: a = v0 / (4 dt) - g... set so |a| = c.g * 32.
        float dv = (c.g * 32 - 32) * 4 / TICKS_PER_S;
        for (float *h : bike->rider_velocity_history) {
            h[0] = 0;
            h[1] = -dv;
            h[2] = 0;
        }
        bike_check_crash(bike);
        EXPECT_EQ(bike->crash_timer > 0, c.thrown) << c.g << " g";
    }
}

// Upside down on the ground: thrown above 5 ft/s, not below, and not when
// right side up.
TEST_F(ThrowRules, UpsideDownRiderOnTheGround)
{
    struct Case {
        float speed;
        bool upside_down;
        bool thrown;
    } cases[] = {{4, true, false}, {6, true, true}, {10, false, false}};
    for (const Case &c : cases) {
        bike_reset_pose(bike);
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 0, 1, c.upside_down ? M_PI : 0);
        dBodySetRotation(rider, r);
        dBodySetPosition(rider, 640, GROUND + 0.5, 640);
        dBodySetLinearVel(rider, c.speed, 0, 0);
        bike_collide_terrain(bike);
        physics_contacts_empty();
        EXPECT_EQ(bike->crash_timer > 0, c.thrown) << c.speed << (c.upside_down ? " upside down" : " upright");
    }
}

// Struck by a statue or by another bike at 21 ft/s the rider is thrown, at
// 19 ft/s he is not.
TEST_F(ThrowRules, StruckByAStatueOrAnotherBike)
{
    TestShape post({{{0, 0, 0}, 0.5f, 0.5f, 25000, 2500}});
    for (float speed : {19.0f, 21.0f}) {
        bike_reset_pose(bike);
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        const dReal *r = dBodyGetPosition(rider);
        const float at[3] = {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]) - 0.5f};
        dBodySetLinearVel(rider, 0, 0, -speed);
        bike_collide_shape(bike, &post.instance, nullptr, at, IDENTITY, 0);
        physics_contacts_empty();
        EXPECT_EQ(bike->crash_timer > 0, speed > 20) << "statue at " << speed << " ft/s";
    }
    Bike *other = arcade_bike(scene.get(), 700, 640, 0);
    for (float speed : {19.0f, 21.0f}) {
        bike_reset_pose(bike);
        bike_reset_pose(other);
        // The other bike's front wheel against this rider, closing at speed.
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        const dReal *r = dBodyGetPosition(rider);
        // Its top tyre sphere 0.6 ft beside the rider's middle sphere.
        dBodyID wheel = other->bodies[BIKE_BODY_FRONT_WHEEL];
        dBodySetPosition(wheel, r[0] + 0.6, r[1] - other->info.front_wheel.tyre_radius, r[2]);
        dBodySetLinearVel(wheel, -speed, 0, 0);
        bike_collide_bike(other, bike);
        physics_contacts_empty();
        EXPECT_EQ(bike->crash_timer > 0, speed > 20) << "bike at " << speed << " ft/s";
        EXPECT_EQ(bike->last_bike_hit_tick, physics.tick);
        EXPECT_EQ(other->last_bike_hit_tick, physics.tick);
    }
}

// Statues of one shape share its sphere array: a bike that rides into the
// nearer of two hay bales, both tested every tick, meets it as it meets a
// bale with spheres of its own, tick for tick.
TEST(BikeCrash, StatuesSharingAShapeCollideAsWithTheirOwn)
{
    const char *name = "@haybale.shp";
    const float near[3] = {640, GROUND, 1130}, far[3] = {200, GROUND, 200};
    auto ride = [&](bool shared, std::vector<int> *hits) {
        ScenePtr scene = flat_scene(GROUND);
        Bike *bike = arcade_bike(scene.get(), 640, 1200, 0);
        CollisionShape *a = shared ? shape_instance_shared(name) : shape_instance_new(name);
        CollisionShape *b = shared ? shape_instance_shared(name) : shape_instance_new(name);
        for (int t = 0; t < 6 * TICKS_PER_S; t++) {
            bike_set_throttle(bike, 0.5f);
            bike_scene_collide(scene.get());
            // The far one first, then the near one, and the far one again.
            int hit = bike_collide_shape(bike, b, nullptr, far, IDENTITY, 0);
            hit += 2 * bike_collide_shape(bike, a, nullptr, near, IDENTITY, 0);
            hit += 4 * bike_collide_shape(bike, b, nullptr, far, IDENTITY, 0);
            hits->push_back(hit);
            bike_scene_advance(scene.get());
        }
        free(a);
        free(b);
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        return p[2];
    };
    std::vector<int> own_hits, shared_hits;
    double own_z = ride(false, &own_hits);
    double shared_z = ride(true, &shared_hits);
    EXPECT_EQ(shared_hits, own_hits);
    EXPECT_EQ(shared_z, own_z);
    int touching = 0;
    for (int hit : shared_hits) {
        EXPECT_TRUE(hit == 0 || hit == 2) << hit;
        touching += hit == 2;
    }
    EXPECT_GT(touching, 0) << "the bike reached the near statue";
}

TEST(BikeCrash, AThrownRiderWhoNeverSettlesIsBroughtBack)
{
    ScenePtr scene = flat_scene(GROUND);
    ASSERT_NE(scene, nullptr);
    Bike *bike = arcade_bike(scene.get(), 640, 640, 0);
    bike_scene_run(scene.get(), TICKS_PER_S);
    bike_throw_rider(bike);
    ASSERT_EQ(bike->crash_timer, CRASH_TICKS);
    int t = 0;
    for (; t < 20 * TICKS_PER_S && bike->crash_timer > 0; t++) {
        // Keep him moving, as a rider sliding off the field or jammed
        // under another bike would.
        dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 3, 0, 0);
        bike_scene_step(scene.get());
    }
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_LE(t, CRASH_MAX_UNSETTLED + CRASH_TICKS + 2);
    EXPECT_TRUE(rider_attached(bike));
}

// The deepest overlap of any two spheres of the two bikes' shapes.
double deepest_overlap(Bike *a, Bike *b)
{
    auto shapes = [](Bike *bike) {
        std::vector<std::pair<CollisionShape *, dBodyID>> out;
        CollisionShape *s[] = {bike->frame_shape, bike->fork_upper_shape, bike->fork_lower_shape, bike->swingarm_shape,
                               bike->rider_shape, bike->front_wheel_shape, bike->rear_wheel_shape};
        int body[] = {BIKE_BODY_FRAME, BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER, BIKE_BODY_SWINGARM, BIKE_BODY_RIDER,
                      BIKE_BODY_FRONT_WHEEL, BIKE_BODY_REAR_WHEEL};
        for (int i = 0; i < 7; i++)
            if (s[i]) {
                float pos[3], rot[9];
                body_pose(bike->bodies[body[i]], pos, rot);
                shape_place(s[i], pos, rot);
                out.push_back({s[i], bike->bodies[body[i]]});
            }
        return out;
    };
    double deepest = 0;
    for (auto [sa, ba] : shapes(a))
        for (auto [sb, bb] : shapes(b))
            for (int i = 0; i < sa->sphere_count; i++)
                for (int j = 0; j < sb->sphere_count; j++) {
                    const ShapeSphere &p = sa->spheres[i], &q = sb->spheres[j];
                    double d = std::hypot(p.centre[0] - q.centre[0], std::hypot(p.centre[1] - q.centre[1],
                                                                                 p.centre[2] - q.centre[2]));
                    deepest = std::fmax(deepest, p.radius + q.radius - d);
                }
    return deepest;
}

// A shape is placed once for all the tests at one pose: placed again at
// another pose its spheres move with it, and back at the first they are
// where they were, bit for bit.
TEST(BikeCollisions, AShapesSpheresFollowItsPose)
{
    TestShape wall = wall_shape();
    const float here[3] = {100, 10, 200}, there[3] = {103.5f, 9, 197};
    const float turned[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // a quarter turn about the vertical
    auto expect_at = [&](const float position[3], const float rotation[9]) {
        for (size_t i = 0; i < wall.local_spheres.size(); i++) {
            const float *c = wall.local_spheres[i].centre;
            for (int row = 0; row < 3; row++)
                ASSERT_EQ(wall.world_spheres[i].centre[row], rotation[3 * row] * c[0] + rotation[3 * row + 1] * c[1] +
                                                                 rotation[3 * row + 2] * c[2] + position[row])
                    << "sphere " << i << " row " << row;
        }
    };
    shape_place(&wall.instance, here, IDENTITY);
    expect_at(here, IDENTITY);
    const std::vector<ShapeSphere> first = wall.world_spheres;
    shape_place(&wall.instance, there, IDENTITY);
    expect_at(there, IDENTITY);
    shape_place(&wall.instance, there, turned);
    expect_at(there, turned);
    shape_place(&wall.instance, here, IDENTITY);
    for (size_t i = 0; i < first.size(); i++)
        EXPECT_EQ(std::memcmp(first[i].centre, wall.world_spheres[i].centre, sizeof first[i].centre), 0) << i;
}

// Statues of one shape place one shared sphere array in turn: each is
// placed again every time, so after another statue of that shape was
// placed the spheres stand where this one is, not where the other was.
TEST(BikeCollisions, SharedShapesArePlacedForEachStatueInTurn)
{
    CollisionShape *a = shape_instance_shared("@haybale.shp");
    CollisionShape *b = shape_instance_shared("@haybale.shp");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->spheres, b->spheres);
    const float here[3] = {100, 10, 200}, there[3] = {140, 12, 260};
    auto centre_x = [](const CollisionShape *shape) {
        float sum = 0;
        for (int i = 0; i < shape->sphere_count; i++)
            sum += shape->spheres[i].centre[0];
        return sum / static_cast<float>(shape->sphere_count);
    };
    shape_place(a, here, IDENTITY);
    shape_place(b, there, IDENTITY);
    shape_place(a, here, IDENTITY);
    EXPECT_NEAR(centre_x(a), here[0], 0.01f);
    shape_place(b, there, IDENTITY);
    EXPECT_NEAR(centre_x(b), there[0], 0.01f);
    free(a);
    free(b);
}

// Two bikes riding side by side at 20 ft/s steer into each other: they
// bump and part, stay on their wheels, and no overlap of their shapes
// lasts more than a few ticks.
TEST(BikeCollisions, SideBySideBikesBumpAndPart)
{
    ScenePtr scene = flat_scene(GROUND);
    ASSERT_NE(scene, nullptr);
    Bike *a = arcade_bike(scene.get(), 637.5f, 1200, 0);
    Bike *b = arcade_bike(scene.get(), 642.5f, 1200, 0, "kx125");
    for (Bike *bike : {a, b})
        bike_set_clutch(bike, 1);
    int steer_from = -1, touched = 0, deep_run = 0, longest_deep = 0;
    for (int t = 0; t < 8 * TICKS_PER_S; t++) {
        for (Bike *bike : {a, b})
            bike_set_throttle(bike, bike_speed(bike) < 20 ? 0.8f : 0.2f);
        if (steer_from < 0 && bike_speed(a) >= 19.5f && bike_speed(b) >= 19.5f)
            steer_from = t;
        bool steering = steer_from >= 0 && t - steer_from < 40;
        bike_set_steer(a, steering ? 0.6f : 0);  // a to its right, b to its left: towards each other
        bike_set_steer(b, steering ? -0.6f : 0);
        bike_scene_step(scene.get());
        touched |= a->last_bike_hit_tick == scene->tick - 1;
        deep_run = deepest_overlap(a, b) > 0.15 ? deep_run + 1 : 0;
        longest_deep = std::max(longest_deep, deep_run);
    }
    ASSERT_GE(steer_from, 0);
    EXPECT_TRUE(touched);
    EXPECT_LE(longest_deep, 4);
    for (Bike *bike : {a, b}) {
        EXPECT_GT(bike->front_contact.depth, 0);
        EXPECT_GT(bike->rear_contact.depth, 0);
        EXPECT_GT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.9);
        EXPECT_EQ(bike->crash_timer, 0);
        EXPECT_GT(bike_speed(bike), 15);
    }
}

// The direct forces between bikes that already touched a bike this tick:
// two overlapping spheres closing, at rest or parting slowly are pushed
// apart with at most 1000 lb; spheres parting faster than the spring
// pushes get nothing, never a pull that would hold the bikes together.
TEST(BikeCollisions, DirectForcesPushApartAndNeverPull)
{
    ScenePtr scene = flat_scene(GROUND);
    ASSERT_NE(scene, nullptr);
    // Overlapping by 0.1 ft along x: the spring alone gives 0.1 k = 250 lb,
    // the damper 2500 lb per ft/s of closing speed.
    const ShapeSphere a = {{0, 0, 0}, 0.5f, 1, 2500, 2500}, b = {{0.9f, 0, 0}, 0.5f, 1, 2500, 2500};
    struct Case {
        float closing;  // ft/s, b towards a
        float low, high;  // the push on b along +x, lb
    } cases[] = {{1, 1000, 1000}, {0, 250, 250}, {-0.05f, 125, 125}, {-1, 0, 0}, {-10, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "closing at " << c.closing << " ft/s");
        dBodyID body_a = dBodyCreate(physics.world), body_b = dBodyCreate(physics.world);
        dBodySetPosition(body_b, 0.9, 0, 0);
        dBodySetLinearVel(body_b, -c.closing, 0, 0);
        ASSERT_TRUE(sphere_pair_contact(&a, body_a, &b, body_b, 1, nullptr));
        const dReal *fb = dBodyGetForce(body_b), *fa = dBodyGetForce(body_a);
        EXPECT_NEAR(fb[0], 0.5 * (c.low + c.high), 0.01 * c.high + 0.5);
        EXPECT_NEAR(fa[0], -fb[0], 1e-6);
        dBodyDestroy(body_a);
        dBodyDestroy(body_b);
    }
}

// Forty bikes packed tight, as on a crowded starting gate, all at full
// throttle: the world stays finite and every bike gets away.
TEST(BikeCollisions, FortyTangledBikesRideAway)
{
    ScenePtr scene = flat_scene(GROUND);
    ASSERT_NE(scene, nullptr);
    std::vector<Bike *> bikes;
    for (int i = 0; i < 40; i++)
        bikes.push_back(arcade_bike(scene.get(), 600 + (i % 10) * 2.2f, 700 + (i / 10) * 6.5f, 0,
                                    bike_info_table[i % BIKE_INFO_COUNT]->name));
    std::vector<std::pair<double, double>> start;
    for (Bike *bike : bikes) {
        bike_set_auto_shift(bike, 1);
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 1);
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        start.push_back({p[0], p[2]});
    }
    for (int t = 0; t < 10 * TICKS_PER_S; t++) {
        // A rider who went down is pulled back and keeps trying.
        bike_scene_step(scene.get());
    }
    int away = 0;
    for (size_t i = 0; i < bikes.size(); i++) {
        for (dBodyID body : bikes[i]->bodies) {
            const dReal *p = dBodyGetPosition(body);
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
        }
        EXPECT_FALSE(bikes[i]->broken);
        const dReal *p = dBodyGetPosition(bikes[i]->bodies[BIKE_BODY_FRAME]);
        bool got_away = std::hypot(p[0] - start[i].first, p[2] - start[i].second) > 30;
        EXPECT_TRUE(got_away) << "bike " << i << " at " << p[0] << " " << p[2] << " crash " << bikes[i]->crash_timer;
        away += got_away;
    }
    EXPECT_EQ(away, 40);
}

}  // namespace

namespace {

// Against a remote bike the test sees it at half its speed less 10 ft/s
// (at rest below 20 ft/s); its own velocity and its disabled state are
// back afterwards, and no joint reaches it.
TEST(BikeCollisions, ADampedCollisionLeavesTheRemoteBikeAsItWas)
{
    ScenePtr scene = flat_scene(GROUND);
    ASSERT_NE(scene, nullptr);
    Bike *local = arcade_bike(scene.get(), 640, 640, 0);
    Bike *remote = arcade_bike(scene.get(), 641, 640, 0, "kx125");  // overlapping the local bike
    bike_disable_bodies(remote);
    for (dBodyID body : remote->bodies)
        dBodySetLinearVel(body, 0, 0, -30);
    bike_disable_bodies(remote);
    ASSERT_TRUE(bike_collide_bike_damped(local, remote));
    for (dBodyID body : remote->bodies) {
        EXPECT_FALSE(dBodyIsEnabled(body));
        EXPECT_EQ(dBodyGetLinearVel(body)[2], -30);
    }
    // The joints made go to the local bike alone: a world step leaves the
    // remote bike where it was.
    const dReal *before = dBodyGetPosition(remote->bodies[BIKE_BODY_FRAME]);
    double z = before[2];
    dWorldStep(physics.world, PHYSICS_DT);
    physics_contacts_empty();
    EXPECT_FALSE(dBodyIsEnabled(remote->bodies[BIKE_BODY_FRAME]));
    EXPECT_EQ(dBodyGetPosition(remote->bodies[BIKE_BODY_FRAME])[2], z);
}

}  // namespace

namespace {

// The seat on the frame, in world coordinates.
void seat_point(const Bike *bike, float out[3])
{
    float local[3];
    for (int i = 0; i < 3; i++)
        local[i] = bike->info.rider_pos[i] - bike->info.frame_pos[i];
    bike_body_point(bike->bodies[BIKE_BODY_FRAME], local, out);
}

double distance3(const float a[3], const float b[3])
{
    return std::hypot(a[0] - b[0], std::hypot(a[1] - b[1], a[2] - b[2]));
}

}  // namespace

// Thrown from a bike standing still, the rider slumps off the seat: nothing
// holds him there but his ropes until the recovery pulls him back. His feet
// fall with him and come to rest on the ground, never in it.
TEST(BikeCrash, AThrownRiderSlumpsOffTheSeatFeetOnTheGround)
{
    ScenePtr scene = flat_scene(GROUND);
    ASSERT_NE(scene, nullptr);
    Bike *bike = arcade_bike(scene.get(), 640, 640, 0);
    bike_scene_run(scene.get(), TICKS_PER_S);
    bike_throw_rider(bike);
    double lowest_rider = 1e9, lowest_foot = 1e9;
    float seat[3];
    seat_point(bike, seat);
    for (int t = 0; t < 8 * TICKS_PER_S && bike->crash_timer > 0; t++) {
        bike_scene_step(scene.get());
        lowest_rider = std::fmin(lowest_rider, dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER])[1]);
        for (const BikeFoot &foot : bike->feet)
            lowest_foot = std::fmin(lowest_foot, foot.pos[1]);
    }
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_LT(lowest_rider, seat[1] - 1) << "he stayed on the seat";
    EXPECT_GE(lowest_foot, GROUND + 0.25 - 1e-3) << "a foot went into the ground";
}

// The bike lies on its side, the rider thrown beside it. Before he is put
// back on, he walks his upper foot (the left one when the bike lies on its
// right side) back up towards its peg; the lower foot stays on the ground.
TEST(BikeCrash, TheUpperFootWalksBackBeforeTheRiderRemounts)
{
    for (double roll : {-0.6, 0.6}) {
        SCOPED_TRACE(roll);
        ScenePtr scene = flat_scene(GROUND);
        ASSERT_NE(scene, nullptr);
        // No arcade physics here: its roll motor would stand the bike up.
        Bike *bike = bike_scene_add(scene.get(), "crf250(2009)", 640, 640, 0);
        bike_scene_run(scene.get(), TICKS_PER_S / 2);
        static constexpr float BACKWARDS[3] = {0, 0, 1};
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        const double centre[3] = {p[0], GROUND, p[2]};
        testscene::spin_bike(bike, BACKWARDS, roll, centre);
        bike_scene_run(scene.get(), 3 * TICKS_PER_S);
        float lean = bike_lean_angle(bike->bodies[BIKE_BODY_FRAME]);
        ASSERT_GT(std::fabs(lean), M_PI / 4) << "the bike did not fall over";
        if (bike->crash_timer == 0)
            bike_throw_rider(bike);

        const int upper = lean < 0 ? 0 : 1, lower = 1 - upper;
        // Where the walk leads: the peg raised 3 ft and 1 ft back, on the frame.
        auto walk_target = [&](int side, float out[3]) {
            const float *peg = bike->info.pegs[side];
            const float local[3] = {peg[0], peg[1] + 3, peg[2] + 1};
            bike_body_point(bike->bodies[BIKE_BODY_FRAME], local, out);
        };
        double start[2] = {-1, -1}, end[2] = {0, 0};
        float lower_end = 0;
        for (int t = 0; t < 20 * TICKS_PER_S && bike->crash_timer > 0; t++) {
            if (bike->crash_timer == 1 || (start[0] < 0 && bike->crash_timer <= 320)) {
                double *d = bike->crash_timer == 1 ? end : start;
                for (int side = 0; side < 2; side++) {
                    float target[3];
                    walk_target(side, target);
                    d[side] = distance3(bike->feet[side].pos, target);
                }
                lower_end = bike->feet[lower].pos[1];
            }
            bike_scene_step(scene.get());
        }
        ASSERT_EQ(bike->crash_timer, 0);
        ASSERT_GE(start[0], 0);
        EXPECT_LT(end[upper], start[upper] - 1) << "the upper foot was not walked back";
        EXPECT_NEAR(end[lower], start[lower], 0.25) << "the lower foot moved";
        EXPECT_NEAR(lower_end, GROUND + 0.25, 0.05) << "the lower foot left the ground";
    }
}
