// The bike as a rider sees it, on flat ground in the headless scene: it
// settles on its suspension, accelerates to the speed its gearing and torque
// curve allow, shifts, brakes, revs, has a wheelie stopped by the Stop
// Wheelies engine cut, and keeps a fault to itself. Expected
// figures come from the bike table, never from the physics code.
//
// These bikes carry bike_create's own defaults (no arcade physics, manual
// shifting, front antilock only) unless a test says otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_drivetrain.h"
#include "bike/packed_state.h"
#include "bike/bike_scene.h"
#include "common/bike_scene_fixture.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "terrain/terrain.h"

namespace {

using testscene::ScenePtr;
using testscene::flat_scene;

constexpr double G = 32;
constexpr int TICKS_PER_S = 128;

double frame_speed(const Bike *bike)
{
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double frame_up_y(const Bike *bike)
{
    return dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME])[5];
}

double distance_from(const Bike *bike, const double start[3])
{
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    return std::hypot(p[0] - start[0], p[2] - start[2]);
}

// The lowest RPM at which the nearest-entry full-throttle curve gives no
// more torque: the engine cannot pull past it.
double open_curve_zero_rpm(const BikeInfo &info)
{
    for (int i = 1; i < BIKE_TORQUE_ENTRIES; i++)
        if (info.torque_open[i] <= 0)
            return (i - 0.5) * BIKE_TORQUE_RPM_STEP;
    return BIKE_TORQUE_ENTRIES * BIKE_TORQUE_RPM_STEP;
}

double closed_curve_idle_rpm(const BikeInfo &info)
{
    for (int i = 1; i < BIKE_TORQUE_ENTRIES; i++)
        if (info.torque_closed[i] <= 0)
            return (i - 0.5) * BIKE_TORQUE_RPM_STEP;
    return 0;
}

// Ground speed for an engine speed in a gear: over the gearbox, primary and
// sprocket reductions to the rear wheel, rolling on its outer radius.
double road_speed(const BikeInfo &info, int gear, double rpm)
{
    double reduction = info.gear_ratios[gear] * info.primary_ratio * info.rear_sprocket_teeth / info.countershaft_teeth;
    return rpm / 60 * 2 * M_PI / reduction * (info.rear_wheel.tyre_radius + info.rear_wheel.tube_radius);
}

class BikePhysics : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = flat_scene();
        ASSERT_NE(scene, nullptr);
    }
    // For a test that rides scenes of its own, one at a time: the physics
    // world is one, so the fixture's scene goes first.
    void own_scenes() { scene.reset(); }
    ScenePtr scene;
};

// The static solve: the table's masses on the table's geometry, the wheel
// loads split by the centre of mass, each tyre sunk until the contact law
// k(d) = 24000 (d/r)^3 + 1000 carries its load, the fork's axial load on its
// spring, preload and air spring, the rear load's moment on the shock.
struct StaticSag {
    double fork;      // fork compression, ft
    double swingarm;  // swingarm angle, rad (negative = compressed)
};

