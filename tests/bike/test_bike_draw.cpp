// Bike and rider drawing as a viewer sees it: the limbs reach the grips and
// pegs with their bones' lengths kept, bad targets still give a finite pose,
// the skinned rider stays around his bike in every view mode (on the seat
// and thrown), the lean-back never moves the body, and a frame with the
// bike drawn differs from one without it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_crash.h"
#include "bike/bike_draw.h"
#include "bike/bike_scene.h"
#include "common/bike_scene_fixture.h"
#include "resources/model.h"
#include "resources/shared_state.h"
#include "resources/test_gl_context.h"
#include "resources/vec3.h"

namespace {

using testscene::ScenePtr;
using testscene::flat_scene;

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();
constexpr float GROUND = 10;
const float FORWARD[3] = {0, 0, -1}, UP[3] = {0, 1, 0}, BACK[3] = {0, 0, 1};

// A bike settled on flat ground near the field's corner (small coordinates
// keep float rounding well below the tolerances).
struct StandingBike {
    ScenePtr scene;
    Bike *bike = nullptr;
};

StandingBike standing_bike()
{
    StandingBike s;
    s.scene.reset(bike_scene_new("@rabbithill"));
    if (!s.scene)
        return s;
    bike_scene_flatten(s.scene.get(), GROUND, 0, 0);
    s.bike = bike_scene_add(s.scene.get(), "@crf250", 40, 40, 0.3f);
    if (s.bike)
        bike_scene_run(s.scene.get(), 256);
    return s;
}

float distance(const float a[3], const float b[3])
{
    return v3_distance(a, b);
}

bool finite9(const float m[9])
{
    for (int i = 0; i < 9; i++)
        if (!std::isfinite(m[i]))
            return false;
    return true;
}

// Columns of unit length, at right angles, right-handed.
void expect_rotation(const float *columns, const char *what)
{
    const float *x = columns, *y = columns + 3, *z = columns + 6;
    EXPECT_NEAR(v3_length(x), 1, 1e-4) << what;
    EXPECT_NEAR(v3_length(y), 1, 1e-4) << what;
    EXPECT_NEAR(v3_length(z), 1, 1e-4) << what;
    EXPECT_NEAR(v3_dot(x, y), 0, 1e-4) << what;
    EXPECT_NEAR(v3_dot(y, z), 0, 1e-4) << what;
    float c[3];
    v3_cross(c, x, y);
    EXPECT_NEAR(distance(c, z), 0, 1e-4) << what;
}

struct IkCase {
    const char *name;
    float root[3], target[3], pole[3];
    float first, second;
};

TEST(TwoBoneIk, ReachableTargetsAreReachedWithBoneLengthsKept)
{
    const IkCase cases[] = {
        {"arm forward", {0, 0, 0}, {0.4f, -0.6f, -1.2f}, {0, -1, 2}, 0.9f, 1.15f},
        {"arm nearly straight", {1, 2, 3}, {1 + 1.9f, 2, 3}, {1, 0, 3}, 0.9f, 1.15f},
        {"leg to the peg", {-0.27f, 0.4f, 0.7f}, {-0.6f, -1.2f, 0.6f}, {-0.8f, 0.4f, -1.3f}, 1.328f, 1.5f},
        {"equal bones folded tight", {0, 0, 0}, {0.05f, 0, 0}, {0, 1, 0}, 1, 1},
        {"target just past the fold", {5, 5, 5}, {5, 5 - 0.26f, 5}, {6, 5, 5}, 0.9f, 1.15f},
        {"far from the origin", {300, 12, -250}, {300.5f, 11, -251}, {301, 13, -250}, 0.9f, 1.15f},
    };
    for (const IkCase &c : cases) {
        float joint[3];
        EXPECT_EQ(two_bone_ik(joint, c.root, c.first, c.target, c.second, c.pole), 1) << c.name;
        EXPECT_NEAR(distance(joint, c.root), c.first, 1e-4) << c.name;
        EXPECT_NEAR(distance(joint, c.target), c.second, 1e-4) << c.name;
        // The hand at the end of the second bone lands on the target.
        float dir[3], hand[3];
        v3_sub(dir, c.target, joint);
        v3_normalise(dir);
        v3_add_scaled(hand, joint, dir, c.second);
        EXPECT_LT(distance(hand, c.target), 1e-4) << c.name;
        // The chain bends towards the pole.
        float d[3], p[3], j[3];
        v3_sub(d, c.target, c.root);
        v3_normalise(d);
        v3_sub(p, c.pole, c.root);
        v3_add_scaled(p, p, d, -v3_dot(p, d));
        v3_sub(j, joint, c.root);
        EXPECT_GT(v3_dot(j, p), 0) << c.name;
    }
}

TEST(TwoBoneIk, BadTargetsGiveFiniteJointsWithTheFirstBoneKept)
{
    const float a = 0.9f, b = 1.15f;
    struct Bad {
        const char *name;
        float target[3], pole[3];
        float first, second;
        bool first_kept;  // the first bone keeps its length
        int reached;      // what two_bone_ik reports
    } cases[] = {
        {"out of reach", {10, 0, 0}, {0, 1, 0}, a, b, true, 0},
        {"far out of reach", {1e30f, 0, 0}, {0, 1, 0}, a, b, true, 0},
        {"target on the root", {0, 0, 0}, {0, 1, 0}, a, b, true, 0},
        {"target and pole on the root", {0, 0, 0}, {0, 0, 0}, a, b, true, 0},
        {"pole on the chain's line", {1, 0, 0}, {3, 0, 0}, a, b, true, 1},
        {"pole on the root", {1, 0, 0}, {0, 0, 0}, a, b, true, 1},
        {"nearer than the lengths' difference", {0.1f, 0, 0}, {0, 1, 0}, a, b, true, 0},
        {"NaN target", {NAN_F, 0, 0}, {0, 1, 0}, a, b, true, 0},
        {"infinite target", {INF_F, 0, 0}, {0, 1, 0}, a, b, true, 0},
        {"NaN pole", {1, 0, 0}, {NAN_F, NAN_F, 0}, a, b, true, 1},
        {"zero lengths", {1, 0, 0}, {0, 1, 0}, 0, 0, true, 0},
        {"NaN length", {1, 0, 0}, {0, 1, 0}, NAN_F, b, false, 0},
    };
    const float root[3] = {0, 0, 0};
    for (const Bad &c : cases) {
        float joint[3] = {NAN_F, NAN_F, NAN_F};
        EXPECT_EQ(two_bone_ik(joint, root, c.first, c.target, c.second, c.pole), c.reached) << c.name;
        ASSERT_TRUE(v3_finite(joint)) << c.name;
        if (c.first_kept) {
            EXPECT_NEAR(distance(joint, root), c.first, 1e-4) << c.name;
        }
    }
}

TEST(TwoBoneIk, OutOfReachBendsAtNinetyFivePercentTowardsTheTarget)
{
    const float root[3] = {1, 1, 1}, target[3] = {1, 1, -9}, pole[3] = {1, 3, 1};
    const float a = 0.9f, b = 1.15f;
    float joint[3];
    EXPECT_EQ(two_bone_ik(joint, root, a, target, b, pole), 0);
    const float end[3] = {1, 1, 1 - 0.95f * (a + b)};
    EXPECT_NEAR(distance(joint, root), a, 1e-4);
    EXPECT_NEAR(distance(joint, end), b, 1e-4);
    EXPECT_GT(joint[1], 1);  // bent to the pole's side
}

// A world point of the rider as drawn.
void drawn_point(const BodyPlacement *rider, const float local[3], float out[3])
{
    const float *m = rider->rotation;
    v3_set(out, rider->position[0] + m[0] * local[0] + m[1] * local[1] + m[2] * local[2],
           rider->position[1] + m[3] * local[0] + m[4] * local[1] + m[5] * local[2],
           rider->position[2] + m[6] * local[0] + m[7] * local[1] + m[8] * local[2]);
}

// A point of the limb's far end from a bone's pivot and its frame axis.
void bone_end(const RiderBones &bones, int bone, int axis, float length, float out[3])
{
    v3_add_scaled(out, bones.pivots[bone], bones.frames[bone] + 3 * axis, length);
}

TEST(RiderPose, StandingBikeHandsOnTheGripsFeetOnThePegs)
{
    StandingBike s = standing_bike();
    ASSERT_TRUE(s.bike);
    Bike *bike = s.bike;
    const BikeInfo &info = bike->info;
    BodyPlacement rider;
    bike_rider_placement(bike, &rider);
    RiderBones bones;
    ASSERT_EQ(bike_pose_rider(bike, &rider, &bones), 1);

    float g0[3], g1[3], s0[3], s1[3];
    bike_body_point(bike->bodies[BIKE_BODY_FORK_UPPER], info.grips[0], g0);
    bike_body_point(bike->bodies[BIKE_BODY_FORK_UPPER], info.grips[1], g1);
    drawn_point(&rider, info.shoulders[0], s0);
    drawn_point(&rider, info.shoulders[1], s1);
    ASSERT_LT(distance(s0, g0), 0.95f * (info.upper_arm_length + info.forearm_length)) << "grip in reach";

    // Upper arms from the shoulders; the left forearm's X points from the
    // grip to the elbow, the right one's from the elbow to the grip.
    EXPECT_LT(distance(bones.pivots[RIDER_BONE_LEFT_UPPER_ARM], s0), 1e-4);
    EXPECT_LT(distance(bones.pivots[RIDER_BONE_RIGHT_UPPER_ARM], s1), 1e-4);
    EXPECT_NEAR(distance(bones.pivots[RIDER_BONE_LEFT_FOREARM], s0), info.upper_arm_length, 1e-4);
    EXPECT_NEAR(distance(bones.pivots[RIDER_BONE_RIGHT_FOREARM], s1), info.upper_arm_length, 1e-4);
    float hand[3];
    bone_end(bones, RIDER_BONE_LEFT_FOREARM, 0, -info.forearm_length, hand);
    EXPECT_LT(distance(hand, g0), 1e-4);
    bone_end(bones, RIDER_BONE_RIGHT_FOREARM, 0, info.forearm_length, hand);
    EXPECT_LT(distance(hand, g1), 1e-4);

    // Legs: thigh from the hip to the knee, shin Y from the foot up.
    float f0[3], f1[3], w0, w1;
    bike_place_feet(bike, f0, &w0, f1, &w1);
    const float *feet[2] = {f0, f1};
    const int thighs[2] = {RIDER_BONE_LEFT_THIGH, RIDER_BONE_RIGHT_THIGH};
    const int shins[2] = {RIDER_BONE_LEFT_SHIN, RIDER_BONE_RIGHT_SHIN};
    for (int side = 0; side < 2; side++) {
        float hip[3], knee[3], foot[3];
        drawn_point(&rider, info.hips[side], hip);
        EXPECT_LT(distance(bones.pivots[thighs[side]], hip), 1e-4) << side;
        ASSERT_LT(distance(hip, feet[side]), 0.95f * (info.thigh_length + info.shin_length)) << "peg in reach";
        bone_end(bones, thighs[side], 1, -info.thigh_length, knee);
        EXPECT_LT(distance(knee, bones.pivots[shins[side]]), 1e-4) << side;
        bone_end(bones, shins[side], 1, -info.shin_length, foot);
        EXPECT_LT(distance(foot, feet[side]), 1e-4) << side;
    }
    for (int i = 0; i < RIDER_BONE_COUNT; i++)
        expect_rotation(bones.frames[i], "bone frame");
}

// Every skinned vertex of the rider's models within a box around the frame.
void expect_rider_near(Bike *bike, const RiderBones &bones, Model *model, const float centre[3], float half,
                       const char *what)
{
    ASSERT_TRUE(model) << what;
    int skinned = 0;
    for (Model *mesh = model; mesh; mesh = mesh->next_mesh) {
        if (mesh->bone_count != RIDER_BONE_COUNT)
            continue;
        skinned++;
        mesh_skin(mesh, bike->info.rider_rest_pose, &bones.pivots[0][0], &bones.frames[0][0], RIDER_BONE_COUNT);
        float lo[3] = {INF_F, INF_F, INF_F}, hi[3] = {-INF_F, -INF_F, -INF_F};
        for (int v = 0; v < mesh->vertex_count; v++)
            for (int k = 0; k < 3; k++) {
                float p = mesh->positions[3 * v + k];
                ASSERT_TRUE(std::isfinite(p)) << what;
                lo[k] = std::fmin(lo[k], p);
                hi[k] = std::fmax(hi[k], p);
            }
        for (int k = 0; k < 3; k++) {
            EXPECT_GT(lo[k], centre[k] - half) << what << " axis " << k;
            EXPECT_LT(hi[k], centre[k] + half) << what << " axis " << k;
        }
    }
    EXPECT_GT(skinned, 0) << what;
}

TEST(RiderPose, SkinnedRiderStaysAroundTheBikeInEveryViewMode)
{
    StandingBike s = standing_bike();
    ASSERT_TRUE(s.bike);
    Bike *bike = s.bike;
    ASSERT_TRUE(bike->rider_body_model);
    BodyPlacement rider;
    bike_rider_placement(bike, &rider);
    RiderBones bones;
    ASSERT_EQ(bike_pose_rider(bike, &rider, &bones), 1);
    float frame[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], frame);
    // The rider is some 6 ft tall and sits on the bike: nothing of him lies
    // more than 4.5 ft from the frame's centre.
    expect_rider_near(bike, bones, bike->rider_body_model, frame, 4.5f, "outside view");
    expect_rider_near(bike, bones, bike->rider_plate_model ? bike->rider_plate_model : bike->rider_body_model, frame,
                      4.5f, "rider plate");
    Model *first_person = bike->rider_body_fp_model ? bike->rider_body_fp_model : bike->rider_body_model;
    expect_rider_near(bike, bones, first_person, frame, 4.5f, "first-person view");

