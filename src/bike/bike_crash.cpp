// Crashes: the crash test, the throw, the thrown rider's ropes and his
// recovery, the feet off the bike and the feet of a riding rider.
#include "bike/bike_crash.h"

#include <cmath>
#include <initializer_list>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_control_step.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"

namespace {

constexpr float DT = PHYSICS_DT;

float ground_height(float x, float z)
{
    // Without a terrain the ground is a flat plane at height 0.
    return physics.terrain ? terrain_height_at(physics.terrain, x, z) : 0.0f;
}

// Back on the seat in the frame's pose. He also takes the frame's motion:
// a rider brought back before he settled would otherwise be thrown again at
// once by the speed test.
void put_rider_on_seat(Bike *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME], rider = bike->bodies[BIKE_BODY_RIDER];
    float local[3], seat[3];
    // Both positions are in the model's coordinates, so their difference is the seat's offset in
    // the frame's axes, which bike_body_point then carries into the world.
    v3_sub(local, bike->info.rider_pos, bike->info.frame_pos);
    bike_body_point(frame, local, seat);
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    const dReal *v = dBodyGetLinearVel(frame), *w = dBodyGetAngularVel(frame);
    dBodySetLinearVel(rider, v[0], v[1], v[2]);
    dBodySetAngularVel(rider, w[0], w[1], w[2]);
}

// The thrown rider's arms, and on the first tick a rope from his hips far
// ahead of the bars that tips him over them.
void arm_ropes(Bike *bike)
{
    const BikeInfo &info = bike->info;
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER], fork = bike->bodies[BIKE_BODY_FORK_UPPER];
    // The ropes are seven eighths of the full arm length, so the arms stay slightly bent: 1 ft and
    // 1 ft give 1.75 ft.
    float arm = 0.875f * (info.upper_arm_length + info.forearm_length);
    bike_rope(rider, info.shoulders[0], fork, info.grips[0], arm);
    bike_rope(rider, info.shoulders[1], fork, info.grips[1], arm);
    // The timer keeps its starting value until the count-down takes its first step, so this rope
    // is renewed on each moving tick before that.
    if (bike->crash_timer == CRASH_TICKS) {
        float hip[3] = {0, info.hips[1][1], info.hips[1][2]};
        float ahead[3] = {0, info.grips[1][1], info.grips[1][2] + 10};
        bike_rope(rider, hip, fork, ahead, 8);
    }
    // The rider is collided with the bike here, and this function runs only on ticks when he is
    // moving. Once he lies still, this test no longer stands between him and the seat.
    if (bike->rider_shape) {
        float rider_pos[3], rider_rot[9];
        body_pose(rider, rider_pos, rider_rot);
        for (int part : {BIKE_BODY_FRAME, BIKE_BODY_FORK_UPPER}) {
            CollisionShape *shape = part == BIKE_BODY_FRAME ? bike->frame_shape : bike->fork_upper_shape;
            if (!shape)
                continue;
            float pos[3], rot[9];
            body_pose(bike->bodies[part], pos, rot);
            shape_collide_shape(bike->rider_shape, rider, rider_pos, rider_rot, shape, bike->bodies[part], pos, rot, 0);
        }
    }
}

// Ropes from the frame that pull the rider back to the seat, shortening
// from 5 ft to nothing; the two far points bring his attitude back too.
void recovery_ropes(Bike *bike)
{
    // The length is 5 ft at timer 512, 2.5 ft at 320 and 0 from 128 down, so the last 128 ticks
    // hold him at the seat.
    float length = 5 * clampf((bike->crash_timer - 128) / 384.0f, 0, 1);
    float p[3];
    v3_sub(p, bike->info.rider_pos, bike->info.frame_pos);
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME], rider = bike->bodies[BIKE_BODY_RIDER];
    // One rope would fix his position but leave him free to turn. These three points are not in a
    // line, and each meets its partner on the frame only when he sits in the frame's own attitude.
    static constexpr float ORIGIN[3] = {0, 0, 0}, LEFT[3] = {-5, 10, 0}, RIGHT[3] = {5, 10, 0};
    bike_rope(frame, p, rider, ORIGIN, length);
    float q[3];
    v3_add(q, p, LEFT);
    bike_rope(frame, q, rider, LEFT, length);
    v3_add(q, p, RIGHT);
    bike_rope(frame, q, rider, RIGHT, length);
}

