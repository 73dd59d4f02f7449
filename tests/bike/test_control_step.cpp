// The control step's aids as a rider meets them: the fork hangs free at
// full extension, the steering servo brakes a bar that is already turning,
// and a landing damping factor steadies the bike's roll just after the front
// wheel comes down. Figures come from the bike table and the bike's own
// settings, never from the physics code.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "common/bike_scene_fixture.h"

namespace {

using testscene::ScenePtr;
using testscene::flat_scene;

constexpr int TICKS_PER_S = 128;

// A bike standing on flat ground, settled; arcade physics holds it upright.
class ControlStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = flat_scene();
        ASSERT_NE(scene, nullptr);
        bike = bike_scene_add(scene.get(), "crf250(2009)", 640, 1200, 0);
        bike_set_arcade_physics(bike, 1);
        bike_scene_run(scene.get(), TICKS_PER_S);
    }
    ScenePtr scene;
    Bike *bike = nullptr;
};

// Thrown up off the ground, the fork tops out and hangs at full extension
// for the rest of the flight. Its spring force fades in over the first
// 1/32 of the travel, so there it pushes on nothing: the legs do not press
// the top stop with the preload.
TEST_F(ControlStep, ForkHangsFreeAtFullExtension)
{
    const double up[3] = {0, 12, 0};
    testscene::push_bike(bike, up);

    const BikeInfo &info = bike->info;
    const double preload_force = bike->fork_preload * bike->fork_spring;
    ASSERT_GT(preload_force, 10);  // the table's middle preload does push
    dJointID fork = bike->joints[BIKE_JOINT_FORK];
    int topped_out = 0;
    double most = 0;
    for (int t = 0; t < TICKS_PER_S && !(topped_out > 0 && bike->front_contact.depth > 0); t++) {
        bike_scene_step(scene.get());
        if (bike->front_contact.depth > 0 || std::fabs(dJointGetSliderPosition(fork)) > info.fork_travel / 1024)
            continue;
        topped_out++;
        most = std::fmax(most, dJointGetSliderParam(fork, dParamFMax));
    }
    ASSERT_GE(topped_out, 8) << "the fork never hung at full extension";
    EXPECT_LT(most, 0.1 * preload_force);
}

// The steering servo at rest: how hard it turns the bar for an angle still
// to go and the rate the bar already turns at. A bar on target that is
// turning is braked; one short of its target is pushed towards it, unless
// it is already swinging there fast enough to overshoot.
TEST_F(ControlStep, SteeringServoBrakesATurningBar)
{
    dJointID steering = bike->joints[BIKE_JOINT_STEERING];

    float local[3], axis[3];
    for (int i = 0; i < 3; i++)
        local[i] = bike->info.fork_upper_pos[i] - bike->info.fork_lower_pos[i];
    bike_body_vector(bike->bodies[BIKE_BODY_FRAME], local, axis);
    double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const int steered[] = {BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER, BIKE_BODY_FRONT_WHEEL};
    // The bar turning at `rate` about the steering hinge, frame at rest.
    auto turn_bar = [&](double rate) {
        dBodySetAngularVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, 0);
        for (int b : steered)
            dBodySetAngularVel(bike->bodies[b], 0, 0, 0);
        double sign = 0;
        for (int pass = 0; pass < 2; pass++) {
            double k = pass == 0 ? 1 : rate * sign;
            for (int b : steered)
                dBodySetAngularVel(bike->bodies[b], k * axis[0] / length, k * axis[1] / length, k * axis[2] / length);
            if (pass == 0)
                sign = dJointGetHingeAngleRate(steering) > 0 ? 1 : -1;
        }
        ASSERT_NEAR(dJointGetHingeAngleRate(steering), rate, 1e-3 * (1 + std::fabs(rate)));
    };

    struct Case {
        const char *what;
        float to_go;  // target minus the bar's angle, rad
        double rate;  // the bar's rate, rad/s
        int sign;     // of the servo's output
    } cases[] = {
        {"on target, turning one way", 0, 1, -1},
        {"on target, turning the other way", 0, -1, +1},
        {"short of the target, still", 0.2f, 0, +1},
        {"short of the target, swinging there fast", 0.2f, 3, -1},
        {"past the target, swinging back fast", -0.2f, -3, +1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        turn_bar(c.rate);
        float angle = static_cast<float>(dJointGetHingeAngle(steering));
        float out = bike_steering_servo(bike, angle + c.to_go);
        EXPECT_GT(out * c.sign, 0.01f);
        EXPECT_LE(std::fabs(out), 2.0f / 3);
    }
}

// Over a jump the landing damping is armed; once the front wheel is down
// and rolling it multiplies the roll damping and wears off within its
// falloff. Thrown up rolling at 0.8 rad/s, a bike with the factor at 3 has
// rolled much less in that time after touching down than one with no extra
// damping (factor 1).
TEST(LandingDamping, SteadiesTheRollAfterTouchDown)
{
    double rolled[2] = {0, 0};
    const float factors[2] = {1, 3};
    for (int f = 0; f < 2; f++) {
        SCOPED_TRACE(factors[f]);
        ScenePtr scene = flat_scene();
        ASSERT_NE(scene, nullptr);
        Bike *bike = bike_scene_add(scene.get(), "crf250(2009)", 640, 1200, 0);
        bike_set_landing_damping_factor(bike, factors[f]);
        bike_scene_run(scene.get(), TICKS_PER_S);
        bike_set_clutch(bike, 1);
        bike_set_throttle(bike, 1);
        for (int t = 0; t < 10 * TICKS_PER_S && bike_speed(bike) < 30; t++)
            bike_scene_step(scene.get());
        ASSERT_GE(bike_speed(bike), 30);
        bike_set_throttle(bike, 0.3f);
        const double up[3] = {0, 8, 0};
        testscene::push_bike(bike, up);
        static constexpr float BACKWARDS[3] = {0, 0, 1};
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        const double centre[3] = {p[0], p[1], p[2]};
        testscene::spin_bike(bike, BACKWARDS, 0.8, centre);

        dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
        bool flown = false;
        int down = -1, unarmed_ticks = 0;
        float lean_at_touch_down = 0;
        const int falloff_ticks = static_cast<int>(bike->landing_damping_falloff * TICKS_PER_S);
        for (int t = 0; t < 2 * TICKS_PER_S; t++) {
            bike_scene_step(scene.get());
            if (bike->front_contact.depth <= 0) {
                if (t > 4)
                    flown = true;
                unarmed_ticks += flown && bike->landing_damping != factors[f];
            } else if (flown && down < 0) {
                down = t;
                lean_at_touch_down = bike_lean_angle(frame);
            }
            if (down >= 0 && t == down + falloff_ticks) {
                rolled[f] = std::fabs(bike_lean_angle(frame) - lean_at_touch_down);
                EXPECT_EQ(bike->landing_damping, 1) << "worn off within the falloff";
                break;
            }
        }
        ASSERT_TRUE(flown);
        ASSERT_GE(down, 0) << "never came down";
        EXPECT_EQ(unarmed_ticks, 0) << "ticks in the air without the landing damping armed";
        EXPECT_EQ(bike->crash_timer, 0);
    }
    EXPECT_GT(rolled[0], 0.01) << "the bike did land rolling";
    EXPECT_LT(rolled[1], 0.5 * rolled[0]);
}

}  // namespace