double solve_increasing(double lo, double hi, const std::function<double(double)> &f, double target)
{
    for (int i = 0; i < 200; i++) {
        double mid = (lo + hi) / 2;
        (f(mid) < target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

StaticSag static_sag(const BikeInfo &info)
{
    struct Part {
        double mass, z;
    };
    double wheel_f = info.front_wheel.hub_mass + info.front_wheel.tyre_mass;
    double wheel_r = info.rear_wheel.hub_mass + info.rear_wheel.tyre_mass;
    std::vector<Part> parts = {
        {info.frame_mass + info.rider_mass * 2 / 3, info.frame_pos[2]},
        {info.rider_mass / 3, info.rider_pos[2]},
        {info.fork_mass, info.fork_upper_pos[2]},
        {info.fork_mass, info.fork_lower_pos[2]},
        {2 * info.swingarm_mass, info.swingarm_pos[2]},
        {wheel_f, info.front_wheel.pos[2]},
        {wheel_r, info.rear_wheel.pos[2]},
    };
    double mass = 0, moment = 0;
    for (const Part &p : parts) {
        mass += p.mass;
        moment += p.mass * p.z;
    }
    double zf = info.front_wheel.pos[2], zr = info.rear_wheel.pos[2], zc = moment / mass;
    double load_front = mass * G * (zr - zc) / (zr - zf);
    double load_rear = mass * G - load_front;

    // Fork: the lower fork and the front wheel hang below the spring.
    double axis[3] = {info.fork_upper_pos[0] - info.fork_lower_pos[0], info.fork_upper_pos[1] - info.fork_lower_pos[1],
                      info.fork_upper_pos[2] - info.fork_lower_pos[2]};
    double cos_rake = axis[1] / std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    double fork_load = (load_front - (info.fork_mass + wheel_f) * G) * cos_rake;
    double spring = (info.fork_spring_min + info.fork_spring_max) / 2;
    double preload = (info.fork_preload_min + info.fork_preload_max) / 2;
    double air = info.fork_travel + info.fork_oil_min;
    auto fork_force = [&](double g) {
        return (preload + g) * spring + 82.46169 * (air / (air - g) - 1);
    };
    StaticSag sag;
    sag.fork = solve_increasing(0, info.fork_travel, fork_force, fork_load);

    // Shock: the rear load and the swingarm's own weight about the pivot.
    double shock_spring = (info.shock_spring_min + info.shock_spring_max) / 2;
    double shock_preload = (info.shock_preload_min + info.shock_preload_max) / 2;
    double dy = info.rear_wheel.pos[1] - info.swingarm_pivot[1], dz = info.rear_wheel.pos[2] - info.swingarm_pivot[2];
    double arm_dy = info.swingarm_pos[1] - info.swingarm_pivot[1], arm_dz = info.swingarm_pos[2] - info.swingarm_pivot[2];
    auto net_moment = [&](double compression) {
        // Compressing turns the arm up about the pivot: its lever shortens or lengthens with the angle.
        double c = std::cos(compression), s = std::sin(compression);
        double lever = dz * c - dy * s;
        double arm_lever = arm_dz * c - arm_dy * s;
        double ratio = info.linkage_ratio_start;
        double f = compression / info.swingarm_travel;
        double shock = ratio * (ratio * f + shock_preload) * shock_spring;
        double load = load_rear * lever - wheel_r * G * lever - 2 * info.swingarm_mass * G * arm_lever;
        return shock - load;
    };
    sag.swingarm = -solve_increasing(0, info.swingarm_travel, net_moment, 0);
    return sag;
}

TEST_F(BikePhysics, SettlesOnItsSuspensionAsTheStaticSolveSays)
{
    own_scenes();
    for (const char *model : {"crf250(2009)", "cr125"}) {
        SCOPED_TRACE(model);
        ScenePtr own = flat_scene();
        Bike *bike = bike_scene_add(own.get(), model, 640, 640, 0.3f);
        // The arcade roll motor holds the standing bike upright (with
        // steer 0 it aims at upright and nothing else).
        bike_set_arcade_physics(bike, 1);
        int settled_tick = -1;
        for (int t = 0; t < 6 * TICKS_PER_S; t++) {
            bike_scene_step(own.get());
            if (settled_tick < 0 && t > 16 && frame_speed(bike) < 0.02)
                settled_tick = t;
            else if (frame_speed(bike) >= 0.02)
                settled_tick = -1;
        }
        ASSERT_GE(settled_tick, 0);
        EXPECT_LT(settled_tick, 3 * TICKS_PER_S);
        EXPECT_GT(bike->front_contact.depth, 0);
        EXPECT_GT(bike->rear_contact.depth, 0);
        EXPECT_GT(frame_up_y(bike), 0.999);

        StaticSag sag = static_sag(*bike_info_find(model));
        double fork = -dJointGetSliderPosition(bike->joints[BIKE_JOINT_FORK]);
        double arm = dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]);
        EXPECT_NEAR(fork, sag.fork, 0.05 * sag.fork);
        EXPECT_NEAR(arm, sag.swingarm, 0.05 * std::fabs(sag.swingarm));
    }
}

// Full throttle in first gear: the bike pulls to the speed at which the
// engine reaches the end of its full-throttle curve, wheels on the ground.
TEST_F(BikePhysics, FullThrottleInFirstReachesTheCurvesTopSpeed)
{
    own_scenes();
    for (const char *model : {"crf250(2009)", "kx250f(2008)", "cr125", "125sx"}) {
        SCOPED_TRACE(model);
        ScenePtr own = flat_scene();
        Bike *bike = bike_scene_add(own.get(), model, 640, 1200, 0);
        bike_scene_run(own.get(), TICKS_PER_S);
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 1);
        double top = road_speed(bike->info, 0, open_curve_zero_rpm(bike->info));
        double lowest_up = 1;
        for (int t = 0; t < 8 * TICKS_PER_S; t++) {
            bike_scene_step(own.get());
            lowest_up = std::fmin(lowest_up, frame_up_y(bike));
        }
        EXPECT_NEAR(frame_speed(bike), top, 0.05 * top);
        EXPECT_EQ(bike_get_gear(bike), 0);
        EXPECT_GT(lowest_up, 0.9);  // never loops over
    }
}

