// The path follower as a rider sees it, on flat ground in the headless
// scene: a robot asked to ride a circle rides it, at the speed asked, and
// the geometry helpers it steers by give the circles and boxes they should.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_crash.h"
#include "bike/bike_scene.h"
#include "common/bike_scene_fixture.h"
#include "bike/bike_worlds.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"
#include "robot/autopilot.h"
#include "robot/robot_follower.h"
#include "robot/robot_race.h"

namespace {

using testscene::ScenePtr;
using testscene::flat_scene;

constexpr float PI = 3.14159265358979f;

void add_point(Bike *bike, float x, float y, float z, float speed)
{
    RobotLinePoint p = {x, y, z, speed, 0};
    if (!bike->robot_path.items)
        dynarray_create(&bike->robot_path, sizeof p);
    dynarray_append(&bike->robot_path, &p);
}

// A straight path for a bike at (x0, z0) facing -z: `count` points
// `spacing` ft apart, the first `first` ft ahead, all to be ridden at
// `speed`.
void straight_path(Bike *bike, float x0, float z0, float first, float spacing, int count, float speed)
{
    for (int k = 0; k < count; k++)
        add_point(bike, x0, 10, z0 - first - spacing * static_cast<float>(k), speed);
}

// An engine that gives nothing, as a rear wheel spinning on a bank or hung
// in the air gives nothing.
void engine_gives_nothing(Bike *bike)
{
    for (int i = 0; i < BIKE_TORQUE_ENTRIES; i++)
        bike->info.torque_closed[i] = bike->info.torque_open[i] = 0;
}

// A robot past its start, riding a path it was handed; the race around it
// dropped its gate long ago.
Bike *robot_on_path(BikeScene *scene, float x, float z, float heading)
{
    Bike *bike = bike_scene_add(scene, "crf250(2009)", x, z, heading);
    bike->personality = 1;
    scene->tick = 20 * 128;
    bike->advance_tick = scene->tick;
    bike->gates_passed = 1;
    return bike;
}

void ride(BikeScene *scene, int ticks, const std::function<void(int)> &each = nullptr)
{
    for (int i = 0; i < ticks; i++) {
        physics.tick = scene->tick;
        bike_scene_collide(scene);
        bike_worlds_step(scene->bikes, scene->bike_count);
        for (int b = 0; b < scene->bike_count; b++) {
            autopilot_update(scene->bikes[b]);
            bike_control_step(scene->bikes[b], 1);
        }
        scene->tick++;
        if (each)
            each(i);
    }
}

float frame_distance_xz(const Bike *bike, float x, float z)
{
    float p[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
    return std::hypot(p[0] - x, p[2] - z);
}

// The scene's bikes as the race the follower looks at for bikes ahead,
// for as long as the guard lives (a failed assertion included).
struct RaceBikes {
    explicit RaceBikes(BikeScene *scene)
    {
        robot_race.bikes = scene->bikes;
        robot_race.bike_slots = scene->bike_count;
    }
    ~RaceBikes()
    {
        robot_race.bikes = nullptr;
        robot_race.bike_slots = 0;
    }
    RaceBikes(const RaceBikes &) = delete;
    RaceBikes &operator=(const RaceBikes &) = delete;
};

}  // namespace

// Circles either way round: after the robot has come up to speed, its frame
// stays within a few feet of the circle and its speed near the one asked.
TEST(RobotFollower, RidesACircleAtTheSpeedAsked)
{
    ASSERT_TRUE(bike_scene_find_data());
    struct Case {
        float radius, speed, turn;  // turn +1: anticlockwise seen from above
    } cases[] = {{60, 25, 1}, {60, 25, -1}, {100, 35, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " speed " << c.speed << " turn " << c.turn);
        ScenePtr scene = flat_scene();
        ASSERT_TRUE(scene);
        float cx = 640, cz = 640;
        // Start on the circle at angle 0, heading along it.
        float step = c.speed * 0.25f / c.radius;
        // Heading 0 faces -z; at (cx + r, cz) going anticlockwise seen from
        // above (+y up, so from +x towards -z) the bike faces -z.
        float heading = c.turn > 0 ? 0 : PI;
        Bike *bike = robot_on_path(scene.get(), cx + c.radius, cz, heading);
        for (int k = 0; k < 4000; k++) {
            float a = c.turn * step * static_cast<float>(k);
            add_point(bike, cx + c.radius * std::cos(a), 10, cz - c.radius * std::sin(a), c.speed);
        }
        ride(scene.get(), 20 * 128);
        float worst = 0, speed_sum = 0;
        int samples = 0;
        ride(scene.get(), 10 * 128, [&](int) {
            worst = std::fmax(worst, std::fabs(frame_distance_xz(bike, cx, cz) - c.radius));
            speed_sum += bike_speed(bike);
            samples++;
        });
        EXPECT_EQ(bike->crash_timer, 0);
        EXPECT_LT(worst, 4.0f);
        EXPECT_NEAR(speed_sum / static_cast<float>(samples), c.speed, 0.15f * c.speed);
    }
}

// The grip limit looks up the ground under the coming path points and under
// the front wheel's next position. A point without a position (a NaN in a
// damaged path) or one far off the field reads the ground's first or border
// tile like any other query of the terrain: the robot rides on, upright and
// finite.
TEST(RobotFollower, PathPointsWithoutAPlaceOrOffTheFieldAreRiddenOver)
{
    ASSERT_TRUE(bike_scene_find_data());
    for (float odd : {NAN, 1e30f, -1e30f}) {
        SCOPED_TRACE(odd);
        ScenePtr scene = flat_scene();
        ASSERT_TRUE(scene);
        Bike *bike = robot_on_path(scene.get(), 640, 640, 0);
        for (int k = 0; k < 200; k++) {
            float z = 640 - 5.0f * static_cast<float>(k);
            if (k == 6)
                add_point(bike, odd, 10, odd, 20);
            else
                add_point(bike, 640, 10, z, 20);
        }
        bike->path_index = 1;
        ride(scene.get(), 2 * 128);
        EXPECT_FALSE(bike->broken);
        EXPECT_EQ(bike->crash_timer, 0);
        EXPECT_TRUE(std::isfinite(bike_speed(bike)));
        EXPECT_GT(dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5], 0.7) << "fell over";
    }
}