    // Thrown: the feet lie where the thrown rider's are, the limbs stay
    // around his body.
    bike_throw_rider(bike);
    for (int t = 0; t < 200; t++) {
        bike_scene_step(s.scene.get());
        bike_thrown_feet_step(bike);
        bike_rider_placement(bike, &rider);
        ASSERT_EQ(bike_pose_rider(bike, &rider, &bones), 1) << t;
        if (t % 50 == 49)
            expect_rider_near(bike, bones, bike->rider_body_model, rider.position, 4.5f, "thrown rider");
    }
}

TEST(RiderPose, FailedPoseLeavesTheLastGoodOne)
{
    StandingBike s = standing_bike();
    ASSERT_TRUE(s.bike);
    BodyPlacement rider;
    bike_rider_placement(s.bike, &rider);
    RiderBones good;
    ASSERT_EQ(bike_pose_rider(s.bike, &rider, &good), 1);
    RiderBones kept = good;
    BodyPlacement broken = rider;
    broken.position[1] = NAN_F;
    EXPECT_EQ(bike_pose_rider(s.bike, &broken, &kept), 0);
    EXPECT_EQ(std::memcmp(&kept, &good, sizeof good), 0);

    // The bind pose to fall back on is finite and turned with the body.
    RiderBones rest;
    bike_rest_bones(s.bike, &rider, &rest);
    for (int i = 0; i < RIDER_BONE_COUNT; i++) {
        ASSERT_TRUE(v3_finite(rest.pivots[i]));
        expect_rotation(rest.frames[i], "rest frame");
    }
}