TEST_F(BikePhysics, AutomaticShiftingGoesUpAtTheShiftPoint)
{
    Bike *bike = bike_scene_add(scene.get(), "yz250f(2009)", 640, 1250, 0);
    bike_set_auto_shift(bike, 1);
    bike_scene_run(scene.get(), TICKS_PER_S);
    bike_set_clutch(bike, 1);
    bike_set_throttle(bike, 1);
    int gear = 0;
    std::vector<double> shift_speeds;
    for (int t = 0; t < 20 * TICKS_PER_S && gear < 4; t++) {
        double speed_before = frame_speed(bike);
        bike_scene_step(scene.get());
        int now = bike_get_gear(bike);
        ASSERT_GE(now, gear) << "shifted down at full throttle";
        ASSERT_LE(now, gear + 1);
        if (now > gear)
            shift_speeds.push_back(speed_before);
        gear = now;
    }
    ASSERT_EQ(gear, 4);  // fifth, the model's top gear
    ASSERT_EQ(shift_speeds.size(), 4u);
    for (int g = 0; g < 4; g++) {
        // Shifts are checked every 32 ticks, so the shift comes at the
        // upshift speed of its gear or a little past it.
        double at = road_speed(bike->info, g, bike->info.upshift_rpm);
        EXPECT_GE(shift_speeds[g], 0.95 * at) << "gear " << g + 1;
        EXPECT_LE(shift_speeds[g], at + 32.0 / TICKS_PER_S * 40) << "gear " << g + 1;
    }
}

// From 40 ft/s, both brakes full: stopped within 3 s and 80 ft, upright.
// With antilock on both wheels neither wheel stays locked for more than a
// tick.
TEST_F(BikePhysics, BrakesStopTheBikeAndAntilockKeepsTheWheelsTurning)
{
    own_scenes();
    for (int antilock = 0; antilock <= 1; antilock++) {
        SCOPED_TRACE(antilock ? "antilock" : "front antilock only");
        ScenePtr own = flat_scene();
        Bike *bike = bike_scene_add(own.get(), "crf250(2009)", 640, 1250, 0);
        if (antilock)
            bike_set_rear_abs(bike, 1);
        bike_scene_run(own.get(), TICKS_PER_S);
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 1);
        for (int t = 0; t < 10 * TICKS_PER_S && frame_speed(bike) < 40; t++)
            bike_scene_step(own.get());
        ASSERT_GE(frame_speed(bike), 40);
        bike_set_throttle(bike, 0);
        bike_set_clutch(bike, 0);
        bike_set_front_brake(bike, 1);
        bike_set_rear_brake(bike, 1);
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        double start[3] = {p[0], p[1], p[2]};
        int stop_tick = -1, locked_run[2] = {0, 0}, longest_lock[2] = {0, 0};
        for (int t = 0; t < 4 * TICKS_PER_S; t++) {
            // A wheel is held locked when it stops turning under a brake
            // that was on during the step.
            double brake[2] = {dJointGetHingeParam(bike->joints[BIKE_JOINT_FRONT_AXLE], dParamFMax),
                               dJointGetHingeParam(bike->joints[BIKE_JOINT_REAR_AXLE], dParamFMax)};
            bike_scene_step(own.get());
            double speed = frame_speed(bike);
            if (stop_tick < 0 && speed < 0.5)
                stop_tick = t;
            for (int w = 0; w < 2; w++) {
                const BikeWheelInfo &wheel = w == 0 ? bike->info.front_wheel : bike->info.rear_wheel;
                double rolling = dJointGetHingeAngleRate(bike->joints[w == 0 ? BIKE_JOINT_FRONT_AXLE
                                                                                  : BIKE_JOINT_REAR_AXLE]) *
                                 (wheel.tyre_radius + wheel.tube_radius);
                bool locked = speed > 5 && brake[w] > 0 && std::fabs(rolling) < 0.25 * speed;
                locked_run[w] = locked ? locked_run[w] + 1 : 0;
                longest_lock[w] = std::max(longest_lock[w], locked_run[w]);
            }
            if (stop_tick < 0) {
                EXPECT_GT(frame_up_y(bike), 0.95);
            }
        }
        ASSERT_GE(stop_tick, 0);
        EXPECT_LT(stop_tick, 3 * TICKS_PER_S);
        EXPECT_LT(distance_from(bike, start), 80);
        EXPECT_GT(frame_up_y(bike), 0.95);
        EXPECT_LE(longest_lock[0], 1) << "front";
        if (antilock) {
            EXPECT_LE(longest_lock[1], 1) << "rear";
        } else {
            EXPECT_GT(longest_lock[1], 1) << "a plain rear brake locks the wheel";
        }
    }
}

