// Packed bike states: packing what was applied gives the same bytes; an
// applied state puts every body where the packed bike had it, each field
// within one step of its code; extreme values clamp to their field's edges;
// any byte string poses a whole, finite bike; two states give the bodies the
// velocities between them; a remote bike is moved on along its velocity and
// kept out of the ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_scene.h"
#include "bike/packed_state.h"
#include "bike/physics_world.h"
#include "terrain/terrain.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Largest code of a field of three, two and one bytes. A field that spans a range R has steps of R
// divided by this: the frame's 3000 ft over Q24 is about 0.00018 ft a step, the steering's PI/2
// over Q8 about 0.006 rad.
constexpr double Q24 = 16777215, Q16 = 65535, Q8 = 255;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A flat ground, 3000 ft across (not a power of two, so float steps and code
// steps do not line up), lying at its lowest height.
constexpr int GROUND_VERTICES = 17;
constexpr float GROUND_SPACING = 187.5f;
// Not zero, so that a height is seen to be coded from the terrain's lowest point: y = 0 must not
// come out as code 0.
constexpr float GROUND_HEIGHT = -37.5f;
constexpr float EXTENT = (GROUND_VERTICES - 1) * GROUND_SPACING;

// Lets the fixture's vector own its bikes. They have to be freed while the physics world still
// stands, which is why TearDown clears the vector itself and doesn't leave it to the fixture's
// destructor.
struct BikeDeleter {
    void operator()(Bike *bike) const { bike_free(bike); }
};
using BikePtr = std::unique_ptr<Bike, BikeDeleter>;

// Reads a field of up to four bytes with the lowest byte first: bytes 0x34, 0x12 give 0x1234. The
// tests use it to look at one field's code without going through the decoder.
uint32_t code_at(const PackedBikeState &s, int at, int bytes)
{
    uint32_t code = 0;
    for (int i = 0; i < bytes; i++)
        code |= static_cast<uint32_t>(s.bytes[at + i]) << (8 * i);
    return code;
}

// One float step at the value's size.
double ulp(double value)
{
    // Takes the size of the value, so a negative one gets the same step as its positive twin. At 1
    // the step is 2^-23, at 1500 it is 2^-13, about 0.00012 ft, which is close to a step of the
    // 3-byte position code and so has to be added to the tolerances.
    float f = static_cast<float>(std::fabs(value));
    return std::nextafter(f, INF) - f;
}

double distance(const dReal *a, const dReal *b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Takes two points, not a vector: the result is the distance from a to b. The floats are widened
// before the subtraction so that it isn't rounded to float.
double length(const float a[3], const float b[3])
{
    double sum = 0;
    for (int i = 0; i < 3; i++)
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return std::sqrt(sum);
}

// The angle of the rotation between two orientations.
double turn_between(const dReal *a, const dReal *b)
{
    // q and -q are the same orientation, so the sign of the dot product is dropped. Rounding can
    // push the product of two equal unit quaternions just over 1, where acos gives NaN, hence the
    // cap.
    double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2 * std::acos(std::min(1.0, dot));
}

// The shorter way round the circle between two angles: 3.1 and -3.1 differ by 6.2, but the gap is
// 2 PI - 6.2, about 0.083.
double angle_gap(double a, double b)
{
    double d = std::fmod(std::fabs(a - b), 2 * PI);
    return std::min(d, 2 * PI - d);
}

// Gives each test a fresh physics world with a flat terrain hung on the global physics state, and
// owns the bikes made in it. The tests drive the world by hand, through dWorldStep and
// physics.tick, so a tick passes just where a test says so.
class PackedState : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }

    void SetUp() override
    {
        bike_gl_uploads = 0;
        physics_world_create();
        ground_heights.assign(GROUND_VERTICES * GROUND_VERTICES, GROUND_HEIGHT);
        ground = std::make_unique<Terrain>();
        // The terrain points into the vector's storage, so ground_heights must not be resized
        // while the terrain is in use.
        ground->heights = ground_heights.data();
        ground->size = GROUND_VERTICES;
        ground->spacing = GROUND_SPACING;
        ground->tile_size = 2 * GROUND_SPACING;
        ground->extent = EXTENT;
        ground->min_height = ground->max_height = GROUND_HEIGHT;
        physics.terrain = ground.get();
        // At tick 0 an applied state leaves the bodies' velocities alone. A test that wants
        // velocities worked out from two states has to raise the tick first.
        physics.tick = 0;
    }

    // The bikes go first, since their bodies and joints live in the world destroyed at the end.
    // The global terrain pointer is cleared because the terrain dies with this fixture while the
    // global stays.
    void TearDown() override
    {
        bikes.clear();
        physics.terrain = nullptr;
        physics_world_destroy();
    }

    // The fixture keeps ownership. The returned pointer stays good when later bikes are added,
    // because a growing vector moves the unique_ptrs and not the bikes they point to.
    Bike *new_bike(const char *model = "cr125")
    {
        bikes.emplace_back(bike_create(model, static_cast<int>(bikes.size()), "7", nullptr, nullptr, nullptr, nullptr));
        return bikes.back().get();
    }

    // A bike in free flight after a random throw: turned, spinning, its
    // steering, fork and swingarm swinging between their stops, wheels
    // spinning, engine and controls anywhere in their ranges.
    // The frame ends at (x, y, z).
    static void throw_bike(Bike *bike, std::mt19937 &rng, float x, float y, float z)
    {
        std::uniform_real_distribution<float> unit(-1, 1);
        bike_reset_pose(bike);
        bike_orient(bike, unit(rng), unit(rng), unit(rng), 3.2f * unit(rng));
        float v[3] = {30 * unit(rng), 30 * unit(rng), 30 * unit(rng)};
        // One shared linear velocity keeps the bike together in flight, while the differing spins
        // set its joints moving against each other.
        for (dBodyID body : bike->bodies) {
            dBodySetLinearVel(body, v[0], v[1], v[2]);
            dBodySetAngularVel(body, 4 * unit(rng), 4 * unit(rng), 4 * unit(rng));
        }
        // The wheels are set after the loop, which would otherwise overwrite their fast spin with
        // the slow one.
        dBodySetAngularVel(bike->bodies[BIKE_BODY_FRONT_WHEEL], 60 * unit(rng), unit(rng), unit(rng));
        dBodySetAngularVel(bike->bodies[BIKE_BODY_REAR_WHEEL], 60 * unit(rng), unit(rng), unit(rng));
        // The joints need some ticks to turn the random velocities into a pose the bike can really
        // have; 40 ticks are 0.3125 s. No collision is run here, so the ground plays no part.
        // Other enabled bikes in the world are stepped too, which is why a test disables its copy
        // if that must stay put.
        for (int i = 0; i < 40; i++)
            dWorldStep(physics.world, PHYSICS_DT);
        const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
        // Moves the whole bike by the frame's remaining distance, so the joint angles and slides
        // reached above are kept.
        bike_translate(bike, x - static_cast<float>(p[0]), y - static_cast<float>(p[1]), z - static_cast<float>(p[2]));
        // Engine speed falls between 0 and 1400 rad/s, well inside the field's 32768 RPM (about
        // 3431 rad/s). The gear is cut to a whole number from at most 4.8, giving 0 to 4, the
        // gears the cr125 has. The foot is up in about half of the throws.
        bike->engine_speed = 700 * (unit(rng) + 1);
        bike->throttle = (unit(rng) + 1) / 2;
        bike->gear = static_cast<int>(2.4f * (unit(rng) + 1));
        bike->foot_down = unit(rng) > 0 ? (unit(rng) + 1) / 2 : 0;
    }

    std::vector<float> ground_heights;
    std::unique_ptr<Terrain> ground;
    std::vector<BikePtr> bikes;
};

