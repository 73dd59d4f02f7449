// Views and cameras as a watcher sees them: the view a frame shows after its
// corrections and after Tab, the smoothed ground under the cameras, the
// chase camera behind or around the bike and never in the ground, and the
// free-fly camera's turning, speed and clearance over a flight across
// rabbithill.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/ground_contact.h"
#include "common/bike_scene_fixture.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/views.h"
#include "terrain/terrain.h"
#include "terrain/terrain_smooth.h"
#include "resources/vec3.h"

namespace {

using testscene::ScenePtr;
using testscene::flat_scene;

constexpr float PI = 3.14159265358979f;
// One simulation tick: 128 steps make a second, which is how the loops below count time.
constexpr float DT = 1.0f / 128;

// A small synthetic field: N vertices a side, 2 ft apart, all at `height`.
struct TestField {
    // The terrain only borrows the heights from the vector, which is sized once here and not
    // resized, so the pointer stays good. With 33 vertices the field reaches from 0 to 2 * 32 = 64
    // ft.
    explicit TestField(int n, float height) : terrain(new Terrain()), heights(n * n, height)
    {
        terrain->size = n;
        terrain->spacing = 2;
        terrain->extent = 2.0f * (n - 1);
        terrain->heights = heights.data();
    }
    // The vector is declared last and so destroyed first. Taking the pointer out beforehand keeps
    // the terrain from holding freed memory when it is deleted in its turn.
    ~TestField() { terrain->heights = nullptr; }
    // Column and row count vertices, not feet: in a field of 41, at(20, 20) is element 20 + 20 *
    // 41 = 840.
    float &at(int column, int row) { return heights[column + row * terrain->size]; }
    std::unique_ptr<Terrain> terrain;
    std::vector<float> heights;
};

TEST(TerrainHeightSmoothed, FlatGroundAnywhereAndOffTheField)
{
    TestField field(33, 7.5f);
    // The field spans 0 to 64 ft, so (64, 64) is its far corner and the points with -100 and 500
    // lie off it, where the flat height must still come out.
    const float points[][2] = {{20, 20}, {0, 0}, {64, 64}, {-100, 30}, {500, -500}, {31.3f, 2.7f}};
    for (const auto &p : points)
        EXPECT_FLOAT_EQ(terrain_height_smoothed(field.terrain.get(), p[0], p[1], CAMERA_SMOOTHING_RADIUS), 7.5f)
            << p[0] << " " << p[1];
    // Radius 0 leaves no area to average over and must still give the height at the point; a
    // missing terrain counts as height 0, and coordinates that are not numbers only have to give
    // something finite.
    EXPECT_FLOAT_EQ(terrain_height_smoothed(field.terrain.get(), 20, 20, 0), 7.5f);
    EXPECT_FLOAT_EQ(terrain_height_smoothed(nullptr, 20, 20, 10), 0.0f);
    EXPECT_TRUE(std::isfinite(terrain_height_smoothed(field.terrain.get(), NAN, INFINITY, NAN)));
}

TEST(TerrainHeightSmoothed, SpikeCountsFullyWithinTheRadiusPartlyInTheRingNotBeyond)
{
    TestField field(41, 0);
    field.at(20, 20) = 100;  // at (40, 40)
    // The point lies half a foot off the spike's row, so the true distance is a little over the
    // one given: at(9) is about 9.01 ft away, at(12.2f) about 12.21 ft.
    auto at = [&](float distance) {
        return terrain_height_smoothed(field.terrain.get(), 40 + distance, 40.5f, CAMERA_SMOOTHING_RADIUS);
    };
    // The four distances step outwards: full weight, then two places in the ring where the weight
    // fades, then past its end, where the result must be exactly 0.
    float inside = at(9), ring_near = at(10.9f), ring_far = at(11.5f), beyond = at(12.2f);
    EXPECT_GT(inside, 0);
    EXPECT_GT(ring_near, 0);
    EXPECT_LT(ring_near, inside);
    EXPECT_GT(ring_far, 0);
    EXPECT_LT(ring_far, ring_near);
    EXPECT_EQ(beyond, 0);
    // A mean: never above the highest vertex nor below the lowest.
    EXPECT_LE(at(0), 100);
    EXPECT_GE(at(0), 0);
}

TEST(Views, CorrectionsTable)
{
    // Without a track the view falls back to the title. With a local rider, title and free view
    // become the rider's view. Without a rider or a bike there is nothing to ride behind, so
    // title, rider and chase views become the free one.
    struct Case {
        ViewMode view;
        int track, local, bike;
        ViewMode expected;
    } cases[] = {
        {VIEW_TITLE, 1, 1, 1, VIEW_RIDER},   {VIEW_FREE, 1, 1, 1, VIEW_RIDER},   {VIEW_CHASE, 1, 1, 1, VIEW_CHASE},
        {VIEW_EDITOR, 1, 1, 1, VIEW_EDITOR}, {VIEW_FREE, 1, 0, 1, VIEW_FREE},    {VIEW_RIDER, 1, 0, 0, VIEW_FREE},
        {VIEW_CHASE, 1, 0, 0, VIEW_FREE},    {VIEW_RIDER, 0, 1, 1, VIEW_TITLE},  {VIEW_FREE, 0, 0, 0, VIEW_TITLE},
        {VIEW_TITLE, 1, 0, 0, VIEW_FREE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(view_corrected(c.view, c.track, c.local, c.bike), c.expected)
            << c.view << " track " << c.track << " local " << c.local << " bike " << c.bike;
}

// The views Tab walks through, each corrected as the next frame does.
std::vector<ViewMode> tab_cycle(int editor, int local, int bike, int presses)
{
    // Holds one entry more than there are presses, as the corrected starting view is included.
    std::vector<ViewMode> seen;
    ViewMode view = view_corrected(VIEW_RIDER, 1, local, bike);
    seen.push_back(view);
    for (int i = 0; i < presses; i++) {
        // The correction comes after the step and can turn it round: with a local rider, Tab goes
        // from chase to free, and the correction makes that the rider's view, closing the cycle
        // after two.
        view = view_corrected(view_next(view, editor), 1, local, bike);
        seen.push_back(view);
    }
    return seen;
}

TEST(Views, TabCycles)
{
    using V = std::vector<ViewMode>;
    EXPECT_EQ(tab_cycle(0, 1, 1, 3), (V{VIEW_RIDER, VIEW_CHASE, VIEW_RIDER, VIEW_CHASE}));
    EXPECT_EQ(tab_cycle(1, 1, 1, 3), (V{VIEW_RIDER, VIEW_EDITOR, VIEW_CHASE, VIEW_RIDER}));
    EXPECT_EQ(tab_cycle(0, 0, 1, 3), (V{VIEW_RIDER, VIEW_CHASE, VIEW_FREE, VIEW_RIDER}));
    // With no bike each press steps to the rider's view and is corrected straight back to free.
    EXPECT_EQ(tab_cycle(0, 0, 0, 2), (V{VIEW_FREE, VIEW_FREE, VIEW_FREE}));
    EXPECT_EQ(view_next(VIEW_TITLE, 1), VIEW_TITLE);
}

// Puts the bike's frame at (x, ground + lift, z), its bodies moved together.
void move_bike(Bike *bike, const Terrain *terrain, float x, float z, float lift)
{
    float p[3];
    bike_body_position(bike_get_frame_body(bike), p);
    float y = terrain_height_at(terrain, x, z) + lift;
    // The move is given as a difference from where the frame is now, so bodies keep their places
    // relative to it.
    bike_translate(bike, x - p[0], y - p[1], z - p[2]);
}

// Ground height under a point, smoothed with the cameras' own radius; p[1] is not used. The
// clearance tests measure against this and not against the raw terrain.
float smoothed(const Terrain *terrain, const float p[3])
{
    return terrain_height_smoothed(terrain, p[0], p[2], CAMERA_SMOOTHING_RADIUS);
}

// A fresh rabbithill scene with one bike for each test. The scene pointer owns the scene, and bike
// is a plain pointer into it, to be used only while the scene lives.
class Cameras : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bike_scene_find_data());
        scene.reset(bike_scene_new("@rabbithill"));
        ASSERT_TRUE(scene);
        bike = bike_scene_add(scene.get(), "@crf250", 100, 100, 0);
        ASSERT_TRUE(bike);
        views_init(nullptr);
    }
    ScenePtr scene;
    Bike *bike = nullptr;
};

