// Building bikes: the masses and joints against the bike table, the reset
// pose, rigid placing, variant file names, the texture groups and their
// fallbacks, and many create and free cycles leaving nothing behind.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/bike_info.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "resources/model.h"
#include "resources/test_gl_context.h"
#include "resources/texture.h"

namespace {

struct FreeText {
    void operator()(char *text) const { std::free(text); }
};
// Takes ownership of a malloc'd string: copies it, then frees it. NULL becomes "(null)", so an
// unexpected NULL fails a comparison readably instead of being passed to std::string.
std::string take(char *text)
{
    std::string out = text ? text : "(null)";
    std::free(text);
    return out;
}

// Gives each test its own physics world and turns bike_gl_uploads off, so these tests set up no GL
// context. Every test frees its bike before TearDown destroys the world holding the bike's bodies
// and joints.
class BikeBuild : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    void SetUp() override
    {
        bike_gl_uploads = 0;
        physics_world_create();
    }
    void TearDown() override { physics_world_destroy(); }

    static double body_mass(const Bike *bike, int body)
    {
        dMass m;
        dBodyGetMass(bike->bodies[body], &m);
        return m.mass;
    }
    // Copies the coordinates out because ODE returns a pointer to the body's live position, which
    // would change under a test that compares before and after a move.
    static void position(const Bike *bike, int body, double out[3])
    {
        const dReal *p = dBodyGetPosition(bike->bodies[body]);
        for (int i = 0; i < 3; i++)
            out[i] = p[i];
    }
};

TEST_F(BikeBuild, MassesFollowTheTableForEveryModel)
{
    for (int i = 0; i < BIKE_INFO_COUNT; i++) {
        const BikeInfo *info = bike_info_table[i];
        SCOPED_TRACE(info->name);
        Bike *bike = bike_create(info->name, 3, "7", nullptr, nullptr, nullptr, nullptr);
        EXPECT_STREQ(bike->info.name, info->name);
        EXPECT_EQ(bike->slot, 3);
        const double rider = info->rider_mass;
        // The rider's mass is split between two bodies, two thirds on the frame and one third on
        // the rider body: a rider of 150 adds 100 to the frame and leaves 50.
        EXPECT_NEAR(body_mass(bike, BIKE_BODY_FRAME), info->frame_mass + rider * 2 / 3, 1e-5);
        EXPECT_NEAR(body_mass(bike, BIKE_BODY_RIDER), rider / 3, 1e-5);
        EXPECT_NEAR(body_mass(bike, BIKE_BODY_FRONT_WHEEL), info->front_wheel.hub_mass + info->front_wheel.tyre_mass,
                    1e-5);
        EXPECT_NEAR(body_mass(bike, BIKE_BODY_REAR_WHEEL), info->rear_wheel.hub_mass + info->rear_wheel.tyre_mass,
                    1e-5);
        EXPECT_NEAR(body_mass(bike, BIKE_BODY_FORK_UPPER), info->fork_mass, 1e-5);
        EXPECT_NEAR(body_mass(bike, BIKE_BODY_FORK_LOWER), info->fork_mass, 1e-5);
        EXPECT_NEAR(body_mass(bike, BIKE_BODY_SWINGARM), 2 * info->swingarm_mass, 1e-5);
        // Here the rider counts once in full, as his two shares add up again, while the fork mass
        // counts twice, once each for the upper and lower body.
        double expected_total = info->frame_mass + rider + info->front_wheel.hub_mass + info->front_wheel.tyre_mass +
                                info->rear_wheel.hub_mass + info->rear_wheel.tyre_mass + 2 * info->fork_mass +
                                2 * info->swingarm_mass;
        EXPECT_NEAR(bike->total_mass, expected_total, 1e-4);
        // Every mass is centred on its body (ODE refuses anything else).
        for (dBodyID body : bike->bodies) {
            dMass m;
            dBodyGetMass(body, &m);
            EXPECT_EQ(m.c[0], 0);
            EXPECT_EQ(m.c[1], 0);
            EXPECT_EQ(m.c[2], 0);
        }
        bike_free(bike);
    }
}