TEST(RobotFollower, TurnRadiusAndPathPosition)
{
    ASSERT_TRUE(bike_scene_find_data());
    ScenePtr scene = flat_scene();
    ASSERT_TRUE(scene);
    Bike *bike = robot_on_path(scene.get(), 640, 640, 0);
    VelocityFrame frame = autopilot_velocity_frame(bike);  // at rest: the world axes, -z ahead
    float here[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], here);

    // Behind or beside: ±10 by the side.
    float behind_right[3] = {here[0] + 3, here[1], here[2] + 5};
    float behind_left[3] = {here[0] - 3, here[1], here[2] + 5};
    EXPECT_EQ(autopilot_turn_radius(bike, behind_right, 50, frame), 10);
    EXPECT_EQ(autopilot_turn_radius(bike, behind_left, 50, frame), -10);
    // A target on the current circle gives that circle back; one dead ahead
    // with a straight current path is ridden straight (a huge radius).
    float r = 40, a = 0.5f;
    float on_circle[3] = {here[0] + r - r * std::cos(a), here[1], here[2] - r * std::sin(a)};
    EXPECT_NEAR(autopilot_turn_radius(bike, on_circle, r, frame), r, 0.01f);
    float ahead[3] = {here[0], here[1], here[2] - 30};
    float straight = autopilot_turn_radius(bike, ahead, INFINITY, frame);
    EXPECT_TRUE(std::isfinite(straight));
    EXPECT_GT(std::fabs(straight), 1e6f);

    // Path position: 0 with path_index 0; half-way between a point 2 ft
    // behind and one 2 ft ahead gives the one ahead plus 0.5.
    for (int k = 0; k < 6; k++)
        add_point(bike, here[0], here[1], here[2] + 6 - 4 * k, 20);  // d = -6, -2, 2, 6, ...
    bike->path_index = 0;
    EXPECT_EQ(autopilot_path_position(bike), 0);
    bike->path_index = 4;
    EXPECT_NEAR(autopilot_path_position(bike), 2.5f, 1e-4f);
    bike->path_index = 1;  // point 0 is already behind
    EXPECT_EQ(autopilot_path_position(bike), 1);
}