TEST_F(Cameras, ChaseEyeStaysAboveTheSmoothedGroundAcrossRabbithill)
{
    const Terrain *terrain = scene->terrain;
    float extent = terrain->extent;
    // A copy, so that the steering below does not reach the global camera, which the local runs
    // use.
    ChaseCamera orbit = chase_camera;
    orbit.height = -20;  // steered low, into the ground
    orbit.distance = 30;
    int lifted = 0;
    for (int i = 0; i <= 200; i++) {
        // The 201 places run across the field on a slant, x from 5 to 95 percent of the extent and
        // z from 90 down to 10, which keeps the bike itself off the edges.
        float x = extent * (0.05f + 0.9f * i / 200), z = extent * (0.9f - 0.8f * i / 200);
        move_bike(bike, terrain, x, z, 0.5f);
        // The growing angle is brought back into -pi to pi, so the eye looks from a different side
        // at each place.
        orbit.yaw = std::remainder(i * 0.37f, 2 * PI);
        for (int local = 0; local < 2; local++)
            for (int rigid = 0; rigid < 2; rigid++) {
                float eye[3], target[3];
                chase_camera_place(local ? &chase_camera : &orbit, bike, local, rigid, terrain, eye, target);
                ASSERT_TRUE(v3_finite(eye));
                ASSERT_GE(eye[1], smoothed(terrain, eye) + CHASE_CLEARANCE - 1e-3f) << i;
                float horizontal = std::hypot(eye[0] - target[0], eye[2] - target[2]);
                // Only the height may give way to the ground: the horizontal distance has to stay
                // what the camera asks for, even where the eye was raised.
                EXPECT_NEAR(horizontal, local ? CHASE_LOCAL_DISTANCE : orbit.distance, 1e-3) << i;
                // An eye higher above the target than its set height was raised by the clearance.
                // Counting these shows that the check above was put to use at least once.
                if (eye[1] > target[1] + (local ? CHASE_LOCAL_HEIGHT : orbit.height) + 1e-3f)
                    lifted++;
            }
    }
    EXPECT_GT(lifted, 0) << "the clearance did lift the eye somewhere";
}