// A wheel's mass is a ring: its inertia about the axle is that of a hub
// sphere plus the tyre's mass at the tyre radius (plus the tube's own).
TEST_F(BikeBuild, WheelInertiaIsThatOfATyreRing)
{
    Bike *bike = bike_create("cr125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const BikeWheelInfo &w = bike->info.front_wheel;
    dMass m;
    dBodyGetMass(bike->bodies[BIKE_BODY_FRONT_WHEEL], &m);
    double r = w.tyre_radius, tube = w.tube_radius;
    // A solid sphere has inertia 0.4 m r^2. The tyre is treated as small spheres of the tube's
    // radius carried round at the tyre radius, hence r^2 + 0.4 tube^2 per unit of mass: with r = 1
    // and tube = 0.2 that is 1.016.
    double axle = 0.4 * w.hub_mass * w.hub_radius * w.hub_radius + w.tyre_mass * (r * r + 0.4 * tube * tube);
    // ODE stores the matrix in rows of four, so the diagonal is at 0, 5 and 10; the axle is the x
    // axis, which makes entry 0 the inertia about it.
    EXPECT_NEAR(m.I[0], axle, axle * 1e-4);
    // Symmetric about the axle: the two other axes are equal.
    EXPECT_NEAR(m.I[5], m.I[10], m.I[5] * 1e-6);
    bike_free(bike);
}

// The fork legs lie along the steering axis, as a real fork's do: the
// steering inertia is that of two slim legs fork_width apart, not of two
// 2 ft bars swung across the axis.
TEST_F(BikeBuild, ForkMassLiesAlongTheSteeringAxis)
{
    Bike *bike = bike_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const BikeInfo &info = bike->info;
    dMass m;
    dBodyGetMass(bike->bodies[BIKE_BODY_FORK_UPPER], &m);
    // The steering axis, pointing from the lower fork body to the upper one.
    double a[3] = {info.fork_upper_pos[0] - info.fork_lower_pos[0], info.fork_upper_pos[1] - info.fork_lower_pos[1],
                   info.fork_upper_pos[2] - info.fork_lower_pos[2]};
    double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // The axis must have length 1, because the sum below grows with the square of its length: a
    // vector of length 2 would give four times the inertia.
    for (double &c : a)
        c /= len;
    // Computes a * I * a, the inertia about an arbitrary axis through the body's centre. The index
    // 4 * i + j skips the padding column of ODE's rows.
    double about_axis = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            about_axis += a[i] * m.I[4 * i + j] * a[j];
    // For a fork 0.8 wide the legs have radius 0.1 and stand 0.4 from the axis, giving 0.16 +
    // 0.005 = 0.165 per unit of mass. A 2 ft bar lying across the axis would give about 4 / 12 =
    // 0.33, far outside the 5 percent allowed.
    double leg_radius = info.fork_width / 8, half_spacing = info.fork_width / 2;
    double legs = info.fork_mass * (half_spacing * half_spacing + 0.5 * leg_radius * leg_radius);
    EXPECT_NEAR(about_axis, legs, legs * 0.05);
    bike_free(bike);
}

// The bike is checked as created, before any orienting or translating, so world coordinates can be
// compared directly with the table's positions.
TEST_F(BikeBuild, JointsSitWhereTheTablePutsThem)
{
    Bike *bike = bike_create("kx125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const BikeInfo &info = bike->info;
    dVector3 v;
    auto expect_point = [](const dVector3 got, const float want[3]) {
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    };
    // ODE hands back axes of length 1, so the wanted vector is scaled first: (0, 1, 1) is compared
    // as (0, 0.7071, 0.7071). The sign counts too; an axis along the same line but reversed fails.
    auto expect_dir = [](const dVector3 got, const float want[3]) {
        double l = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[i], want[i] / l, 1e-6) << i;
    };
    static constexpr float X[3] = {1, 0, 0};
    // One direction serves two joints: the steering hinge turns about it and the fork slides along
    // it.
    float steer[3] = {info.fork_upper_pos[0] - info.fork_lower_pos[0], info.fork_upper_pos[1] - info.fork_lower_pos[1],
                      info.fork_upper_pos[2] - info.fork_lower_pos[2]};
    dJointGetHingeAnchor(bike->joints[BIKE_JOINT_FRONT_AXLE], v);
    expect_point(v, info.front_wheel.pos);
    dJointGetHingeAxis(bike->joints[BIKE_JOINT_FRONT_AXLE], v);
    expect_dir(v, X);
    dJointGetHingeAnchor(bike->joints[BIKE_JOINT_REAR_AXLE], v);
    expect_point(v, info.rear_wheel.pos);
    dJointGetHingeAnchor(bike->joints[BIKE_JOINT_STEERING], v);
    expect_point(v, info.fork_upper_pos);
    dJointGetHingeAxis(bike->joints[BIKE_JOINT_STEERING], v);
    expect_dir(v, steer);
    dJointGetSliderAxis(bike->joints[BIKE_JOINT_FORK], v);
    expect_dir(v, steer);
    dJointGetHingeAnchor(bike->joints[BIKE_JOINT_SWINGARM], v);
    expect_point(v, info.swingarm_pivot);
    dJointGetHinge2Anchor(bike->joints[BIKE_JOINT_RIDER], v);
    // Only the height comes from the table; x and z are the same for every bike.
    const float rider_anchor[3] = {0, info.rider_pos[1], -50};
    expect_point(v, rider_anchor);
    static constexpr float RIDER_AXIS1[3] = {0, 1, 1};
    dJointGetHinge2Axis1(bike->joints[BIKE_JOINT_RIDER], v);
    expect_dir(v, RIDER_AXIS1);

    // The steering turns 45 degrees (0.7854 rad) to either side.
    EXPECT_NEAR(dJointGetHingeParam(bike->joints[BIKE_JOINT_STEERING], dParamLoStop), -M_PI / 4, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(bike->joints[BIKE_JOINT_STEERING], dParamHiStop), M_PI / 4, 1e-6);
    // Fork and swingarm stand at 0 when built, fully extended, so compression runs towards
    // negative values and the low stop is minus the travel.
    EXPECT_NEAR(dJointGetSliderParam(bike->joints[BIKE_JOINT_FORK], dParamLoStop), -info.fork_travel, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(bike->joints[BIKE_JOINT_SWINGARM], dParamLoStop), -info.swingarm_travel, 1e-6);
    // The suspension starts fully extended.
    EXPECT_NEAR(dJointGetSliderPosition(bike->joints[BIKE_JOINT_FORK]), 0, 1e-9);
    EXPECT_NEAR(dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]), 0, 1e-9);
    // ODE keeps only a pointer to the feedback struct, so each joint has to point at its own entry
    // in this bike; two joints sharing one would overwrite each other's forces.
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        EXPECT_EQ(dJointGetFeedback(bike->joints[i]), &bike->joint_feedback[i]);
    bike_free(bike);
}