// A stop from 44 ft/s, coasting on flat dirt, with the brakes a case asks
// for, Arcade Physics on or off: how hard the bike slows, and each tyre's
// friction against what its load allows. Each tyre's figures come from its
// contact joint (the force the world step applied), the coefficient from the
// tile at the contact's slip speed. A case may have the rider turn the bars
// for a moment of the stop.
struct StopCase {
    const char *name;
    float front, rear;
    float steer;           // held over the ticks steer_from .. steer_to - 1 of the stop
    int steer_from, steer_to;
    bool arcade_only;      // ridden with Arcade Physics on only
};

struct StopFigures {
    double deceleration = 0;  // ft/s^2, mean from 44 down to 5 ft/s
    bool upright = true;
    // The greatest friction over mu times the load, over any 1/8 s.
    double worst_grip_use[2] = {0, 0};
    double friction_impulse[2] = {0, 0};  // lb s
};

StopFigures brake_stop(const StopCase &c, int arcade)
{
    constexpr double START = 44, END = 5;
    constexpr size_t WINDOW = TICKS_PER_S / 8;
    StopFigures out;
    ScenePtr scene = flat_scene();
    Bike *bike = bike_scene_add(scene.get(), "crf250(2009)", 640, 1250, 0);
    bike_set_arcade_physics(bike, arcade);
    bike_scene_run(scene.get(), TICKS_PER_S);
    bike_set_throttle(bike, 1);
    for (int t = 0; t < 10 * TICKS_PER_S && frame_speed(bike) < START + 1; t++)
        bike_scene_step(scene.get());
    bike_set_throttle(bike, 0);
    bike_set_clutch(bike, 0);
    for (int t = 0; t < TICKS_PER_S && frame_speed(bike) > START; t++)
        bike_scene_step(scene.get());
    bike_set_front_brake(bike, c.front);
    bike_set_rear_brake(bike, c.rear);
    double v0 = frame_speed(bike);
    std::vector<double> friction[2], limit[2];
    int t = 0;
    for (; t < 10 * TICKS_PER_S && frame_speed(bike) > END; t++) {
        bike_set_steer(bike, t >= c.steer_from && t < c.steer_to ? c.steer : 0);
        bike_scene_step(scene.get());
        out.upright = out.upright && frame_up_y(bike) > 0.95;
        const WheelContact *contacts[2] = {&bike->front_contact, &bike->rear_contact};
        for (int w = 0; w < 2; w++) {
            const WheelContact &contact = *contacts[w];
            const float *v = contact.point_velocity;
            int type = terrain_tile_type_at(scene->terrain, contact.point[0], contact.point[2]);
            double mu = tile_friction_at(scene->terrain, type, v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            friction[w].push_back(wheel_last_friction(&contact));
            limit[w].push_back(mu * wheel_last_load(&contact));
            out.friction_impulse[w] += friction[w].back() / TICKS_PER_S;
        }
    }
    out.deceleration = (v0 - frame_speed(bike)) / (static_cast<double>(t) / TICKS_PER_S);
    for (int w = 0; w < 2; w++)
        for (size_t i = 0; i + WINDOW <= friction[w].size(); i++) {
            double f = 0, l = 0;
            for (size_t j = i; j < i + WINDOW; j++) {
                f += friction[w][j];
                l += limit[w][j];
            }
            if (l > 0)
                out.worst_grip_use[w] = std::fmax(out.worst_grip_use[w], f / l);
        }
    return out;
}

// Run with Arcade Physics off (0) and on (1).
class BrakeStops : public ::testing::TestWithParam<int> {};

// Neither tyre pushes harder than its load and the dirt's friction allow,
// whichever brakes stop the bike, with or without Arcade Physics (its aids
// hold the lean and ease the steering; they lend the tyres no grip). Tick
// by tick the world step's solution may overshoot for a tick when the load
// shifts suddenly (a suspension stop taking the load), so the limit holds
// over every 1/8 s of the stop, within 5 %. With the weight moving forward
// the rear brake alone stops the bike well short of the front alone, and
// gives under half of the stopping when both work. A tap of the bars (full
// lock for 1/8 s) just after the rear wheel locks lets it step out until the
// bike slides on part sideways; its tyres still push no harder than their
// loads allow, and the rear brake still stops it well short of the front.
// With Arcade Physics off the rider falls from that skid, as on a real
// bike, so that case rides with it on only.
TEST_P(BrakeStops, EachTyreStopsTheBikeWithinItsGrip)
{
    const int arcade = GetParam();
    const StopCase cases[] = {
        {"front brake", 1, 0, 0, 0, 0, false},
        {"rear brake", 0, 1, 0, 0, 0, false},
        {"both brakes", 1, 1, 0, 0, 0, false},
        {"rear brake, a tap of the bars", 0, 1, 1, TICKS_PER_S / 16, 3 * TICKS_PER_S / 16, true},
    };
    constexpr int COUNT = sizeof cases / sizeof cases[0];
    StopFigures figures[COUNT];
    for (int i = 0; i < COUNT; i++) {
        if (cases[i].arcade_only && !arcade)
            continue;
        SCOPED_TRACE(cases[i].name);
        figures[i] = brake_stop(cases[i], arcade);
        EXPECT_TRUE(figures[i].upright);
        EXPECT_LE(figures[i].worst_grip_use[0], 1.05) << "front tyre";
        EXPECT_LE(figures[i].worst_grip_use[1], 1.05) << "rear tyre";
    }
    const StopFigures &front = figures[0], &rear = figures[1], &both = figures[2];
    EXPECT_GT(rear.deceleration, 0.25 * front.deceleration);
    EXPECT_LT(rear.deceleration, 0.8 * front.deceleration);
    EXPECT_GT(both.deceleration, front.deceleration);
    EXPECT_LT(both.friction_impulse[1], 0.5 * both.friction_impulse[0]);
    if (arcade) {
        EXPECT_LT(figures[3].deceleration, 0.8 * front.deceleration) << cases[3].name;
    }
}

INSTANTIATE_TEST_SUITE_P(ArcadePhysics, BrakeStops, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) { return info.param ? "On" : "Off"; });