// Boxes in the velocity frame: left side, back, right side, front.
TEST(RobotFollower, BoxCornersLieInTheVelocityFrame)
{
    VelocityFrame frame = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    float centre[3] = {10, 0, 20}, out[4][3];
    autopilot_box_corners(out, centre, frame, -2, -8, 2, 4);
    const float want[4][2] = {{8, 12}, {8, 24}, {12, 24}, {12, 12}};
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(out[k][0], want[k][0]);
        EXPECT_FLOAT_EQ(out[k][2], want[k][1]);
    }
}

// A fast robot coming up behind a slower one in the same lane, both heading
// straight the same way, slows to ride behind it and never touches it; one
// a lane over (beyond the boxes' width) is not held up.
TEST(RobotFollower, SlowsBehindABikeAheadInItsLaneAndPassesOneBeside)
{
    ASSERT_TRUE(bike_scene_find_data());
    for (float lane : {0.0f, 6.0f}) {
        SCOPED_TRACE(testing::Message() << "lane offset " << lane << " ft");
        ScenePtr scene = flat_scene();
        ASSERT_TRUE(scene);
        float x0 = 640, z0 = 1200;
        Bike *slow = robot_on_path(scene.get(), x0 + lane, z0 - 40, 0);
        Bike *fast = robot_on_path(scene.get(), x0, z0, 0);
        for (int k = 0; k < 400; k++) {
            add_point(slow, x0 + lane, 10, z0 - 50 - 5.0f * static_cast<float>(k), 20);
            add_point(fast, x0, 10, z0 - 10 - 10.0f * static_cast<float>(k), 40);
        }
        RaceBikes race_bikes(scene.get());
        float closest = 1e9f, speed_sum[2] = {0, 0};
        ride(scene.get(), 12 * 128, [&](int i) {
            float p[3];
            bike_body_position(slow->bodies[BIKE_BODY_FRAME], p);
            closest = std::fmin(closest, frame_distance_xz(fast, p[0], p[2]));
            if (i >= 8 * 128) {  // the last 4 s
                speed_sum[0] += bike_speed(fast);
                speed_sum[1] += bike_speed(slow);
            }
        });
        EXPECT_EQ(fast->crash_timer, 0);
        EXPECT_EQ(slow->crash_timer, 0);
        EXPECT_EQ(fast->last_bike_hit_tick, -1) << "ran into the bike ahead";
        if (lane == 0) {
            EXPECT_GT(closest, 6);
            EXPECT_LT(speed_sum[0], 1.1f * speed_sum[1]);
        } else {
            EXPECT_GT(speed_sum[0], 1.5f * speed_sum[1]);
        }
    }
}

// A bike lying on the line after its rider was thrown is a bike ahead like
// any other: a robot coming up behind it slows almost to a stop behind it,
// then gets past without touching it.
TEST(RobotFollower, SlowsForAFallenBikeOnItsLine)
{
    ASSERT_TRUE(bike_scene_find_data());
    for (float side : {-1.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "fallen bike " << side << " ft to the side");
        ScenePtr scene = flat_scene();
        ASSERT_TRUE(scene);
        float x0 = 640, z0 = 1200;
        Bike *fallen = robot_on_path(scene.get(), x0 + side, z0 - 150, 0);
        Bike *rider = robot_on_path(scene.get(), x0, z0, 0);
        straight_path(rider, x0, z0, 10, 7.5f, 400, 30);
        RaceBikes race_bikes(scene.get());
        float fastest = 0, slowest_behind = 1e9f;
        ride(scene.get(), 10 * 128, [&](int i) {
            if (i == 2 * 128)
                bike_throw_rider(fallen);
            float p[3], q[3];
            bike_body_position(fallen->bodies[BIKE_BODY_FRAME], p);
            bike_body_position(rider->bodies[BIKE_BODY_FRAME], q);
            fastest = std::fmax(fastest, bike_speed(rider));
            // From 4 s on (up to speed) while the robot is still behind the
            // fallen bike and its rider is down.
            if (i > 4 * 128 && q[2] > p[2] && fallen->crash_timer > 0)
                slowest_behind = std::fmin(slowest_behind, bike_speed(rider));
        });
        EXPECT_GT(fastest, 25.0f) << "never got up to speed";
        EXPECT_LT(slowest_behind, 8.0f) << "did not slow down behind the fallen bike";
        EXPECT_EQ(rider->crash_timer, 0);
        EXPECT_EQ(rider->last_bike_hit_tick, -1) << "ran into the fallen bike";
    }
}