void walk_foot_back(Bike *bike)
{
    // A negative lean tilts the bike to its right and picks foot 0, the left one, so it is the
    // foot on the raised side that walks back.
    float lean = bike_lean_angle(bike->bodies[BIKE_BODY_FRAME]);
    int side = lean < 0 ? 0 : 1;
    const float *peg = bike->info.pegs[side];
    float local[3] = {peg[0], peg[1] + 3, peg[2] + 1}, target[3], d[3];
    bike_body_point(bike->bodies[BIKE_BODY_FRAME], local, target);
    BikeFoot &foot = bike->feet[side];
    v3_sub(d, target, foot.pos);
    // Written as a negation so that NaN returns too; a zero distance has no direction to
    // normalise.
    if (!(v3_length_sq(d) > 0))
        return;
    // Beyond 1/32 ft the foot moves at a steady 4 ft/s. Closer in, the speed falls with the
    // distance, to 2 ft/s at 1/64 ft, so it does not overshoot by a full-speed step. The position
    // itself is advanced in bike_thrown_feet_step.
    v3_scale(d, d, 32);
    if (v3_length_sq(d) > 1)
        v3_normalise(d);
    v3_scale(foot.vel, d, 4);
}

}  // namespace

void bike_throw_rider(Bike *bike)
{
    // Detaches the joint without destroying it, so that bike_reattach_rider can use it again.
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    // The feet are placed while the timer still reads riding, so they start
    // where the riding rider's feet are, not where the last crash left them.
    float left[3], right[3];
    bike_place_feet(bike, left, nullptr, right, nullptr);
    v3_copy(bike->feet[0].pos, left);
    v3_copy(bike->feet[1].pos, right);
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    for (BikeFoot &foot : bike->feet) {
        // Each foot starts with the velocity of the rider's body at that point, spin included, so
        // the feet leave the bike along with him.
        dVector3 v;
        dBodyGetPointVel(rider, foot.pos[0], foot.pos[1], foot.pos[2], v);
        v3_set(foot.vel, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
    }
    bike->crash_timer = CRASH_TICKS;
    bike->crash_age = 0;
}

void bike_check_crash(Bike *bike)
{
    if (bike->crash_timer != 0)
        return;
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    float r[3], v[3], frame_v[3], d[3];
    bike_body_position(rider, r);
    bike_body_velocity(rider, v);
    dVector3 fv;
    // The frame's velocity is taken at the rider's position, so a turning frame does not by itself
    // count as a difference in speed.
    dBodyGetPointVel(bike->bodies[BIKE_BODY_FRAME], r[0], r[1], r[2], fv);
    v3_set(frame_v, static_cast<float>(fv[0]), static_cast<float>(fv[1]), static_cast<float>(fv[2]));
    v3_sub(d, v, frame_v);
    // 961 is 31 squared: a difference above 31 ft/s throws him.
    if (v3_length_sq(d) > 961)
        bike_throw_rider(bike);
    // The history is a ring of four ticks, so this slot must still hold the velocity of four ticks
    // ago when the test runs. That is why the difference is divided by 4 * DT below.
    const float *old = bike->rider_velocity_history[physics.tick & 3];
    float a[3];
    v3_sub(a, v, old);
    v3_scale(a, a, 0.25f / DT);
    // Adding gravity back leaves the acceleration the rider feels: free fall counts as 0. The
    // limit below is 1376 ft/s², squared.
    a[1] += PHYSICS_GRAVITY;
    // The speed test may have thrown him already in this call; a second throw would restart the
    // feet from the crash pose.
    if (v3_length_sq(a) > 1893376 && bike->crash_timer == 0)
        bike_throw_rider(bike);
}

void bike_crash_recovery_step(Bike *bike)
{
    if (bike->crash_timer <= 0)
        return;
    bike->crash_age++;
    float v[3];
    bike_body_velocity(bike->bodies[BIKE_BODY_RIDER], v);
    // The count-down waits for the rider to come to rest, but not for ever:
    // a rider who never settles (sliding off the field, jammed under a
    // bike) is brought back after CRASH_MAX_UNSETTLED ticks all the same.
    bool moving = v3_length_sq(v) >= 4 && bike->crash_age < CRASH_MAX_UNSETTLED;
    // The rider counts as moving from 2 ft/s. If the recovery ropes pull him faster than that, the
    // timer waits and their length holds until he slows down, or until the age limit ends the
    // waiting.
    if (moving)
        arm_ropes(bike);
    else
        bike->crash_timer--;
    if (bike->crash_timer <= 511)
        recovery_ropes(bike);
    if (bike->crash_timer <= 319)
        walk_foot_back(bike);
    if (bike->crash_timer <= 0) {
        bike->crash_timer = 0;
        // He is seated before the joint is attached again, so that it finds both bodies in their
        // riding pose.
        put_rider_on_seat(bike);
        bike_reattach_rider(bike);
    }
}

void bike_thrown_feet_step(Bike *bike)
{
    // Runs for a riding rider too: a lowered foot fades from 1 to 0 in a quarter of a second
    // unless something raises the value again.
    bike->foot_down = std::fmax(0.0f, bike->foot_down - 4 * DT);
    if (bike->crash_timer <= 0)
        return;
    const BikeInfo &info = bike->info;
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    for (BikeFoot &foot : bike->feet)
        v3_add_scaled(foot.pos, foot.pos, foot.vel, DT);
    float hips[2][3], down[3], q[3];
    bike_body_point(rider, info.hips[0], hips[0]);
    bike_body_point(rider, info.hips[1], hips[1]);
    static constexpr float DOWN[3] = {0, -1, 0};
    bike_body_vector(rider, DOWN, down);
    // q lies 1 ft below the left hip along the rider's body. The last correction in the loop keeps
    // both feet beyond the plane through it.
    v3_add(q, hips[0], down);
    float leg = info.thigh_length + info.shin_length;
    for (int i = 0; i < 2; i++) {
        BikeFoot &foot = bike->feet[i];
        foot.vel[1] -= PHYSICS_GRAVITY * DT;
        float g = ground_height(foot.pos[0], foot.pos[2]);
        // A foot that reaches the ground stops dead 0.25 ft above it. The leg and body corrections
        // come later and may move it again, so they win over the ground.
        if (foot.pos[1] < g + 0.25f) {
            foot.pos[1] = g + 0.25f;
            v3_set(foot.vel, 0, 0, 0);
        }
        v3_scale(foot.vel, foot.vel, 0.9375f);
        float e[3];
        v3_sub(e, foot.pos, hips[i]);
        float reach = v3_length(e);
        // Pulls an overstretched foot back to leg length: with a 3 ft leg, a foot at 3.5 ft is set
        // at 3 ft. Its speed along the leg becomes the hip's, while the speed across it is kept,
        // so the leg swings.
        if (reach >= leg && reach > 0) {
            v3_scale(e, e, 1 / reach);
            v3_add_scaled(foot.pos, hips[i], e, leg);
            dVector3 hv;
            dBodyGetPointVel(rider, hips[i][0], hips[i][1], hips[i][2], hv);
            float hip_v[3] = {static_cast<float>(hv[0]), static_cast<float>(hv[1]), static_cast<float>(hv[2])};
            v3_add_scaled(foot.vel, foot.vel, e, v3_dot(hip_v, e) - v3_dot(foot.vel, e));
        }
        float off[3];
        v3_sub(off, foot.pos, q);
        float r = v3_dot(down, off);
        // A negative r means the foot has come too far up towards the body. At -0.4 it is pushed
        // 0.4 ft down the body's axis and takes the body's speed along that axis.
        if (r < 0) {
            v3_add_scaled(foot.pos, foot.pos, down, -r);
            dVector3 pv;
            dBodyGetPointVel(rider, foot.pos[0], foot.pos[1], foot.pos[2], pv);
            float body_v[3] = {static_cast<float>(pv[0]), static_cast<float>(pv[1]), static_cast<float>(pv[2])};
            v3_add_scaled(foot.vel, foot.vel, down, v3_dot(body_v, down) - v3_dot(foot.vel, down));
        }
    }
}

void bike_place_feet(Bike *bike, float left[3], float *left_weight, float right[3], float *right_weight)
{
    const BikeInfo &info = bike->info;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float pegs[2][3];
    v3_copy(pegs[0], info.pegs[0]);
    v3_copy(pegs[1], info.pegs[1]);
    // Copies of the pegs are moved, not the model's. Down to timer 128 they stand 0.5 ft out, 1.75
    // ft up and 1 ft back. The sideways part is gone at 64, the backward part shrinks from 96 on
    // and the height from 64 on, so the feet come in over the pegs and then settle.
    if (bike->crash_timer >= 1) {
        float f = clampf(static_cast<float>(bike->crash_timer), 1, 128) / 128;
        float a = 0.5f * clampf((f - 0.5f) * 2, 0, 1), b = clampf(2 * f, 0, 1), c = clampf(f * 4 / 3, 0, 1);
        pegs[0][0] -= a;
        pegs[1][0] += a;
        for (float *peg : pegs) {
            peg[1] += 1.75f * b;
            peg[2] += c;
        }
    }
    float feet[2][3], weight[2] = {0, 0};
    bike_body_point(frame, pegs[0], feet[0]);
    bike_body_point(frame, pegs[1], feet[1]);

    if (bike->foot_down != 0 && bike->crash_timer < 128) {
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        float hips[2][3];
        bike_body_point(rider, info.hips[0], hips[0]);
        bike_body_point(rider, info.hips[1], hips[1]);
        static constexpr float BACK[3] = {0, 0, 1};
        float back[3], v[3];
        bike_body_vector(frame, BACK, back);
        bike_body_velocity(frame, v);
        // The forward speed as a share of 15 ft/s; reversing counts as standing still.
        float s = clampf(-v3_dot(v, back) / 15, 0, 1);
        float lean = bike_lean_angle(frame);
        float e = clampf(std::fabs(lean) * 4 / PI_F, 0, 1);
        // At full lean the foot is set 0.625 ft behind the hip at standstill, level with it at 3
        // ft/s and 2.5 ft ahead from 15 ft/s up. An upright bike gets no offset.
        float k = (1.25f * s - 0.25f) * e * 2.5f;
        float o[2] = {-back[0] * k, -back[2] * k};
        float delta[2] = {hips[1][0] - hips[0][0], hips[1][2] - hips[0][2]};
        for (int i = 0; i < 2; i++) {
            // A positive lean is to the left, so the left foot goes down on that side. Within 0.1
            // rad of upright both do.
            bool dabs = i == 0 ? lean > -0.1f : lean < 0.1f;
            if (!dabs)
                continue;
            // Upright, each foot stands half a hip width outside its own hip; from a lean of π/4
            // on it is directly in line with it.
            float t = i == 0 ? 0.5f * e - 0.5f : 0.5f - 0.5f * e;
            float g[3];
            g[0] = hips[i][0] + delta[0] * t + o[0];
            g[2] = hips[i][2] + delta[1] * t + o[1];
            g[1] = ground_height(g[0], g[2]) + 0.125f;
            for (int c = 0; c < 3; c++)
                feet[i][c] += (g[c] - feet[i][c]) * bike->foot_down;
            weight[i] = bike->foot_down;
        }
    }
    if (bike->crash_timer > 0) {
        // Blends from the free feet to the pegs: 1 down to timer 128, 0.5 at 96 and 1/128 from 64
        // on, when the pegs' own path has taken over.
        float w = clampf(static_cast<float>(2 * bike->crash_timer - 128), 1, 128) / 128;
        for (int i = 0; i < 2; i++) {
            for (int c = 0; c < 3; c++)
                feet[i][c] += (bike->feet[i].pos[c] - feet[i][c]) * w;
            weight[i] = 1;
        }
    }
    v3_copy(left, feet[0]);
    v3_copy(right, feet[1]);
    if (left_weight)
        *left_weight = weight[0];
    if (right_weight)
        *right_weight = weight[1];
}