// A bike that skidded on its rear brake and is then given another bike's
// packed state (a replayed or network rider jumping to where it is now)
// grips there as the dirt allows: its tyres' next ground joints take the
// tile's coefficient at their slip speed, nothing of the skid before.
TEST_F(BikePhysics, APackedStateLeavesNothingOfTheSkidBefore)
{
    own_scenes();
    ScenePtr own = flat_scene();
    Bike *skidding = bike_scene_add(own.get(), "crf250(2009)", 640, 1250, 0);
    Bike *standing = bike_scene_add(own.get(), "crf250(2009)", 900, 1250, 0);
    bike_scene_run(own.get(), TICKS_PER_S);
    bike_set_throttle(skidding, 1);
    for (int t = 0; t < 10 * TICKS_PER_S && frame_speed(skidding) < 45; t++)
        bike_scene_step(own.get());
    bike_set_throttle(skidding, 0);
    bike_set_clutch(skidding, 0);
    bike_set_rear_brake(skidding, 1);
    for (int t = 0; t < TICKS_PER_S && !(skidding->rear_contact.load_coupling > 0); t++)
        bike_scene_step(own.get());
    ASSERT_GT(skidding->rear_contact.load_coupling, 0) << "the skid held the rear tyre to its load";

    PackedBikeState state;
    bike_pack_state(standing, &state);
    ASSERT_EQ(bike_apply_packed_state(skidding, &state, PACKED_BIKE_STATE_VERSION, 0), 1);
    Bike *list[BIKE_SCENE_MAX_BIKES];
    bike_scene_collide_ground(own.get(), list);
    for (const WheelContact *c : {&skidding->front_contact, &skidding->rear_contact}) {
        ASSERT_GT(c->depth, 0);
        const float *v = c->point_velocity;
        int type = terrain_tile_type_at(own->terrain, c->point[0], c->point[2]);
        const float mu = tile_friction_at(own->terrain, type, v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int direction = 0; direction < 2; direction++)
            EXPECT_EQ(c->joint_mu[direction], mu) << (c == &skidding->front_contact ? "front" : "rear");
    }
    physics_contacts_empty();
}