// A robot standing after a fall with the path point beside or behind it
// comes round to it close by: it is not sent off in a wide loop away from
// the path, and it gets back to the path within a few seconds.
TEST(RobotRecovery, TurnsRoundToAPointBesideOrBehindWithoutStrayingAway)
{
    ASSERT_TRUE(bike_scene_find_data());
    struct Case {
        const char *where;
        float dx, dz;  // from the bike to the path's first point; the bike faces -z
    } cases[] = {{"behind", 0, 50}, {"behind left", -30, 40}, {"to the right", 50, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        ScenePtr scene = flat_scene();
        ASSERT_TRUE(scene);
        float x0 = 640, z0 = 640;
        Bike *bike = robot_on_path(scene.get(), x0, z0, 0);
        // The path leads on away from the bike, in the direction of its first point.
        float len = std::hypot(c.dx, c.dz);
        for (int k = 0; k < 40; k++) {
            float s = len + 10.0f * static_cast<float>(k);
            add_point(bike, x0 + c.dx / len * s, 10, z0 + c.dz / len * s, 20);
        }
        bike->recovery_count = 3;
        float start = frame_distance_xz(bike, x0 + c.dx, z0 + c.dz), worst = start;
        int reached = -1;
        ride(scene.get(), 15 * 128, [&](int i) {
            const RobotLinePoint *p = static_cast<const RobotLinePoint *>(dynarray_at(&bike->robot_path, 0));
            float d = frame_distance_xz(bike, p->x, p->z);
            if (reached < 0)
                worst = std::fmax(worst, d);
            if (reached < 0 && bike->path_index > 0)
                reached = i;
        });
        EXPECT_LT(worst, start + 10) << "strayed from the path";
        EXPECT_GE(reached, 0) << "never came back to the path";
        EXPECT_EQ(bike->crash_timer, 0);
    }
}

// A robot riding back that gets nowhere (here its engine gives nothing, as
// a wheel spinning on a bank or hung in the air gives nothing) walks the
// bike on towards the path instead of sitting there until the walking
// time of a lost robot comes.
TEST(RobotRecovery, WalksOnWhenRidingBackGetsNowhere)
{
    ASSERT_TRUE(bike_scene_find_data());
    ScenePtr scene = flat_scene();
    ASSERT_TRUE(scene);
    float x0 = 640, z0 = 640;
    Bike *bike = robot_on_path(scene.get(), x0, z0, 0);
    straight_path(bike, x0, z0, 40, 10, 40, 20);
    engine_gives_nothing(bike);
    bike->recovery_count = 3;
    ride(scene.get(), 8 * 128);
    EXPECT_LT(frame_distance_xz(bike, x0, z0 - 40), 30) << "stood still";
    EXPECT_EQ(bike->crash_timer, 0);
}

// A robot whose bike lies on its side when its rider is back on the seat
// (here it is tipped over at a standstill, its rider thrown) stands it up
// before it rides on: ridden off lying over, throttle open, it went down
// again at once.
TEST(RobotRecovery, StandsItsBikeUpBeforeRidingOn)
{
    ASSERT_TRUE(bike_scene_find_data());
    for (float side : {-1.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "tipped over to the " << (side > 0 ? "left" : "right"));
        ScenePtr scene = flat_scene();
        ASSERT_TRUE(scene);
        float x0 = 640, z0 = 1200;
        Bike *bike = robot_on_path(scene.get(), x0, z0, 0);
        straight_path(bike, x0, z0, 10, 7.5f, 400, 25);
        bike_throw_rider(bike);
        for (dBodyID body : bike->bodies)
            dBodySetAngularVel(body, 0, 0, -2.5 * side);
        float flattest = 0, leanest_riding = 0;
        int falls = 0, up_tick = -1;
        bool down = true;
        ride(scene.get(), 24 * 128, [&](int i) {
            float lean = std::fabs(bike_lean_angle(bike->bodies[BIKE_BODY_FRAME]));
            if (down)
                flattest = std::fmax(flattest, lean);
            if (bike->crash_timer > 0 && !down)
                falls++;
            // In a race the bike sliding to a stop passes path points up
            // to the end (each one passed takes a step off the recovery):
            // the follower, not the recovery, has it when the rider is back.
            if (bike->crash_timer == 0 && down) {
                up_tick = i;
                bike->advance_tick = scene->tick;
                bike->recovery_count = 0;
            }
            down = bike->crash_timer > 0;
            if (!down && bike_speed(bike) > 3)
                leanest_riding = std::fmax(leanest_riding, lean);
        });
        ASSERT_GT(flattest, 1.2f) << "the bike never lay on its side";
        ASSERT_GE(up_tick, 0) << "the rider never got back on";
        EXPECT_EQ(falls, 0) << "went down again";
        EXPECT_LT(leanest_riding, PI / 6) << "rode off leaning over";
        float p[3];
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
        EXPECT_LT(p[2], z0 - 150) << "never rode on along the path";
        EXPECT_EQ(bike->crash_timer, 0);
    }
}

// From a standstill on flat dirt a robot feeds the throttle in: its rear
// tyre does not spin up to the limiter (full throttle in first gear spins
// it at about 50 ft/s), and the bike still gets going briskly (eased, it
// makes 34 ft/s in two seconds; with the throttle held open, 30).
TEST(RobotFollower, PullsAwayFromAStandstillWithoutSpinningTheRearTyre)
{
    ASSERT_TRUE(bike_scene_find_data());
    ScenePtr scene = flat_scene();
    ASSERT_TRUE(scene);
    float x0 = 640, z0 = 1200;
    Bike *bike = robot_on_path(scene.get(), x0, z0, 0);
    straight_path(bike, x0, z0, 10, 7.5f, 400, 40);
    bike_set_front_brake(bike, 1);
    bike_set_rear_brake(bike, 1);
    bike_scene_run(scene.get(), 64);
    bike->advance_tick = scene->tick;
    float most_slip = 0, at_two = 0;
    ride(scene.get(), 3 * 128, [&](int i) {
        if (i >= 16)
            most_slip = std::fmax(most_slip, v3_length(bike->rear_contact.point_velocity));
        if (i == 2 * 128)
            at_two = bike_speed(bike);
    });
    EXPECT_LT(most_slip, 40.0f);
    EXPECT_GT(at_two, 25.0f);
    EXPECT_EQ(bike->crash_timer, 0);
}

// A robot that has finished and gets nowhere riding out its path (past the
// line the robots that finished before it stand in its way; here its
// engine gives nothing) stops where it is, brakes on: it does not go into
// the recovery that rides back at the path through the parked bikes.
TEST(RobotFollower, AFinishedRobotThatGetsNowhereStopsWhereItIs)
{
    ASSERT_TRUE(bike_scene_find_data());
    ScenePtr scene = flat_scene();
    ASSERT_TRUE(scene);
    float x0 = 640, z0 = 1200;
    Bike *bike = robot_on_path(scene.get(), x0, z0, 0);
    straight_path(bike, x0, z0, 80, 7.5f, 60, 20);
    engine_gives_nothing(bike);
    bike->finished = 1;
    int recovering = 0;
    ride(scene.get(), 8 * 128, [&](int) { recovering += bike->recovery_count > 0; });
    EXPECT_EQ(bike->robot_path.count, 0) << "still riding its path";
    EXPECT_EQ(recovering, 0);
    EXPECT_EQ(bike->front_brake, 1.0f);
    EXPECT_EQ(bike->rear_brake, 1.0f);
    EXPECT_LT(frame_distance_xz(bike, x0, z0), 5.0f);
    EXPECT_EQ(bike->crash_timer, 0);
}