// How far each body may land from where it was: one step of every code on
// the way from the frame to it, over its lever arm, plus the float step at
// its position. Derived from the bike table.
struct BodyBounds {
    double position[BIKE_BODY_COUNT];
    double turn[BIKE_BODY_COUNT];
};

// Walks the bike from the frame outwards. A body's position bound is the bound at its parent plus
// each turning error times the distance it acts over, and its turn bound is the sum of the turn
// errors on the way. A new coded joint, or a field of another width, has to be entered here as
// well.
BodyBounds body_bounds(const BikeInfo &info)
{
    // The root of 3 turns one step on each axis into the diagonal of that cube: about 0.00031 ft.
    const double frame_step = EXTENT / Q24 * std::sqrt(3.0);
    // A component spans -1 to 1, so a step is 2 / 65535. Four components each one step off make a
    // difference vector twice that long, and the rotation angle is about twice the vector's
    // length: 8 / 65535, or 0.00012 rad.
    const double quat_turn = 4 * 2 / Q16;  // a turn from one step in each component
    const double steer_step = PI / 2 / Q8, swing_step = info.swingarm_travel / Q8, fork_step = info.fork_travel / Q8;
    const double axle_step = 2 * PI / Q8;
    auto lever = [&](const float a[3], const float b[3]) { return length(a, b); };
    BodyBounds b{};
    b.position[BIKE_BODY_FRAME] = frame_step;
    b.turn[BIKE_BODY_FRAME] = quat_turn;
    b.position[BIKE_BODY_FORK_UPPER] = frame_step + quat_turn * lever(info.fork_upper_pos, info.frame_pos);
    b.turn[BIKE_BODY_FORK_UPPER] = quat_turn + steer_step;
    // Three errors add up here: the frame's turn over the distance from the frame, the steering
    // over the distance from the upper fork, and the fork's own slide, which moves the body one to
    // one.
    b.position[BIKE_BODY_FORK_LOWER] = frame_step + quat_turn * lever(info.fork_lower_pos, info.frame_pos) +
                                       steer_step * lever(info.fork_lower_pos, info.fork_upper_pos) + fork_step;
    b.turn[BIKE_BODY_FORK_LOWER] = quat_turn + steer_step;
    b.position[BIKE_BODY_FRONT_WHEEL] = b.position[BIKE_BODY_FORK_LOWER] +
                                        (quat_turn + steer_step) * lever(info.front_wheel.pos, info.fork_lower_pos);
    b.turn[BIKE_BODY_FRONT_WHEEL] = quat_turn + steer_step + axle_step;
    // The arm turns about its pivot, not about its own centre. So the frame's turn acts as far as
    // the pivot, and the swing together with the frame's turn from the pivot on.
    b.position[BIKE_BODY_SWINGARM] = frame_step + quat_turn * lever(info.swingarm_pivot, info.frame_pos) +
                                     (quat_turn + swing_step) * lever(info.swingarm_pos, info.swingarm_pivot);
    b.turn[BIKE_BODY_SWINGARM] = quat_turn + swing_step;
    b.position[BIKE_BODY_REAR_WHEEL] = b.position[BIKE_BODY_SWINGARM] +
                                       (quat_turn + swing_step) * lever(info.rear_wheel.pos, info.swingarm_pos);
    b.turn[BIKE_BODY_REAR_WHEEL] = quat_turn + swing_step + axle_step;
    // The rider hangs on no coded joint. He has a position code of his own, two bytes an axis over
    // 32 ft around the frame, and his own quaternion, so no joint steps add up for him.
    b.position[BIKE_BODY_RIDER] = 32 / Q16 * std::sqrt(3.0);
    b.turn[BIKE_BODY_RIDER] = quat_turn;
    // The thrown bike's own joints give a little after 40 free ticks.
    for (double &p : b.position)
        p += 1e-3;
    for (double &t : b.turn)
        t += 1e-4;
    return b;
}