// Chase direction of a local rider heading -z while the frame moves along +x.
void chase_offset(Bike *bike, const Terrain *terrain, float sideways_speed, int rigid, float out[2])
{
    // Only the frame's velocity is set and no step is run, so the bike stays in place and its
    // heading is unchanged from call to call.
    dBodySetLinearVel(bike_get_frame_body(bike), sideways_speed, 0, 0);
    float eye[3], target[3];
    chase_camera_place(&chase_camera, bike, 1, rigid, terrain, eye, target);
    // Dividing by the fixed chase distance leaves a horizontal offset of length 1, which the
    // caller can use as a direction.
    out[0] = (eye[0] - target[0]) / CHASE_LOCAL_DISTANCE;
    out[1] = (eye[2] - target[2]) / CHASE_LOCAL_DISTANCE;
}

TEST_F(Cameras, LocalChaseSwingsFromHeadingToTravelBetweenTenAndThirtyFeetASecond)
{
    const Terrain *terrain = scene->terrain;
    float heading[3];
    // The bike faces -z in its own frame; the call turns that into world directions.
    const float forward[3] = {0, 0, -1};
    bike_body_vector(bike_get_frame_body(bike), forward, heading);
    float o[2];
    // The camera looks along -offset: that direction against the expected one.
    auto along = [&](const float offset[2], float x, float z) {
        float l = std::hypot(x, z);
        return -(offset[0] * x + offset[1] * z) / l;
    };

    chase_offset(bike, terrain, 0, 0, o);
    EXPECT_GT(along(o, heading[0], heading[2]), 0.99999f) << "at rest: behind the heading";
    chase_offset(bike, terrain, 8, 0, o);
    EXPECT_GT(along(o, heading[0], heading[2]), 0.99999f) << "below 10 ft/s: behind the heading";
    chase_offset(bike, terrain, 40, 0, o);
    EXPECT_GT(along(o, 1, 0), 0.99999f) << "fast: behind the travel (+x)";
    chase_offset(bike, terrain, 40, 1, o);
    EXPECT_GT(along(o, heading[0], heading[2]), 0.99999f) << "rigid: behind the heading while sliding";
    // At 20 ft/s the blend is half way between the two directions (their
    // bisector), at 15 ft/s a quarter of the way from the heading.
    float h = std::hypot(heading[0], heading[2]);
    chase_offset(bike, terrain, 20, 0, o);
    // The share of travel is (20 - 10) / (30 - 10) = 0.5. Travel is (1, 0), so x is the mean of
    // the heading's x and 1, and z is half the heading's z.
    EXPECT_GT(along(o, (heading[0] / h + 1) / 2, heading[2] / h / 2), 0.99999f);
    chase_offset(bike, terrain, 15, 0, o);
    // Here the share is (15 - 10) / 20 = 0.25: x goes a quarter of the way to 1, and z keeps three
    // quarters.
    EXPECT_GT(along(o, heading[0] / h + (1 - heading[0] / h) / 4, heading[2] / h * 3 / 4), 0.99999f);
    dBodySetLinearVel(bike_get_frame_body(bike), 0, 0, 0);
}