// Orienting and translating move the bike as one rigid piece, and a reset
// brings back the build pose with the rider on the seat.
TEST_F(BikeBuild, PlacingIsRigidAndResetRestoresTheBuildPose)
{
    Bike *bike = bike_create("yz125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // Taken before any move, these positions serve twice: for the distances between bodies and as
    // the pose the reset must restore.
    double before[BIKE_BODY_COUNT][3];
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        position(bike, i, before[i]);
    bike_orient(bike, 0, 1, 0, 2.1f);
    bike_translate(bike, 300, 12.5f, -40);
    double after[BIKE_BODY_COUNT][3];
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        position(bike, i, after[i]);
    // Compares each pair of bodies once. A turn and a shift of the whole bike keep all these
    // distances, while a body left behind or turned about the wrong point changes some of them.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        for (int j = i + 1; j < BIKE_BODY_COUNT; j++) {
            double d0 = 0, d1 = 0;
            for (int k = 0; k < 3; k++) {
                d0 += (before[i][k] - before[j][k]) * (before[i][k] - before[j][k]);
                d1 += (after[i][k] - after[j][k]) * (after[i][k] - after[j][k]);
            }
            EXPECT_NEAR(std::sqrt(d0), std::sqrt(d1), 1e-9) << i << " " << j;
        }
    // Every body carries the same rotation.
    for (int i = 1; i < BIKE_BODY_COUNT; i++)
        for (int k = 0; k < 12; k++)
            EXPECT_EQ(dBodyGetRotation(bike->bodies[i])[k], dBodyGetRotation(bike->bodies[0])[k]);

    // Spoils the state on purpose, so that the checks after the reset cannot pass on values left
    // over from bike_create.
    bike->crash_timer = 100;
    bike->gear = 3;
    bike->throttle = 1;
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);  // as a crash leaves it
    bike_reset_pose(bike);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        double p[3];
        // The reset also undoes the placing: the bodies return to where they were built, not to
        // the spot the bike was moved to.
        position(bike, i, p);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(p[k], before[i][k], 1e-9);
            // The saved copy is in float, so it is compared exactly with the build position
            // rounded to float.
            EXPECT_EQ(bike->saved_positions[i][k], static_cast<float>(before[i][k]));
        }
    }
    EXPECT_EQ(bike->crash_timer, 0);
    EXPECT_EQ(bike->gear, 0);
    EXPECT_EQ(bike->throttle, 0);
    EXPECT_EQ(bike->clutch, 0);
    // This field and the next two rest at values other than 0, so a reset that merely zeroed the
    // state would fail here.
    EXPECT_EQ(bike->lean_limit_tick, -1000000);
    EXPECT_EQ(bike->last_bike_hit_tick, -1);
    EXPECT_EQ(bike->landing_damping, 1);
    // A detached joint reports no bodies, so this proves the rider was attached again. The order
    // matters as well: rider first, frame second, since ODE measures a joint's motion of one body
    // relative to the other.
    EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 0), bike->bodies[BIKE_BODY_RIDER]);
    EXPECT_EQ(dJointGetBody(bike->joints[BIKE_JOINT_RIDER], 1), bike->bodies[BIKE_BODY_FRAME]);
    bike_free(bike);
}