TEST_F(PackedState, PackingAnAppliedStateGivesTheSameBytesAndEveryBodyWhereItWas)
{
    Bike *bike = new_bike();
    Bike *copy = new_bike();
    bike_disable_bodies(copy);
    const BikeInfo &info = bike->info;
    const BodyBounds bounds = body_bounds(info);
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> across(0, EXTENT);
    int compared = 0;
    for (int trial = 0; trial < 300; trial++) {
        // Every third trial lies 0.5 to 3.5 ft from the far x edge, where floats are 2^-12 ft
        // apart, coarser than a code step. The trials after those lie 2960 ft over the ground,
        // near the top of the height field's 3000 ft. The others fly 20 to 320 ft up.
        SCOPED_TRACE(trial);
        // Some near the far edges, where a float step is as coarse as a code.
        float x = trial % 3 == 0 ? EXTENT - 0.5f - across(rng) / 1000 : across(rng);
        float y = GROUND_HEIGHT + (trial % 3 == 1 ? EXTENT - 40 : 20 + across(rng) / 10);
        throw_bike(bike, rng, x, y, across(rng));

        PackedBikeState packed, again;
        bike_pack_state(bike, &packed);
        bike_reset_pose(copy);  // a foot let down goes on sinking for some ticks
        // With 0 ticks since the last state no velocities are worked out, so this checks the pose
        // and controls alone. The return value 1 means the version was known and the state was
        // applied.
        ASSERT_EQ(bike_apply_packed_state(copy, &packed, PACKED_BIKE_STATE_VERSION, 0), 1);
        bike_pack_state(copy, &again);
        for (int i = 0; i < PACKED_BIKE_STATE_SIZE; i++)
            EXPECT_EQ(packed.bytes[i], again.bytes[i]) << "byte " << i;

        // Every coded field within one step (and a float step) of the bike.
        for (int axis = 0; axis < 3; axis++) {
            double was = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME])[axis];
            double is = dBodyGetPosition(copy->bodies[BIKE_BODY_FRAME])[axis];
            EXPECT_NEAR(is, was, EXTENT / Q24 + ulp(was)) << "frame axis " << axis;
            double rider_was = dBodyGetPosition(bike->bodies[BIKE_BODY_RIDER])[axis];
            double rider_is = dBodyGetPosition(copy->bodies[BIKE_BODY_RIDER])[axis];
            EXPECT_NEAR(rider_is, rider_was, 32 / Q16 + ulp(rider_was)) << "rider axis " << axis;
        }
        // Compared component by component, not as a rotation, so a state that came back as -q
        // would fail although it poses the same body.
        for (int body : {BIKE_BODY_FRAME, BIKE_BODY_RIDER})
            for (int i = 0; i < 4; i++)
                EXPECT_NEAR(dBodyGetQuaternion(copy->bodies[body])[i], dBodyGetQuaternion(bike->bodies[body])[i],
                            2 / Q16 + ulp(1))
                    << "body " << body << " component " << i;
        // The joints as the engine reads them; a joint pushed a little past
        // its stop codes as the stop.
        auto hinge = [](const Bike *b, int joint) { return dJointGetHingeAngle(b->joints[joint]); };
        auto fork = [](const Bike *b) { return dJointGetSliderPosition(b->joints[BIKE_JOINT_FORK]); };
        // The coded ranges are -PI/4 to PI/4 for the steering, and minus the full travel to 0 for
        // both the swingarm and the fork.
        const double steer = hinge(bike, BIKE_JOINT_STEERING), swing = hinge(bike, BIKE_JOINT_SWINGARM);
        const double steer_in = std::clamp(steer, -PI / 4, PI / 4);
        const double swing_in = std::clamp(swing, -static_cast<double>(info.swingarm_travel), 0.0);
        const double fork_in = std::clamp(fork(bike), -static_cast<double>(info.fork_travel), 0.0);
        // An exact comparison is right here, because clamp returns the value itself when it lies
        // inside the range.
        const bool within_stops = steer == steer_in && swing == swing_in && fork(bike) == fork_in;
        EXPECT_NEAR(hinge(copy, BIKE_JOINT_STEERING), steer_in, PI / 2 / Q8 + 1e-6);
        EXPECT_NEAR(hinge(copy, BIKE_JOINT_SWINGARM), swing_in, info.swingarm_travel / Q8 + 1e-6);
        EXPECT_NEAR(fork(copy), fork_in, info.fork_travel / Q8 + 1e-6);
        for (int joint : {BIKE_JOINT_FRONT_AXLE, BIKE_JOINT_REAR_AXLE})
            EXPECT_LE(angle_gap(hinge(copy, joint), hinge(bike, joint)), 2 * PI / Q8 + 1e-6) << "axle " << joint;
        // One code step of the engine field is 32768 / 65535 RPM, and PI / 30 turns that into
        // rad/s: about 0.052.
        EXPECT_NEAR(copy->engine_speed, bike->engine_speed, 32768 / Q16 * PI / 30 + 1e-3);
        EXPECT_EQ(copy->gear, bike->gear);
        // The throttle is cut down to fifteenths, never rounded up: 0.99 comes back as 14/15,
        // about 0.933. So the copy may be lower by less than one step but not higher.
        EXPECT_LE(copy->throttle, bike->throttle);
        EXPECT_GT(copy->throttle, bike->throttle - 1.0f / 15);
        EXPECT_EQ(copy->foot_down > 0, bike->foot_down > 0);
        EXPECT_EQ(copy->crash_timer, 0);

        // Every body where it was, within the steps on its way from the frame.
        compared += within_stops;
        for (int body = 0; body < BIKE_BODY_COUNT && within_stops; body++) {
            EXPECT_LE(distance(dBodyGetPosition(copy->bodies[body]), dBodyGetPosition(bike->bodies[body])),
                      bounds.position[body])
                << "body " << body;
            EXPECT_LE(turn_between(dBodyGetQuaternion(copy->bodies[body]), dBodyGetQuaternion(bike->bodies[body])),
                      bounds.turn[body])
                << "body " << body;
            const dReal *p = dBodyGetPosition(copy->bodies[body]);
            // The saved positions are where bike_extrapolate_remote starts from, so applying a
            // state has to leave them equal to the new pose.
            for (int axis = 0; axis < 3; axis++)
                EXPECT_EQ(copy->saved_positions[body][axis], static_cast<float>(p[axis]));
        }
        // The joints hold as built: hinge anchors meet, the lower fork sits
        // on the steering axis turned as the upper fork.
        for (int joint : {BIKE_JOINT_FRONT_AXLE, BIKE_JOINT_REAR_AXLE, BIKE_JOINT_STEERING, BIKE_JOINT_SWINGARM}) {
            // The engine works out the first anchor from one body and the second from the other,
            // so they meet only if both bodies were placed to fit the joint. A gap would make the
            // solver jerk the bike together on its next step.
            dVector3 a, b;
            dJointGetHingeAnchor(copy->joints[joint], a);
            dJointGetHingeAnchor2(copy->joints[joint], b);
            EXPECT_LT(distance(a, b), 1e-6) << "joint " << joint;
        }
        EXPECT_LT(turn_between(dBodyGetQuaternion(copy->bodies[BIKE_BODY_FORK_UPPER]),
                               dBodyGetQuaternion(copy->bodies[BIKE_BODY_FORK_LOWER])),
                  1e-6);
        // EXPECT lets the loop run on, so stop at the first bad trial rather than print the same
        // fault for hundreds.
        if (testing::Test::HasFailure())
            break;
    }
    // Guards against a throw so wild that nearly every trial is skipped and the body bounds go
    // untested.
    EXPECT_GT(compared, 100);
}