TEST(ChaseControl, OrbitSteering)
{
    // Starts a hair below pi and at a distance of 0.3, so that both the wrap and the lower limit
    // are reached within a few ticks.
    ChaseCamera chase = {{0, 2.52f, 0.52f}, PI - 0.001f, 0.3f, 5};
    ControlInputs in = {};
    in.channel[CONTROL_STEER] = 1;
    in.channel[CONTROL_THROTTLE] = 1;
    in.channel[CONTROL_SHIFT] = -1;
    chase_camera_control(&chase, &in, DT);
    EXPECT_FLOAT_EQ(chase.yaw, -PI) << "past pi it comes round";
    // Full throttle brings the eye in by 1/64 ft a tick, which is 2 ft a second.
    EXPECT_FLOAT_EQ(chase.distance, 0.3f - 1.0f / 64);
    chase_camera_control(&chase, &in, DT);
    chase_camera_control(&chase, &in, DT);
    chase_camera_control(&chase, &in, DT);
    // After four ticks the distance would be 0.3 - 4/64 = 0.2375; the limit holds it above that.
    EXPECT_FLOAT_EQ(chase.distance, CHASE_MIN_DISTANCE);
    // The height drops by DT a tick, 1 ft a second, and is now 5 - 4/128 = 4.96875.
    EXPECT_NEAR(chase.height, 5 - 4 * DT, 1e-5);
    in = {};
    // The front brake moves the eye out at the same 1/64 ft a tick, so the 6400 ticks below add
    // 100 ft to the shortest distance.
    in.channel[CONTROL_FRONT_BRAKE] = 1;
    for (int i = 0; i < 64 * 100; i++)
        chase_camera_control(&chase, &in, DT);
    EXPECT_NEAR(chase.distance, CHASE_MIN_DISTANCE + 100, 1e-2) << "no upper limit";
}