TEST(RiderPose, LeanBackKeepsTheLeftHipAndNeverMovesTheBody)
{
    StandingBike s = standing_bike();
    ASSERT_TRUE(s.bike);
    Bike *bike = s.bike;
    const BikeInfo &info = bike->info;
    dBodyID body = bike->bodies[BIKE_BODY_RIDER];

    // Seated, the shoulders come within 1.25 ft of the bars' middle and the
    // drawn rider leans back a little; moved 1.5 ft back he is drawn as the
    // body lies.
    dBodyID frame_body = bike->bodies[BIKE_BODY_FRAME];
    const dReal *seat = dBodyGetPosition(body);
    float fwd0[3];
    bike_body_vector(frame_body, FORWARD, fwd0);
    const dReal seated[3] = {seat[0], seat[1], seat[2]};
    dBodySetPosition(body, seated[0] - fwd0[0] * 1.5, seated[1] - fwd0[1] * 1.5, seated[2] - fwd0[2] * 1.5);
    BodyPlacement rider;
    bike_rider_placement(bike, &rider);
    const dReal *r = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(rider.position[i], static_cast<float>(dBodyGetPosition(body)[i]));
        for (int j = 0; j < 3; j++)
            EXPECT_FLOAT_EQ(rider.rotation[3 * i + j], static_cast<float>(r[4 * i + j]));
    }
    dBodySetPosition(body, seated[0], seated[1], seated[2]);

    // Push the rider's chest onto the bars: the drawn placement leans back
    // about the left hip, the body keeps its own.
    const dReal *p = dBodyGetPosition(body);
    float fwd[3];
    bike_body_vector(body, FORWARD, fwd);
    dBodySetPosition(body, p[0] + fwd[0] * 0.9, p[1] + fwd[1] * 0.9, p[2] + fwd[2] * 0.9);
    dReal saved_pos[3] = {p[0], p[1], p[2]};
    dReal saved_rot[12];
    std::memcpy(saved_rot, dBodyGetRotation(body), sizeof saved_rot);
    bike_rider_placement(bike, &rider);
    float hip_body[3], hip_drawn[3];
    bike_body_point(body, info.hips[0], hip_body);
    drawn_point(&rider, info.hips[0], hip_drawn);
    EXPECT_LT(distance(hip_body, hip_drawn), 1e-4);
    float drawn_up[3] = {rider.rotation[1], rider.rotation[4], rider.rotation[7]}, body_up[3], body_back[3];
    bike_body_vector(body, UP, body_up);
    bike_body_vector(body, BACK, body_back);
    EXPECT_GT(v3_dot(drawn_up, body_back), 0.05f) << "leans back";
    EXPECT_LT(v3_dot(drawn_up, body_up), 0.9999f);
    float columns[9];
    for (int c = 0; c < 3; c++)
        v3_set(columns + 3 * c, rider.rotation[c], rider.rotation[3 + c], rider.rotation[6 + c]);
    expect_rotation(columns, "leaned rider");
    const dReal *after = dBodyGetPosition(body);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(after[i], saved_pos[i]);
    EXPECT_EQ(std::memcmp(saved_rot, dBodyGetRotation(body), sizeof saved_rot), 0);
}