// PI and -PI are one and the same wheel pose. If they could take different codes, packing the
// applied pose might give the other one, and the bytes would no longer match.
TEST_F(PackedState, WheelAnglesAtTheSeamOfPlusAndMinusPiCodeAlike)
{
    Bike *bike = new_bike();
    Bike *copy = new_bike();
    bike_disable_bodies(copy);
    bike_translate(bike, 700, 20, 700);
    // One code step of an axle is 2 PI / 255, about 0.025 rad, so rounding may be off by half of
    // that. The list holds the seam itself, points a hair inside it, and points where the rounding
    // tips from one code to the next.
    const double half_step = PI / Q8;
    const double near_seam[] = {PI, -PI, PI - 1e-7, -PI + 1e-7, PI - half_step, PI - half_step - 1e-6, -PI + half_step};
    for (double angle : near_seam) {
        SCOPED_TRACE(angle);
        for (int wheel : {BIKE_BODY_FRONT_WHEEL, BIKE_BODY_REAR_WHEEL}) {
            int carrier = wheel == BIKE_BODY_FRONT_WHEEL ? BIKE_BODY_FORK_LOWER : BIKE_BODY_SWINGARM;
            dQuaternion turn, q;
            dQFromAxisAndAngle(turn, -1, 0, 0, angle);
            // Multiplying on the right turns the wheel in its carrier's own axes, so the carrier's
            // attitude doesn't matter. The axis is -x because the axle's hinge angle counts
            // positive that way, which the last check of the loop relies on.
            dQMultiply0(q, dBodyGetQuaternion(bike->bodies[carrier]), turn);
            dBodySetQuaternion(bike->bodies[wheel], q);
        }
        PackedBikeState packed, again;
        bike_pack_state(bike, &packed);
        bike_apply_packed_state(copy, &packed, PACKED_BIKE_STATE_VERSION, 0);
        bike_pack_state(copy, &again);
        EXPECT_EQ(packed.bytes[34], again.bytes[34]);
        EXPECT_EQ(packed.bytes[35], again.bytes[35]);
        for (int joint : {BIKE_JOINT_FRONT_AXLE, BIKE_JOINT_REAR_AXLE})
            EXPECT_LE(angle_gap(dJointGetHingeAngle(copy->joints[joint]), angle), half_step + 1e-6);
    }
}

TEST_F(PackedState, CrashPhaseAndStatusSurviveTheRoundTrip)
{
    // This model has a ratio for every gear index tried below. With one that has fewer, such as
    // the cr125, the missing gears would come back lowered and the gear check would fail.
    Bike *bike = new_bike("kx125");
    Bike *copy = new_bike("kx125");
    bike_disable_bodies(copy);
    PackedBikeState packed, again;
    // Low bits of 7 in the status byte mean a crash, and the top four bits then hold its phase:
    // timer 1 gives 0x07, timer 128 gives 0xF7. Longer timers stay at the last phase, so the copy
    // never comes back above 128 or above the timer that was packed.
    for (int timer = 1; timer <= CRASH_TICKS; timer++) {
        bike->crash_timer = timer;
        bike_pack_state(bike, &packed);
        bike_apply_packed_state(copy, &packed, PACKED_BIKE_STATE_VERSION, 0);
        bike_pack_state(copy, &again);
        ASSERT_EQ(packed.bytes[36], again.bytes[36]) << "timer " << timer;
        EXPECT_GE(copy->crash_timer, 1);
        EXPECT_LE(copy->crash_timer, std::min(timer, 128));
        EXPECT_GT(copy->crash_timer, std::min(timer, 128) - 9) << "one phase is 127/15 ticks";
    }
    EXPECT_EQ(packed.bytes[36], 0xF7);
    EXPECT_EQ(copy->crash_timer, 128);
    // A crashed state has its phase where the throttle would be, so no throttle is sent and the
    // copy's must be closed.
    EXPECT_EQ(copy->throttle, 0.0f);

    // Every riding gear, foot and throttle step.
    bike->crash_timer = 0;
    for (int gear = 0; gear < BIKE_GEAR_COUNT; gear++)
        for (int steps = 0; steps <= 15; steps++)
            for (float foot : {0.0f, 0.25f}) {
                bike->gear = gear;
                // Whole fifteenths have to survive exactly. The packer truncates, so a product
                // landing just under a whole number would lose a step here.
                bike->throttle = steps / 15.0f;
                bike->foot_down = foot;
                // The state says whether the foot is down, not how far. Starting halfway makes
                // both outcomes a real change or a real choice: lifted to 0, or kept above it.
                copy->foot_down = 0.5f;  // its own foot on the way down or up
                bike_pack_state(bike, &packed);
                bike_apply_packed_state(copy, &packed, PACKED_BIKE_STATE_VERSION, 0);
                bike_pack_state(copy, &again);
                ASSERT_EQ(packed.bytes[36], again.bytes[36]);
                EXPECT_EQ(copy->gear, gear);
                EXPECT_EQ(copy->throttle, bike->throttle);
                EXPECT_EQ(copy->foot_down > 0, foot > 0);
            }
}