TEST(FreeCamera, ThrottleAndDrag)
{
    // No bike and no terrain are passed, so neither tracking nor ground clearance can disturb the
    // speeds measured here.
    FreeCamera fly = {};
    float pos[3] = {0, 1000, 0};
    ControlInputs in = {};
    in.channel[CONTROL_THROTTLE] = 1;
    for (int i = 0; i < 128; i++)
        free_camera_step(&fly, pos, &in, nullptr, 0, DT, nullptr);
    EXPECT_NEAR(fly.speed, 20, 0.01) << "80 on, 60 drag: 20 ft/s² net";
    for (int i = 0; i < 128 * 10; i++) {
        free_camera_step(&fly, pos, &in, nullptr, 0, DT, nullptr);
        ASSERT_LE(fly.speed, FREE_SPEED_LIMIT);
    }
    // The limit is applied before the drag, so under full throttle the speed settles one tick's
    // drag, 60/128 or about 0.47 ft/s, below it.
    EXPECT_NEAR(fly.speed, FREE_SPEED_LIMIT - FREE_DRAG * DT, 1e-3) << "at the limit, less a tick's drag";
    in = {};
    free_camera_step(&fly, pos, &in, nullptr, 0, DT, nullptr);
    // Noted one tick after the throttle is let go, so the second that follows is slowed by drag
    // alone.
    float released = fly.speed;
    for (int i = 0; i < 128; i++)
        free_camera_step(&fly, pos, &in, nullptr, 0, DT, nullptr);
    EXPECT_NEAR(released - fly.speed, 60, 0.01);
    for (int i = 0; i < 128 * 2; i++)
        free_camera_step(&fly, pos, &in, nullptr, 0, DT, nullptr);
    // Exactly 0: drag must not carry the speed through zero and set the camera moving backwards.
    EXPECT_EQ(fly.speed, 0) << "drag stops at 0";
    in.channel[CONTROL_FRONT_BRAKE] = 1;
    for (int i = 0; i < 128 * 20; i++)
        free_camera_step(&fly, pos, &in, nullptr, 0, DT, nullptr);
    EXPECT_GE(fly.speed, -FREE_SPEED_LIMIT);
    // The brake does drive the camera backwards, down to the same limit with the sign reversed.
    EXPECT_LT(fly.speed, -90);
}

TEST_F(Cameras, FreeFlightAcrossRabbithillKeepsItsLimitsAndClearance)
{
    const Terrain *terrain = scene->terrain;
    float extent = terrain->extent;
    FreeCamera fly = {};
    fly.yaw = std::atan2(1.0f, 1.0f);  // towards the far corner
    float pos[3] = {extent * 0.05f, 0, extent * 0.05f};
    pos[1] = smoothed(terrain, pos) + 30;
    ControlInputs in = {};
    in.channel[CONTROL_THROTTLE] = 1;
    int ground_held = 0;
    for (int t = 0; t < 128 * 20 && pos[0] < extent * 0.95f && pos[2] < extent * 0.95f; t++) {
        // Dive with the pitch control held down, swerve now and then, pull up
        // for a while.
        int phase = (t / 256) % 4;
        // Each phase lasts 256 ticks, or 2 seconds: dive straight, dive steering one way, dive
        // steering the other, then pull up, and over again after 8 seconds.
        in.channel[CONTROL_SHIFT] = phase == 3 ? 1.0f : -1.0f;
        in.channel[CONTROL_STEER] = phase == 1 ? 1.0f : phase == 2 ? -1.0f : 0.0f;
        // The state before the step is kept because the limit on turning is one of change: a tick
        // may alter each rate by no more than the angular acceleration times DT.
        FreeCamera before = fly;
        free_camera_step(&fly, pos, &in, nullptr, 0, DT, terrain);
        ASSERT_TRUE(v3_finite(pos)) << t;
        ASSERT_LE(std::fabs(fly.pitch), FREE_PITCH_LIMIT) << t;
        ASSERT_LE(std::fabs(fly.yaw), PI + 1e-5f) << t;
        ASSERT_LE(std::fabs(fly.speed), FREE_SPEED_LIMIT) << t;
        ASSERT_LE(std::fabs(fly.yaw_rate - before.yaw_rate), FREE_ANGULAR_ACCELERATION * DT + 1e-5f) << t;
        ASSERT_LE(std::fabs(fly.pitch_rate - before.pitch_rate), FREE_ANGULAR_ACCELERATION * DT + 1e-5f) << t;
        // Taken at the position after the step, where the clearance must already have been
        // applied.
        float floor = smoothed(terrain, pos) + FREE_CLEARANCE;
        ASSERT_GE(pos[1], floor - 1e-3f) << t;
        // At the floor to within a thousandth of a foot, the camera counts as held up by the
        // ground. Without such ticks the clearance check would have passed with nothing to prove.
        if (pos[1] < floor + 1e-3f)
            ground_held++;
    }
    EXPECT_GT(ground_held, 0) << "the flight did skim the ground";
    EXPECT_GT(pos[0], extent * 0.3f) << "the flight went across the field";
}

