// The bike with the player's default settings pushed in by the bike setup,
// driven through the control channels as the keys drive it: the Left key
// turns it left at walking pace and at speed, in arcade and in full
// physics, letting go straightens it, and a stopped rider rests still.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "common/bike_scene_fixture.h"
#include "game/controls.h"
#include "game/race.h"
#include "game/settings.h"
#include "terrain/terrain.h"

namespace {

using testscene::ScenePtr;
using testscene::flat_scene;

constexpr int TICKS_PER_S = 128;

double heading_of(const Bike *bike)
{
    // 0 along -z, growing as the bike turns to the rider's left.
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    return std::atan2(-v[0], -v[2]);
}

double angle_change(double from, double to)
{
    double d = to - from;
    while (d > M_PI)
        d -= 2 * M_PI;
    while (d < -M_PI)
        d += 2 * M_PI;
    return d;
}

// A rider with the default settings on flat ground, holding a speed with the
// throttle and steering through the channels (or the bike's own input).
class Ride {
public:
    explicit Ride(int arcade, bool flat = true)
    {
        settings_reset();
        settings.arcade.index = arcade;
        scene_.reset(bike_scene_new("@rabbithill"));
        if (!scene_)
            return;
        if (flat) {
            bike_scene_flatten(scene_.get(), 10, 0, 0);
            bike = bike_scene_add(scene_.get(), "crf250(2009)", 640, 1150, 0);
        } else {
            // The first starting-gate position, facing down the start straight.
            bike = bike_scene_add(scene_.get(), "crf250(2009)", 140.06f, 206.12f, -1.555f);
        }
        apply_bike_setup(bike);
    }
    const Terrain *terrain() const { return scene_->terrain; }
    bool ok() const { return bike != nullptr; }

    // One tick; steer is the Left/Right channel (+1 = the Left key) unless
    // direct, when it goes to the bike's own input.
    void tick(float target_speed, float steer, bool direct)
    {
        ControlInputs in{};
        float speed = bike_speed(bike);
        in.channel[CONTROL_THROTTLE] = speed < target_speed ? (speed < 0.8f * target_speed ? 1.0f : 0.6f) : 0.1f;
        if (target_speed == 0)
            in.channel[CONTROL_THROTTLE] = 0;
        if (!direct)
            in.channel[CONTROL_STEER] = steer;
        controls_hand_over(bike, &in, &sit_dab_, settings.reverse_steering.index == 1, 0, 1.0 / TICKS_PER_S);
        if (direct)
            bike_set_steer(bike, steer);
        bike_scene_step(scene_.get());
    }
    void run(float seconds, float target_speed, float steer, bool direct)
    {
        for (int t = 0; t < seconds * TICKS_PER_S; t++)
            tick(target_speed, steer, direct);
    }
    void brake(float seconds)
    {
        for (int t = 0; t < seconds * TICKS_PER_S; t++) {
            ControlInputs in{};
            in.channel[CONTROL_FRONT_BRAKE] = in.channel[CONTROL_REAR_BRAKE] = 1;
            controls_hand_over(bike, &in, &sit_dab_, 1, 0, 1.0 / TICKS_PER_S);
            bike_scene_step(scene_.get());
        }
    }
    double lean() const { return bike_lean_angle(bike->bodies[BIKE_BODY_FRAME]); }