TEST_F(PackedState, ACrashStartsWithTheFeetOnThePegsAndAMissingGearIsLowered)
{
    Bike *bike = new_bike("cr125");  // five gears: index 5 has no ratio
    bike_orient(bike, 0, 1, 0, 0.7f);
    bike_translate(bike, 1000, 10, 1200);
    dBodySetLinearVel(bike->bodies[BIKE_BODY_RIDER], 3, -4, 5);
    bike->throttle = 0.8f;
    PackedBikeState packed;
    bike_pack_state(bike, &packed);

    // Just the status byte is changed, so the bike is put back in its own pose and the start of
    // the crash is the one new thing.
    packed.bytes[36] = 0xF7;
    bike_apply_packed_state(bike, &packed, PACKED_BIKE_STATE_VERSION, 0);
    EXPECT_EQ(bike->crash_timer, 128);
    EXPECT_EQ(bike->throttle, 0.0f);
    EXPECT_GT(bike->foot_down, 0.0f);
    // The feet start on the pegs with the rider's velocity there, and the
    // applied state then runs one tick of the thrown feet: a tick's travel,
    // gravity and the damping of the feet.
    for (int i = 0; i < 2; i++) {
        float peg[3];
        bike_body_point(bike->bodies[BIKE_BODY_FRAME], bike->info.pegs[i], peg);
        dVector3 v;
        // The velocity of the rider's body at the peg's position, his spin included, not that of
        // the frame the peg is fixed to.
        dBodyGetPointVel(bike->bodies[BIKE_BODY_RIDER], peg[0], peg[1], peg[2], v);
        double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int axis = 0; axis < 3; axis++) {
            // With the rider's velocity of (3, -4, 5) the speed is about 7.07 ft/s, so a tick's
            // travel is about 0.055 ft. The velocity may be off by a sixteenth of the speed for
            // damping, 0.44, plus a tick of gravity, 0.25.
            EXPECT_NEAR(bike->feet[i].pos[axis], peg[axis], speed / 128 + 1e-3) << "foot " << i;
            EXPECT_NEAR(bike->feet[i].vel[axis], v[axis], 0.0625 * speed + 32.0 / 128 + 1e-3) << "foot " << i;
        }
    }
    // A later crashed state moves on the phase; the feet go on from where
    // they are (half a foot beside the peg, at rest), not back to the pegs.
    float beside[3];
    bike_body_point(bike->bodies[BIKE_BODY_FRAME], bike->info.pegs[0], beside);
    beside[0] += 0.5f;
    for (int axis = 0; axis < 3; axis++) {
        bike->feet[0].pos[axis] = beside[axis];
        bike->feet[0].vel[axis] = 0;
    }
    // Still a crash, but phase 0, so the timer drops from 128 to 1. The bike was already crashed,
    // so the feet must not be started again; a return to the peg would show as half a foot.
    packed.bytes[36] = 0x07;
    bike_apply_packed_state(bike, &packed, PACKED_BIKE_STATE_VERSION, 0);
    EXPECT_EQ(bike->crash_timer, 1);
    for (int axis = 0; axis < 3; axis++)
        EXPECT_NEAR(bike->feet[0].pos[axis], beside[axis], 1e-3);

    // Gear index 5 with throttle 3 of 15 and no crash: the timer goes back to 0 and the gear to 4,
    // the highest this model has.
    packed.bytes[36] = 0x05 | 0x30;  // fifth index: this model has none
    bike_apply_packed_state(bike, &packed, PACKED_BIKE_STATE_VERSION, 0);
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_EQ(bike->gear, 4);
    EXPECT_FLOAT_EQ(bike->throttle, 3.0f / 15);
}

// What a value the bike cannot code becomes: the edge of its field.
struct ExtremeCase {
    const char *name;
    std::function<void(Bike *)> set;
    int at, bytes;
    uint32_t code;
};