// Past the field's edge the ground goes on at the border's heights: a bike
// ridden off each edge, on level ground and on a slope that ends at the
// edge (rising to the +x edge, falling to the -x one), rides on beyond it
// on both wheels, the ground under them level (no wall of contacts at the
// rim, nothing holding the bike there).
TEST_F(BikePhysics, RidesOffEveryEdgeOfTheFieldAndOn)
{
    own_scenes();
    struct Edge {
        const char *name;
        float heading;  // 0 faces -z
        float dx, dz;   // the way out
    };
    const Edge edges[] = {{"+x", -1.5707963f, 1, 0}, {"-x", 1.5707963f, -1, 0}, {"+z", 3.1415927f, 0, 1},
                          {"-z", 0, 0, -1}};
    for (float slope : {0.0f, 0.05f}) {
        for (const Edge &e : edges) {
            if (slope != 0 && e.dx == 0)
                continue;  // the slope runs along x
            SCOPED_TRACE(testing::Message() << "edge " << e.name << ", slope " << slope);
            ScenePtr own(bike_scene_new("@rabbithill"));
            ASSERT_NE(own, nullptr);
            bike_scene_flatten(own.get(), 40, slope, 0);
            float extent = own->terrain->extent, mid = extent / 2;
            // 40 ft inside the edge, in the middle of it.
            float x = e.dx > 0 ? extent - 40 : (e.dx < 0 ? 40 : mid);
            float z = e.dz > 0 ? extent - 40 : (e.dz < 0 ? 40 : mid);
            Bike *bike = bike_scene_add(own.get(), "crf250(2009)", x, z, e.heading);
            bike_set_auto_shift(bike, 1);
            bike_scene_run(own.get(), TICKS_PER_S / 2);
            bike_set_throttle(bike, 0.6f);
            bike_scene_run(own.get(), 7 * TICKS_PER_S);
            const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
            double out = e.dx > 0 ? p[0] - extent : (e.dx < 0 ? -p[0] : (e.dz > 0 ? p[2] - extent : -p[2]));
            EXPECT_GT(out, 100) << "feet beyond the edge";
            EXPECT_GT(frame_speed(bike), 30);
            EXPECT_EQ(bike->crash_timer, 0);
            for (const WheelContact *c : {&bike->front_contact, &bike->rear_contact}) {
                EXPECT_GT(c->depth, 0);
                EXPECT_GT(c->normal[1], 0.999f);
            }
        }
    }
}

// The engine alone, clutch out: closed throttle settles at the idle of the
// closed curve, full throttle revs to the end of the open curve, and the
// rear wheel never turns.
TEST_F(BikePhysics, EngineWithTheClutchOutRevsFreely)
{
    own_scenes();
    for (const char *model : {"crf250(2009)", "rm125"}) {
        SCOPED_TRACE(model);
        ScenePtr own = flat_scene();
        Bike *bike = bike_scene_add(own.get(), model, 640, 640, 0);
        bike_set_arcade_physics(bike, 1);
        bike_set_clutch(bike, 0);
        bike_scene_run(own.get(), 3 * TICKS_PER_S);
        double idle = closed_curve_idle_rpm(bike->info);
        EXPECT_NEAR(bike_get_engine_rpm(bike), idle, BIKE_TORQUE_RPM_STEP / 2.0);
        bike_set_throttle(bike, 1);
        double wheel_turn = 0;
        for (int t = 0; t < 3 * TICKS_PER_S; t++) {
            bike_scene_step(own.get());
            wheel_turn = std::fmax(wheel_turn, std::fabs(dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_REAR_AXLE])));
        }
        double top = open_curve_zero_rpm(bike->info);
        EXPECT_NEAR(bike_get_engine_rpm(bike), top, BIKE_TORQUE_RPM_STEP / 2.0);
        EXPECT_LT(wheel_turn, 0.05);
        EXPECT_LT(frame_speed(bike), 0.05);
    }
}