TEST(RiderPose, HeadPoseIsARotationForAnyMotion)
{
    StandingBike s = standing_bike();
    ASSERT_TRUE(s.bike);
    Bike *bike = s.bike;
    dBodyID body = bike->bodies[BIKE_BODY_RIDER];
    const float velocities[][3] = {{0, 0, 0},    {0, 0, -60},  {80, 0, 0},   {-80, 0, 0},  {0, 0, 40},
                                   {0, 300, 0},  {0, -300, 0}, {1e6f, 0, 1}, {NAN_F, 0, 0}};
    BodyPlacement rider;
    bike_rider_placement(bike, &rider);
    float neck[3];
    drawn_point(&rider, bike->info.head_pivot, neck);
    for (const auto &v : velocities) {
        dBodySetLinearVel(body, v[0], v[1], v[2]);
        float position[3], rotation[9];
        bike_head_pose(bike, &rider, position, rotation);
        ASSERT_TRUE(finite9(rotation)) << v[0] << " " << v[1] << " " << v[2];
        EXPECT_LT(distance(position, neck), 1e-4);
        float columns[9];
        for (int c = 0; c < 3; c++)
            v3_set(columns + 3 * c, rotation[c], rotation[3 + c], rotation[6 + c]);
        expect_rotation(columns, "head");
        // The face (the model's -Z) never turns to look backwards.
        float rider_fwd[3];
        bike_body_vector(body, FORWARD, rider_fwd);
        float face[3] = {-columns[6], -columns[7], -columns[8]};
        EXPECT_GT(v3_dot(face, rider_fwd), -0.2f) << v[0] << " " << v[1] << " " << v[2];
    }
    dBodySetLinearVel(body, 0, 0, 0);
}