TEST_F(BikeBuild, NamesNumbersAndDefaults)
{
    Bike *bike = bike_create("CR125", 0, "123456789", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(bike->info.name, "cr125");  // falls back by "125"
    // The nine characters given are cut to the first seven.
    EXPECT_STREQ(bike->number, "1234567");
    EXPECT_EQ(bike->flags, 0x0d);
    EXPECT_FLOAT_EQ(bike->final_drive, 52.0f / 13.0f);
    EXPECT_FLOAT_EQ(bike->fork_oil_level, bike->info.fork_oil_min);
    // The spring starts halfway through its range, while the oil level starts at its minimum: a
    // range of 40 to 50 gives a spring of 45.
    EXPECT_FLOAT_EQ(bike->fork_spring, (bike->info.fork_spring_min + bike->info.fork_spring_max) / 2);
    // A DynArray knows its elements only by their size, so these sizes must match the types that
    // are stored; the next lines also pin the robot line point to 20 bytes.
    EXPECT_EQ(bike->gate_times.element_size, static_cast<int>(sizeof(int)));
    EXPECT_EQ(bike->robot_path.element_size, static_cast<int>(sizeof(RobotLinePoint)));
    EXPECT_EQ(static_cast<int>(sizeof(RobotLinePoint)), 20);
    // Shapes and models are expected even with bike_gl_uploads at 0. ASSERT rather than EXPECT
    // ends the test before model_name is given a NULL frame model.
    ASSERT_NE(bike->frame_shape, nullptr);
    ASSERT_NE(bike->rider_shape, nullptr);
    ASSERT_NE(bike->frame_model, nullptr);
    EXPECT_STREQ(model_name(bike->frame_model), "@cr125_frame.zm");
    EXPECT_STREQ(model_name(bike->front_wheel_model), "@front_wheel.zm");
    bike_free(bike);
    // Freeing a bike that does not exist must be accepted.
    bike_free(nullptr);
}

TEST(BikeFileNames, VariantsAndSuffixes)
{
    // The text between the chosen file's two hyphens is put before the dot of the base name, and
    // ext replaces the extension: "@crf250_frame.zm" with "@crf250-red-7.png" gives
    // "@crf250_frame-red.zm". The folder and the rest of the chosen name are not carried over. A
    // want of nullptr means that no variant name can be formed.
    struct Case {
        const char *base, *chosen, *ext, *want;
    } cases[] = {
        {"@crf250_frame.zm", "@crf250-red-7.png", ".zm", "@crf250_frame-red.zm"},
        {"@crf250_frame.zm", "mine/crf250-blue-x.png", ".zm", "@crf250_frame-blue.zm"},
        {"@crf250.png", "@crf250-red-7.png", ".foo", "@crf250-red.foo"},
        {"@crf250_frame.zm", "@crf250-red.png", ".zm", nullptr},  // one hyphen only
        {"@crf250_frame", "@crf250-red-7.png", ".zm", nullptr},   // no dot in the base
        {"a.b/frame", "@x-red-7.png", ".zm", nullptr},            // the dot is in a folder name
        {"@a.zm", "dir-x-y/plain.png", ".zm", nullptr},           // hyphens only in the folder
    };
    for (const Case &c : cases) {
        char *got = variant_file_name(c.base, c.chosen, c.ext);
        // The cases are split so that a wanted NULL is checked as a pointer, while a returned
        // string goes through take, which frees it.
        if (c.want)
            EXPECT_EQ(take(got), c.want) << c.base << " " << c.chosen;
        else
            EXPECT_EQ(got, nullptr) << c.base << " " << c.chosen;
    }
    EXPECT_EQ(take(replace_suffix("@cr125.png", ".png", "_norm.seq")), "@cr125_norm.seq");
    EXPECT_EQ(replace_suffix("@cr125.png", ".ppm", "_norm.seq"), nullptr);
    // The name is shorter than the suffix, three characters against four, so the comparison must
    // not start before the beginning of the string.
    EXPECT_EQ(replace_suffix("png", ".png", "x"), nullptr);
}

// With a GL context: the default texture groups, and a thousand create and
// free cycles of every model that leave texture memory, the caches and the
// heap where they were.
class BikeTextures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    void SetUp() override
    {
        ASSERT_TRUE(GlTestContext::get().ok()) << GlTestContext::get().error();
        // The context is made current before uploads are turned on, because GL calls act on the
        // current context.
        GlTestContext::get().make_current();
        bike_gl_uploads = 1;
        physics_world_create();
    }
    void TearDown() override
    {
        // The flag is global, so it is put back to 0 for tests that run without a context.
        bike_gl_uploads = 0;
        physics_world_destroy();
    }
};