TEST_F(PackedState, ExtremeValuesClampToTheirFieldsEdges)
{
    // The returned function holds copies of the arguments, since it is called long after this one
    // has returned. It moves the frame alone; the other bodies stay behind, which is harmless
    // because a case checks just its own field.
    auto frame_at = [](float x, float y, float z) {
        return [=](Bike *b) { dBodySetPosition(b->bodies[BIKE_BODY_FRAME], x, y, z); };
    };
    // Placed from the frame, because the rider's field holds an offset from it: 16 ft either way,
    // so 40 ft up must clamp.
    auto rider_at = [](float dx, float dy, float dz) {
        return [=](Bike *b) {
            const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
            dBodySetPosition(b->bodies[BIKE_BODY_RIDER], p[0] + dx, p[1] + dy, p[2] + dz);
        };
    };
    // Sets the body's attitude relative to the frame, which is how the steering and swingarm
    // angles are read. The angles in the table lie well past the stops: 1.2 rad against PI/4,
    // about 0.785.
    auto turn_body = [](int body, double angle, double x, double y, double z) {
        return [=](Bike *b) {
            dQuaternion turn, q;
            dQFromAxisAndAngle(turn, x, y, z, angle);
            dQMultiply0(q, dBodyGetQuaternion(b->bodies[BIKE_BODY_FRAME]), turn);
            dBodySetQuaternion(b->bodies[body], q);
        };
    };
    auto move_body = [](int body, double dy) {
        return [=](Bike *b) {
            const dReal *p = dBodyGetPosition(b->bodies[body]);
            dBodySetPosition(b->bodies[body], p[0], p[1] + dy, p[2]);
        };
    };
    // Height 0 lies 37.5 ft above the lowest point: 37.5 / 3000 of 16777215 is 209715.19, which
    // rounds to 209715.
    const uint32_t zero_height = static_cast<uint32_t>(std::floor(-GROUND_HEIGHT / EXTENT * Q24 + 0.5));
    // Infinities go to the edge on their side. NaN counts as 0 in the field's own unit, not as
    // code 0: x and z give 0, a height gives zero_height, and a rider offset of 0 lies in the
    // middle of its field, 32767.5, rounded up to 0x8000. The fork's top code is fully extended
    // and its code 0 fully pushed in. The whole status byte is compared, so a row for one of its
    // parts also requires the other parts to be 0.
    const std::vector<ExtremeCase> cases = {
        {"x NaN", frame_at(NOT_A_NUMBER, 100, 100), 0, 3, 0},
        {"x +inf", frame_at(INF, 100, 100), 0, 3, 0xFFFFFF},
        {"x -inf", frame_at(-INF, 100, 100), 0, 3, 0},
        {"x past the far edge", frame_at(EXTENT + 500, 100, 100), 0, 3, 0xFFFFFF},
        {"x below 0", frame_at(-3, 100, 100), 0, 3, 0},
        {"y NaN counts as 0", frame_at(100, NOT_A_NUMBER, 100), 3, 3, zero_height},
        {"y above the top", frame_at(100, GROUND_HEIGHT + EXTENT + 1, 100), 3, 3, 0xFFFFFF},
        {"y below the lowest height", frame_at(100, GROUND_HEIGHT - 1, 100), 3, 3, 0},
        {"z +inf", frame_at(100, 100, INF), 6, 3, 0xFFFFFF},
        {"z NaN", frame_at(100, 100, NOT_A_NUMBER), 6, 3, 0},
        {"rider flying high", rider_at(0, 40, 0), 22, 2, 0xFFFF},
        {"rider far behind", rider_at(0, 0, -1e30f), 24, 2, 0},
        {"rider +inf", rider_at(INF, 0, 0), 20, 2, 0xFFFF},
        {"rider NaN sits on the frame",
         [](Bike *b) { dBodySetPosition(b->bodies[BIKE_BODY_RIDER], NOT_A_NUMBER, 0, 0); }, 20, 2, 0x8000},
        {"steering past the left stop", turn_body(BIKE_BODY_FORK_UPPER, 1.2, 0, 1, 0.3), 17, 1, 0xFF},
        {"steering past the right stop", turn_body(BIKE_BODY_FORK_UPPER, -1.2, 0, 1, 0.3), 17, 1, 0},
        {"swingarm above its top stop", turn_body(BIKE_BODY_SWINGARM, 0.3, 1, 0, 0), 18, 1, 0xFF},
        {"swingarm past full travel", turn_body(BIKE_BODY_SWINGARM, -2.0, 1, 0, 0), 18, 1, 0},
        {"fork pulled out", move_body(BIKE_BODY_FORK_LOWER, -3), 19, 1, 0xFF},
        {"fork pushed through", move_body(BIKE_BODY_FORK_LOWER, 3), 19, 1, 0},
        {"engine 32768 RPM", [](Bike *b) { b->engine_speed = static_cast<float>(32768 * PI / 30); }, 37, 2, 0xFFFF},
        {"engine far over", [](Bike *b) { b->engine_speed = 1e30f; }, 37, 2, 0xFFFF},
        {"engine +inf", [](Bike *b) { b->engine_speed = INF; }, 37, 2, 0xFFFF},
        {"engine NaN", [](Bike *b) { b->engine_speed = NOT_A_NUMBER; }, 37, 2, 0},
        {"engine backwards", [](Bike *b) { b->engine_speed = -400; }, 37, 2, 0},
        {"throttle NaN", [](Bike *b) { b->throttle = NOT_A_NUMBER; }, 36, 1, 0x00},
        {"throttle +inf", [](Bike *b) { b->throttle = INF; }, 36, 1, 0xF0},
        {"throttle over full", [](Bike *b) { b->throttle = 2; }, 36, 1, 0xF0},
        {"throttle below closed", [](Bike *b) { b->throttle = -1; }, 36, 1, 0x00},
        {"throttle steps truncate", [](Bike *b) { b->throttle = 0.99f; }, 36, 1, 0xE0},
        {"gear below first", [](Bike *b) { b->gear = -5; }, 36, 1, 0x00},
        {"gear far above", [](Bike *b) { b->gear = 99; }, 36, 1, 0x06},
        {"foot NaN is not down", [](Bike *b) { b->foot_down = NOT_A_NUMBER; }, 36, 1, 0x00},
        {"crash timer at its largest", [](Bike *b) { b->crash_timer = INT_MAX; }, 36, 1, 0xF7},
        {"crash timer 1", [](Bike *b) { b->crash_timer = 1; }, 36, 1, 0x07},
        {"crash timer below 0 is riding", [](Bike *b) { b->crash_timer = INT_MIN; }, 36, 1, 0x00},
    };
    Bike *bike = new_bike();
    Bike *copy = new_bike();
    bike_disable_bodies(copy);
    for (const ExtremeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh bike. A throttle left over from the row before, say,
        // would show in the status byte of a gear case.
        bike_reset_pose(bike);
        bike_translate(bike, 1500, 100, 1500);
        c.set(bike);
        PackedBikeState packed;
        bike_pack_state(bike, &packed);
        EXPECT_EQ(code_at(packed, c.at, c.bytes), c.code);

        // What it decodes to is a whole bike.
        bike_apply_packed_state(copy, &packed, PACKED_BIKE_STATE_VERSION, 0);
        for (dBodyID body : copy->bodies)
            for (int i = 0; i < 3; i++)
                EXPECT_TRUE(std::isfinite(dBodyGetPosition(body)[i]));
        EXPECT_TRUE(std::isfinite(copy->engine_speed));
    }
}