// Drawing: a frame with the bike differs from the same frame without it;
// hiding the rider takes pixels away; the bodies are never moved.
class BikeDrawGl : public GlTest {};

int drawn_pixels(Bike *bike, int view_mode, bool draw)
{
    glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 1, 200);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Eye 8 ft to the bike's side, looking at it along -x.
    float frame[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], frame);
    v3_set(camera.position, frame[0] + 8, frame[1] + 0.5f, frame[2]);
    glRotatef(-90, 0, 1, 0);
    glTranslatef(-camera.position[0], -camera.position[1], -camera.position[2]);
    GLfloat light[4] = {0, 1, 0, 0}, white[4] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, white);
    glEnable(GL_LIGHT0);
    if (draw)
        bike_draw(bike, view_mode, 1.0f);
    glFinish();
    std::vector<unsigned char> pixels(GL_TEST_SIZE * GL_TEST_SIZE * 4);
    glReadPixels(0, 0, GL_TEST_SIZE, GL_TEST_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int lit = 0;
    for (int i = 0; i < GL_TEST_SIZE * GL_TEST_SIZE; i++)
        if (pixels[4 * i] || pixels[4 * i + 1] || pixels[4 * i + 2])
            lit++;
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    return lit;
}

TEST_F(BikeDrawGl, FrameShowsTheBikeAndHidingTheRiderTakesPixels)
{
    StandingBike s = standing_bike();
    ASSERT_TRUE(s.bike);
    Bike *bike = s.bike;
    int empty = drawn_pixels(bike, BIKE_VIEW_OUTSIDE, false);
    int outside = drawn_pixels(bike, BIKE_VIEW_OUTSIDE, true);
    int hidden = drawn_pixels(bike, BIKE_VIEW_HIDDEN_RIDER, true);
    int first_person = drawn_pixels(bike, BIKE_VIEW_FIRST_PERSON, true);
    EXPECT_EQ(empty, 0);
    EXPECT_GT(outside, GL_TEST_SIZE * GL_TEST_SIZE / 20);
    EXPECT_GT(hidden, 0) << "frame and upper fork stay";
    EXPECT_LT(hidden, outside) << "no rider, wheels or swingarm";
    EXPECT_GT(first_person, hidden) << "the first-person body is drawn";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A thrown rider's bike shows its wheels even in the viewed bike's mode.
    bike_throw_rider(bike);
    bike_scene_run(s.scene.get(), 2);
    int thrown_hidden = drawn_pixels(bike, BIKE_VIEW_HIDDEN_RIDER, true);
    EXPECT_GT(thrown_hidden, hidden);
}