TEST_F(BikeTextures, NoNamesLoadTheRecordsTextures)
{
    Bike *bike = bike_create("cr125", 0, "42", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(texture_name(bike->bike_texture), "@cr125.png");
    EXPECT_STREQ(texture_name(bike->wheels_texture), "@wheels.png");
    EXPECT_STREQ(texture_name(bike->rider_body_texture), "@rider_body.png");
    EXPECT_STREQ(texture_name(bike->rider_head_texture), "@rider_head.png");
    // Each bike gets its own number texture, so it needs a valid GL id although the cache does not
    // know it.
    EXPECT_NE(bike->number_texture, 0u);
    EXPECT_EQ(texture_name(bike->number_texture), nullptr);  // not cached: the bike owns it
    bike_free(bike);
}

TEST_F(BikeTextures, AMissingTextureFallsBackToTheRecordsGroup)
{
    // The name "@crf250-nope-7.png" has the form variant_file_name accepts and would lead to
    // "@crf250_frame-nope.zm"; the checks want the plain texture and the plain frame model
    // instead.
    Bike *bike = bike_create("crf250(2009)", 0, "42", "@nope_body.png", nullptr, "@crf250-nope-7.png", nullptr);
    EXPECT_STREQ(texture_name(bike->bike_texture), "@crf250.png");
    EXPECT_STREQ(model_name(bike->frame_model), "@crf250_frame.zm");
    EXPECT_STREQ(texture_name(bike->rider_body_texture), "@rider_body.png");
    bike_free(bike);
}

TEST_F(BikeTextures, CreateAndFreeLeaveNothingBehind)
{
    // The first bike of each model fills the caches.
    for (int m = 0; m < BIKE_INFO_COUNT; m++)
        bike_free(bike_create(bike_info_table[m]->name, m, "7", nullptr, nullptr, nullptr, nullptr));
    // The baseline is taken after the warm-up, since cached textures and models are meant to
    // outlive the bikes that loaded them.
    int bytes = texture_bytes, textures = texture_cache.count, models = model_cache.count;
    // uordblks is the number of bytes malloc currently has handed out, so blocks already freed do
    // not count.
    size_t heap = mallinfo2().uordblks;
    for (int i = 0; i < 1000; i++) {
        const BikeInfo *info = bike_info_table[i % BIKE_INFO_COUNT];
        // The slot runs from 0 to 39 and starts over, as there are 40 bike slots.
        bike_free(bike_create(info->name, i % 40, "99", nullptr, nullptr, nullptr, nullptr));
    }
    // Each cycle makes a number texture outside the cache, so an unchanged byte count shows that
    // bike_free gives that one back too.
    EXPECT_EQ(texture_bytes, bytes);
    EXPECT_EQ(texture_cache.count, textures);
    EXPECT_EQ(model_cache.count, models);
#if !defined(__SANITIZE_ADDRESS__)
    // A leak of even one block per bike would show as thousands of bytes.
    EXPECT_LT(mallinfo2().uordblks, heap + 4096);
#else
    (void)heap;
#endif
}

}  // namespace