TEST_F(PackedState, AnyBytesPoseAWholeBike)
{
    Bike *bike = new_bike();
    std::mt19937 rng(7);
    // Checks what must hold after any input: finite positions, unit quaternions, and controls
    // inside the ranges the game uses. The 40 ft beyond the field leave room for the bodies around
    // a frame at the very edge, the rider among them with his offset of up to 16 ft.
    auto check = [&](const PackedBikeState &s, int version) {
        ASSERT_EQ(bike_apply_packed_state(bike, &s, version, 1), 1);
        for (dBodyID body : bike->bodies) {
            const dReal *p = dBodyGetPosition(body), *q = dBodyGetQuaternion(body);
            for (int i = 0; i < 3; i++)
                ASSERT_TRUE(std::isfinite(p[i]));
            ASSERT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-9);
            ASSERT_GE(p[0], -40);
            ASSERT_LE(p[0], EXTENT + 40);
        }
        ASSERT_TRUE(bike->crash_timer == 0 || (bike->crash_timer >= 1 && bike->crash_timer <= 128));
        ASSERT_GE(bike->gear, 0);
        ASSERT_LE(bike->gear, 4);  // the cr125 has five gears
        ASSERT_GE(bike->throttle, 0);
        ASSERT_LE(bike->throttle, 1);
        ASSERT_GE(bike->engine_speed, 0);
        ASSERT_LE(bike->engine_speed, 32768 * PI / 30 + 1e-3);
        ASSERT_TRUE(std::isfinite(bike->foot_down));
    };
    // The quaternion codes closest to a zero vector, all ones and all zeros,
    // and random strings.
    PackedBikeState s;
    for (unsigned char fill : {0x00, 0xFF, 0x7F}) {
        std::memset(s.bytes, fill, sizeof s.bytes);
        check(s, PACKED_BIKE_STATE_VERSION);
        check(s, PACKED_BIKE_STATE_OLD_VERSION);
    }
    // Bytes 9 to 16 and 26 to 33 are the two quaternions. Code 0x7FFF decodes to -1/65535, the
    // nearest a component gets to 0, so the decoder has to scale up a vector of length 0.00003 to
    // a unit one.
    for (int at : {9, 26})
        for (int i = at; i < at + 8; i += 2) {
            s.bytes[i] = 0xFF;
            s.bytes[i + 1] = 0x7F;
        }
    check(s, PACKED_BIKE_STATE_VERSION);
    // From here on the tick is above 0 and the states come one tick apart, so velocities are
    // worked out between random poses and have to be finite too.
    physics.tick = 5;
    for (int trial = 0; trial < 2000; trial++) {
        for (unsigned char &b : s.bytes)
            b = static_cast<unsigned char>(rng());
        check(s, trial % 2 ? PACKED_BIKE_STATE_VERSION : PACKED_BIKE_STATE_OLD_VERSION);
        for (dBodyID body : bike->bodies)
            for (int i = 0; i < 3; i++) {
                ASSERT_TRUE(std::isfinite(dBodyGetLinearVel(body)[i]));
                ASSERT_TRUE(std::isfinite(dBodyGetAngularVel(body)[i]));
            }
    }

    // A version no reader knows changes nothing.
    float before[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], before);
    // A state of zeros would put the frame at the field's corner, so a version wrongly accepted
    // would show as a moved frame.
    std::memset(s.bytes, 0, sizeof s.bytes);
    for (int version : {0, 3, 6, -1})
        EXPECT_EQ(bike_apply_packed_state(bike, &s, version, 1), 0);
    float after[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], after);
    EXPECT_EQ(0, std::memcmp(before, after, sizeof before));
    // The two layouts differ in the rider: one slide byte in the old, six bytes of offset and
    // eight of quaternion in the current, so 39 - 14 + 1 = 26. An unknown version has size 0.
    EXPECT_EQ(packed_bike_state_size(4), 26);
    EXPECT_EQ(packed_bike_state_size(5), 39);
    EXPECT_EQ(packed_bike_state_size(3), 0);
}

TEST_F(PackedState, TheOldVersionSlidesTheRiderAndTurnsHimWithTheFrame)
{
    Bike *bike = new_bike();
    Bike *copy = new_bike();
    bike_disable_bodies(copy);
    const BikeInfo &info = bike->info;
    std::mt19937 rng(4);
    throw_bike(bike, rng, 1400, 200, 900);
    PackedBikeState now;
    bike_pack_state(bike, &now);

    // The old layout: bytes 0-19 alike, then slide, axles, status, engine.
    for (int slide : {0, 100, 255}) {
        PackedBikeState old{};
        std::memcpy(old.bytes, now.bytes, 20);
        old.bytes[20] = static_cast<unsigned char>(slide);
        std::memcpy(old.bytes + 21, now.bytes + 34, 5);
        ASSERT_EQ(bike_apply_packed_state(copy, &old, PACKED_BIKE_STATE_OLD_VERSION, 0), 1);

        const float *axis = info.rider_slide_axis;
        float axis_length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // Code 0 is the lower end of the slide and 255 the upper; 100 lies 39 percent of the way.
        float along = info.rider_slide_min + (info.rider_slide_max - info.rider_slide_min) * slide / 255.0f;
        float local[3], seat[3];
        for (int i = 0; i < 3; i++)
            local[i] = info.rider_pos[i] + along * axis[i] / axis_length - info.frame_pos[i];
        bike_body_point(copy->bodies[BIKE_BODY_FRAME], local, seat);
        const dReal *rider = dBodyGetPosition(copy->bodies[BIKE_BODY_RIDER]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(rider[i], seat[i], 1e-3) << "slide " << slide;
        EXPECT_LT(turn_between(dBodyGetQuaternion(copy->bodies[BIKE_BODY_RIDER]),
                               dBodyGetQuaternion(copy->bodies[BIKE_BODY_FRAME])),
                  1e-9);
        // The rest as the current version gives it.
        PackedBikeState again;
        bike_pack_state(copy, &again);
        // Bytes 20 to 33, the rider's, are left out: the copy's rider sits where the slide put
        // him, not where the thrown one was.
        EXPECT_EQ(0, std::memcmp(again.bytes, now.bytes, 20));
        EXPECT_EQ(0, std::memcmp(again.bytes + 34, now.bytes + 34, 5));
    }
}

TEST_F(PackedState, TwoStatesGiveTheVelocitiesBetweenThem)
{
    Bike *bike = new_bike();
    Bike *copy = new_bike();
    std::mt19937 rng(12);
    throw_bike(bike, rng, 1500, 300, 1500);
    // Disabled bodies aren't stepped, so the two ticks below move just the thrown bike.
    bike_disable_bodies(copy);
    const int k = 2;
    const double time = k * PHYSICS_DT;

    PackedBikeState first, second;
    bike_pack_state(bike, &first);
    dVector3 was[BIKE_BODY_COUNT];
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        std::memcpy(was[i], dBodyGetPosition(bike->bodies[i]), sizeof was[i]);
    for (int i = 0; i < k; i++)
        dWorldStep(physics.world, PHYSICS_DT);
    bike_pack_state(bike, &second);

    // Before the race runs, and with no ticks between, velocities stay.
    for (dBodyID body : copy->bodies) {
        dBodySetLinearVel(body, 1, 2, 3);
        dBodySetAngularVel(body, 4, 5, 6);
    }
    physics.tick = 0;
    // Two ways to get no velocities: at tick 0 in spite of k ticks between the states, then at
    // tick 10 with 0 ticks between them. Both also leave the copy in the first state's pose, from
    // which the second one's velocities are measured.
    bike_apply_packed_state(copy, &first, PACKED_BIKE_STATE_VERSION, k);
    physics.tick = 10;
    bike_apply_packed_state(copy, &first, PACKED_BIKE_STATE_VERSION, 0);
    for (dBodyID body : copy->bodies) {
        EXPECT_EQ(dBodyGetLinearVel(body)[2], 3);
        EXPECT_EQ(dBodyGetAngularVel(body)[0], 4);
    }

    dQuaternion first_q[BIKE_BODY_COUNT];
    // Taken from the copy and not from the thrown bike. The velocities join the two decoded poses,
    // so the check below can be as tight as 1e-9 with no code step in it.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        std::memcpy(first_q[i], dBodyGetQuaternion(copy->bodies[i]), sizeof first_q[i]);
    physics.tick = 12;
    bike_apply_packed_state(copy, &second, PACKED_BIKE_STATE_VERSION, k);
    const BodyBounds bounds = body_bounds(bike->info);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        // The thrown bike's own mean velocity, within two position errors
        // over the time between the states.
        const dReal *v = dBodyGetLinearVel(copy->bodies[i]);
        const dReal *now = dBodyGetPosition(bike->bodies[i]);
        // Dividing by 1/64 s makes small errors large: the frame's bound of 0.0013 ft, counted
        // twice, allows about 0.17 ft/s.
        for (int axis = 0; axis < 3; axis++)
            EXPECT_NEAR(v[axis], (now[axis] - was[i][axis]) / time, 2 * bounds.position[i] / time);
        // Turning at the applied rate for that time carries the first
        // orientation onto the second.
        const dReal *w = dBodyGetAngularVel(copy->bodies[i]);
        double rate = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        dQuaternion turn, carried;
        // A body that didn't turn has no axis to turn about, so the identity stands in for it.
        if (rate > 0)
            dQFromAxisAndAngle(turn, w[0], w[1], w[2], rate * time);
        else
            turn[0] = 1, turn[1] = turn[2] = turn[3] = 0;
        // Angular velocity is in world axes, so the turn is multiplied on the left.
        dQMultiply0(carried, turn, first_q[i]);
        EXPECT_LT(turn_between(carried, dBodyGetQuaternion(copy->bodies[i])), 1e-9);
        // Two poses can't tell a turn from the longer way round, so the shorter is taken. A wheel
        // at 60 rad/s turns 0.94 rad in the two ticks, well under PI, and keeps its direction.
        EXPECT_LT(rate * time, PI + 1e-9);
    }
    // A wheel spinning forwards at 60 rad/s keeps that spin, within an
    // axle step over the time.
    const dReal *spin = dBodyGetAngularVel(bike->bodies[BIKE_BODY_REAR_WHEEL]);
    const dReal *copy_spin = dBodyGetAngularVel(copy->bodies[BIKE_BODY_REAR_WHEEL]);
    for (int axis = 0; axis < 3; axis++)
        EXPECT_NEAR(copy_spin[axis], spin[axis], (2 * PI / Q8 + bounds.turn[BIKE_BODY_REAR_WHEEL]) / time);
}