TEST_F(Cameras, TrackingTurnsTowardsTheBikeEvenWhilePaused)
{
    float frame[3];
    bike_body_position(bike_get_frame_body(bike), frame);
    for (int paused = 0; paused < 2; paused++) {
        FreeCamera fly = {};
        // The bike is 60 ft away along -z and 20 ft below, so the camera has to turn a quarter
        // circle and tip down to find it.
        fly.yaw = PI / 2;  // looking along +x
        float pos[3] = {frame[0], frame[1] + 20, frame[2] + 60};  // the bike lies along -z and below
        ControlInputs in = {};
        // Holding this control makes the camera turn to the bike; there is no steering or throttle
        // besides.
        in.channel[CONTROL_SIT_DAB] = 1;
        for (int t = 0; t < 128 * 6; t++)
            free_camera_step(&fly, pos, &in, bike, paused, DT, scene->terrain);
        float dir[3], to_bike[3];
        free_camera_direction(&fly, dir);
        v3_sub(to_bike, frame, pos);
        v3_normalise(to_bike);
        // A cosine of 0.99 is within about 8 degrees, to be reached in the 6 seconds above whether
        // or not the game is paused.
        EXPECT_GT(v3_dot(dir, to_bike), 0.99f) << "paused " << paused;
    }
}

// A bike skidding on its rear brake while the editor is left: re-seated on
// the ground, its tyres grip as the dirt allows when they next touch it,
// nothing of the skid before the editor carried over.
TEST(Reseat, TyresGripAfreshAfterTheEditor)
{
    ScenePtr scene = flat_scene();
    ASSERT_NE(scene, nullptr);
    Bike *bike = bike_scene_add(scene.get(), "crf250(2009)", 640, 1250, 0);
    bike_scene_run(scene.get(), 128);
    bike_set_throttle(bike, 1);
    auto speed = [&] {
        const dReal *v = dBodyGetLinearVel(bike_get_frame_body(bike));
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    // Gives up after 10 seconds if the bike does not get to 45 ft/s; the assertion on the skid
    // further down then judges the outcome.
    for (int t = 0; t < 1280 && speed() < 45; t++)
        bike_scene_step(scene.get());
    bike_set_throttle(bike, 0);
    bike_set_clutch(bike, 0);
    bike_set_rear_brake(bike, 1);
    for (int t = 0; t < 128 && !(bike->rear_contact.load_coupling > 0); t++)
        bike_scene_step(scene.get());
    ASSERT_GT(bike->rear_contact.load_coupling, 0) << "the skid held the rear tyre to its load";

    // The function works on the globals, so the test's bike is lent to slot 0 for the one call.
    // Both globals are put back at once, since the bike goes with the scene at the end and a slot
    // still naming it would dangle.
    Terrain *terrain = game.terrain;
    Bike *slot = race.bikes[0];
    game.terrain = nullptr;  // nothing to redraw here
    race.bikes[0] = bike;
    views_reseat_bikes();
    race.bikes[0] = slot;
    game.terrain = terrain;

    // A reference, so the loop sees the contact as each step leaves it. The bike may be clear of
    // the ground after re-seating and gets half a second to touch it.
    const WheelContact &rear = bike->rear_contact;
    for (int t = 0; t < 64 && !(rear.depth > 0); t++)
        bike_scene_step(scene.get());
    ASSERT_GT(rear.depth, 0);
    const float *v = rear.point_velocity;
    int type = terrain_tile_type_at(scene->terrain, rear.point[0], rear.point[2]);
    // The grip expected from the ground alone: the tile under the contact point and the square of
    // the speed at that point. The comparison below is exact, so a limit still tied to the earlier
    // skid would show.
    const float mu = tile_friction_at(scene->terrain, type, v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    EXPECT_EQ(rear.joint_mu[0], mu);
    EXPECT_EQ(rear.joint_mu[1], mu);
}

}  // namespace