TEST_F(BikeDrawGl, DrawingLeavesTheBodiesExactlyAsTheyWere)
{
    StandingBike s = standing_bike();
    ASSERT_TRUE(s.bike);
    Bike *bike = s.bike;
    // Chest on the bars, so the lean-back is drawn.
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    const dReal *p = dBodyGetPosition(rider);
    float fwd[3];
    bike_body_vector(rider, FORWARD, fwd);
    dBodySetPosition(rider, p[0] + fwd[0] * 0.9, p[1] + fwd[1] * 0.9, p[2] + fwd[2] * 0.9);
    dReal before[BIKE_BODY_COUNT][16];
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        std::memcpy(before[i], dBodyGetPosition(bike->bodies[i]), 3 * sizeof(dReal));
        std::memcpy(before[i] + 3, dBodyGetRotation(bike->bodies[i]), 12 * sizeof(dReal));
    }
    for (int mode = 0; mode < 3; mode++)
        EXPECT_GT(drawn_pixels(bike, mode, true), 0);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        EXPECT_EQ(std::memcmp(before[i], dBodyGetPosition(bike->bodies[i]), 3 * sizeof(dReal)), 0) << i;
        EXPECT_EQ(std::memcmp(before[i] + 3, dBodyGetRotation(bike->bodies[i]), 12 * sizeof(dReal)), 0) << i;
    }
}

}  // namespace