    Bike *bike = nullptr;

private:
    ScenePtr scene_;
    SitDabState sit_dab_{};
};

struct SteerCase {
    const char *name;
    int arcade;
    float speed;  // ft/s
    bool direct;  // through the bike's steer input instead of the channel
    // Whether the released bike runs straight. At walking pace in full
    // physics the lean aid's dead band holds a few degrees of lean, and the
    // bike keeps a gentle circle until the rider steers it out.
    bool runs_straight;
};

class LeftTurnsLeft : public ::testing::TestWithParam<SteerCase> {};

// The channel of the Left key is +1; with Reversed Steering "Yes" (the
// default) it reaches the bike as steer -1, and the bike's steer -1 turns
// it to the rider's left.
TEST_P(LeftTurnsLeft, AndLettingGoStraightensIt)
{
    const SteerCase &c = GetParam();
    ASSERT_EQ(settings.reverse_steering.index, 1);
    Ride ride(c.arcade);
    ASSERT_TRUE(ride.ok());
    ride.run(4, c.speed, 0, c.direct);
    ASSERT_NEAR(bike_speed(ride.bike), c.speed, 0.25 * c.speed + 1);
    double start = heading_of(ride.bike);
    float left = c.direct ? -1.0f : 1.0f;
    ride.run(1.5f, c.speed, left, c.direct);
    double turned = angle_change(start, heading_of(ride.bike));
    EXPECT_GT(turned, 15 * M_PI / 180) << "turned " << turned * 180 / M_PI << " degrees";
    EXPECT_GT(ride.lean(), 0) << "leans into a left turn";

    // Let go: within three seconds the bike is upright and (but for the
    // walking-pace circle above) runs straight.
    ride.run(3, c.speed, 0, c.direct);
    double before = heading_of(ride.bike);
    ride.run(1, c.speed, 0, c.direct);
    double rate = std::fabs(angle_change(before, heading_of(ride.bike)));
    EXPECT_LT(std::fabs(ride.lean()), 0.1);
    if (c.runs_straight) {
        EXPECT_LT(rate, 0.25 * turned / 1.5) << "still turning at " << rate * 180 / M_PI << " degrees a second";
    }
    EXPECT_GT(dBodyGetRotation(ride.bike->bodies[BIKE_BODY_FRAME])[5], 0.95);
}

INSTANTIATE_TEST_SUITE_P(Steering, LeftTurnsLeft,
                         ::testing::Values(SteerCase{"arcade_walking", 1, 6, false, true},
                                           SteerCase{"arcade_30", 1, 30, false, true},
                                           SteerCase{"physics_walking", 0, 6, false, false},
                                           SteerCase{"physics_30", 0, 30, false, true},
                                           SteerCase{"arcade_walking_steer_input", 1, 6, true, true},
                                           SteerCase{"arcade_30_steer_input", 1, 30, true, true},
                                           SteerCase{"physics_30_steer_input", 0, 30, true, true}),
                         [](const ::testing::TestParamInfo<SteerCase> &info) { return info.param.name; });

// Dab When Stopped: a rider who stops with the throttle shut puts a foot
// down, the brakes hold the bike for him, his own brake inputs stay as he
// left them, and he rests still on the seat rather than bouncing on its
// stops.
TEST(DabWhenStopped, AStoppedRiderRestsStill)
{
    for (int arcade = 0; arcade <= 1; arcade++) {
        SCOPED_TRACE(arcade ? "arcade" : "physics");
        Ride ride(arcade);
        ASSERT_TRUE(ride.ok());
        ride.run(3, 15, 0, false);
        ride.brake(2);
        ride.run(1, 0, 0, false);
        ASSERT_LT(bike_speed(ride.bike), 0.5);
        EXPECT_EQ(ride.bike->front_brake, 0);
        EXPECT_EQ(ride.bike->rear_brake, 0);
        EXPECT_GT(ride.bike->foot_down, 0.95);  // raised by the support, lowered by 4 dt after it
        double fastest = 0;
        const dReal *start = dBodyGetPosition(ride.bike->bodies[BIKE_BODY_FRAME]);
        double x0 = start[0], z0 = start[2];
        for (int t = 0; t < 2 * TICKS_PER_S; t++) {
            ride.tick(0, 0, false);
            const dReal *v = dBodyGetLinearVel(ride.bike->bodies[BIKE_BODY_RIDER]);
            fastest = std::fmax(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        }
        EXPECT_LT(fastest, 0.05) << "the rider moves on the seat at " << fastest << " ft/s";
        const dReal *end = dBodyGetPosition(ride.bike->bodies[BIKE_BODY_FRAME]);
        EXPECT_LT(std::hypot(end[0] - x0, end[2] - z0), 0.05);
    }
}

}  // namespace

// Over the default track's own ground, jumps and all: the bike rides on,
// its state finite, its wheels back on the ground after every jump.
TEST(RideOnRabbithill, ScriptedThrottleCarriesTheBikeDownTheTrack)
{
    for (int arcade = 0; arcade <= 1; arcade++) {
        SCOPED_TRACE(arcade ? "arcade" : "physics");
        Ride ride(arcade, false);
        ASSERT_TRUE(ride.ok());
        const dReal *p = dBodyGetPosition(ride.bike->bodies[BIKE_BODY_FRAME]);
        double x0 = p[0], z0 = p[2];
        int airborne = 0, longest_air = 0;
        for (int t = 0; t < 25 * TICKS_PER_S; t++) {
            ride.tick(45, 0, false);
            p = dBodyGetPosition(ride.bike->bodies[BIKE_BODY_FRAME]);
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << t;
            double above = p[1] - terrain_height_at(ride.terrain(), static_cast<float>(p[0]), static_cast<float>(p[2]));
            ASSERT_GT(above, 0) << "frame below the ground at tick " << t;
            bool down = ride.bike->front_contact.depth > 0 || ride.bike->rear_contact.depth > 0;
            airborne = down ? 0 : airborne + 1;
            longest_air = std::max(longest_air, airborne);
        }
        EXPECT_FALSE(ride.bike->broken);
        EXPECT_LT(longest_air, 3 * TICKS_PER_S);
        EXPECT_GT(std::hypot(p[0] - x0, p[2] - z0), 500);
    }
}