// Full throttle in first at 25 ft/s, the nose flicked up about the rear
// tyre: left alone the throttle holds the wheelie up and past the balance
// point. With the Stop Wheelies engine cut the engine lets go while the
// front wheel is up and the nose is not coming down, so the front wheel
// comes back to the ground and the bike rides on.
TEST_F(BikePhysics, StopWheeliesEngineCutBringsTheFrontWheelDown)
{
    double highest[2] = {0, 0};
    for (int cut = 0; cut <= 1; cut++) {
        SCOPED_TRACE(cut ? "engine cut" : "no cut");
        ScenePtr own = flat_scene();
        Bike *bike = bike_scene_add(own.get(), "crf250(2009)", 640, 1200, 0);
        bike_set_stop_wheelies(bike, cut);
        bike_scene_run(own.get(), TICKS_PER_S);
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 1);
        for (int t = 0; t < 10 * TICKS_PER_S && frame_speed(bike) < 25; t++)
            bike_scene_step(own.get());
        ASSERT_GE(frame_speed(bike), 25);
        ASSERT_GT(bike->rear_contact.depth, 0);
        static constexpr float RIGHT[3] = {1, 0, 0};
        const double tyre[3] = {bike->rear_contact.point[0], bike->rear_contact.point[1], bike->rear_contact.point[2]};
        testscene::spin_bike(bike, RIGHT, 1.5, tyre);  // nose up

        int front_down = -1;
        for (int t = 0; t < 3 * TICKS_PER_S; t++) {
            bike_scene_step(own.get());
            const dReal *r = dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]);
            highest[cut] = std::fmax(highest[cut], -r[6]);  // the forward axis' rise
            if (front_down < 0 && t > 8 && bike->front_contact.depth > 0)
                front_down = t;
        }
        if (cut) {
            EXPECT_GE(front_down, 0) << "the front wheel never came down";
            EXPECT_LT(front_down, 5 * TICKS_PER_S / 2);
            EXPECT_LT(highest[cut], std::sin(M_PI / 6)) << "reared past 30 degrees";
            EXPECT_EQ(bike->crash_timer, 0);
            EXPECT_GT(frame_speed(bike), 25) << "rode on";
        }
    }
    EXPECT_GT(highest[0], highest[1] + 0.25) << "the throttle alone held no wheelie";
}

TEST_F(BikePhysics, ABikeNotSimulatedIsLeftAlone)
{
    Bike *bike = bike_scene_add(scene.get(), "kx125", 640, 640, 0);
    bike_scene_run(scene.get(), TICKS_PER_S);
    bike_set_throttle(bike, 0.7f);
    bike_set_steer(bike, -0.4f);
    dJointSetSliderParam(bike->joints[BIKE_JOINT_FORK], dParamFMax, 123);
    float rpm = bike_get_engine_rpm(bike);
    physics.tick = scene->tick;
    bike_control_step(bike, 0);
    EXPECT_EQ(bike->throttle, 0.7f);
    EXPECT_EQ(bike->steer, -0.4f);
    EXPECT_EQ(bike_get_engine_rpm(bike), rpm);
    EXPECT_EQ(dJointGetSliderParam(bike->joints[BIKE_JOINT_FORK], dParamFMax), 123);
}

// A bike whose state turns non-finite stops being stepped; the bike beside
// it rides on with a finite state.
TEST_F(BikePhysics, ANonFiniteBikeIsStoppedAndTheWorldStaysFinite)
{
    Bike *bad = bike_scene_add(scene.get(), "kx125", 640, 640, 0);
    Bike *good = bike_scene_add(scene.get(), "kx125", 660, 640, 0);
    bike_set_arcade_physics(good, 1);
    bike_scene_run(scene.get(), TICKS_PER_S);
    dBodySetAngularVel(bad->bodies[BIKE_BODY_FRAME], NAN, 0, 0);
    bike_scene_step(scene.get());
    EXPECT_TRUE(bad->broken);
    bike_set_clutch(good, 1);
    bike_set_throttle(good, 0.5f);
    bike_scene_run(scene.get(), 2 * TICKS_PER_S);
    for (dBodyID body : good->bodies) {
        const dReal *p = dBodyGetPosition(body);
        const dReal *v = dBodyGetLinearVel(body);
        for (int i = 0; i < 3; i++) {
            EXPECT_TRUE(std::isfinite(p[i]));
            EXPECT_TRUE(std::isfinite(v[i]));
        }
    }
    EXPECT_GT(frame_speed(good), 5);
}

}  // namespace