TEST_F(PackedState, ARemoteBikeMovesOnAlongItsVelocityAndStaysOutOfTheGround)
{
    Bike *bike = new_bike();
    bike_disable_bodies(bike);
    bike_translate(bike, 1500, GROUND_HEIGHT + 1, 1500);
    PackedBikeState packed;
    bike_pack_state(bike, &packed);
    physics.tick = 1;
    // Applying the bike's own state fills the saved positions that the extrapolation starts from.
    bike_apply_packed_state(bike, &packed, PACKED_BIKE_STATE_VERSION, 0);
    // Moving forwards and up at first.
    const float velocity[3] = {0, 8, -40};
    // Only the frame's velocity is set, and the whole bike must follow it: the bodies shift
    // together, whatever their own velocities are.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], velocity[0], velocity[1], velocity[2]);
    float saved[BIKE_BODY_COUNT][3];
    std::memcpy(saved, bike->saved_positions, sizeof saved);

    auto expect_moved_by = [&](float dx, float dy, float dz) {
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            const dReal *p = dBodyGetPosition(bike->bodies[i]);
            EXPECT_NEAR(p[0], saved[i][0] + dx, 1e-4) << "body " << i;
            EXPECT_NEAR(p[1], saved[i][1] + dy, 1e-4) << "body " << i;
            EXPECT_NEAR(p[2], saved[i][2] + dz, 1e-4) << "body " << i;
        }
    };
    for (int ticks : {0, 1, 16, 64}) {
        SCOPED_TRACE(ticks);
        bike_extrapolate_remote(bike, ticks);
        float t = ticks * PHYSICS_DT;
        expect_moved_by(velocity[0] * t, velocity[1] * t, velocity[2] * t);
    }
    // From the saved positions each time, and never past 64 ticks.
    bike_extrapolate_remote(bike, 1000);
    expect_moved_by(velocity[0] * 0.5f, velocity[1] * 0.5f, velocity[2] * 0.5f);
    // The saved positions must stay untouched, or repeated calls would add up their shifts.
    EXPECT_EQ(0, std::memcmp(saved, bike->saved_positions, sizeof saved));

    // Heading into the ground: moved on over it, the bottom of the rear
    // tyre's centre circle lifted onto it.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 10, -40, 0);
    bike_extrapolate_remote(bike, 32);
    float tyre_bottom = saved[BIKE_BODY_REAR_WHEEL][1] - bike->rear_contact.tyre_radius;
    // The two conditions that make this a test of the lift: the tyre starts above the ground, and
    // 32 ticks, 0.25 s at 40 ft/s down, would take it 10 ft lower and so under it. The sideways
    // 2.5 ft are kept; just the height is corrected.
    ASSERT_GT(tyre_bottom, GROUND_HEIGHT);
    ASSERT_LT(tyre_bottom - 40 * 0.25f, GROUND_HEIGHT);
    expect_moved_by(10 * 0.25f, GROUND_HEIGHT - tyre_bottom, 0);

    // A velocity that is no number leaves the bike where it was saved.
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], NOT_A_NUMBER, 0, 0);
    bike_extrapolate_remote(bike, 10);
    expect_moved_by(0, 0, 0);
}

}  // namespace
