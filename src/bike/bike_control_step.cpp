// The per-tick control step of a bike: seat springs, fork and shock,
// steering and lean aids, walking back, stopped-bike aids, foot support,
// with the drivetrain and the crash steps called in their places.
#include "bike/bike_control_step.h"

#include <cmath>
#include <initializer_list>

#include "bike/bike.h"
#include "bike/bike_crash.h"
#include "bike/bike_drivetrain.h"
#include "bike/bike_progress.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "platform/kova_log.h"
#include "resources/vec3.h"

namespace {

constexpr float DT = PHYSICS_DT;

// The suspension motors never go fully unpowered: a joint resting exactly
// on its stop with an unpowered motor gives the world step's solver a
// degenerate problem it fails on (the whole bike then drops through the
// ground). A millionth of a pound-foot is far below anything a rider feels.
constexpr float MIN_MOTOR_FORCE = 1e-6f;

// World directions of a body's own axes. z points to the rear, since forward is -z in
// bike_lean_angle, so a push along +z moves the bike or rider backwards.
struct FrameAxes {
    float x[3], y[3], z[3];
};

FrameAxes frame_axes(dBodyID frame)
{
    const dReal *r = dBodyGetRotation(frame);  // rows of 4; columns are the axes
    FrameAxes a;
    for (int i = 0; i < 3; i++) {
        a.x[i] = static_cast<float>(r[4 * i + 0]);
        a.y[i] = static_cast<float>(r[4 * i + 1]);
        a.z[i] = static_cast<float>(r[4 * i + 2]);
    }
    return a;
}

// Only rotates the vector into the body's axes. A velocity passed in stays relative to the world,
// and no position is subtracted.
void to_body_frame(dBodyID body, const dReal *world, float out[3])
{
    dVector3 local;
    dBodyVectorFromWorld(body, world[0], world[1], world[2], local);
    v3_set(out, static_cast<float>(local[0]), static_cast<float>(local[1]), static_cast<float>(local[2]));
}

}  // namespace

void bike_world_axis_motor(dBodyID body, const float axis[3], float velocity, float max_force)
{
    physics_axis_motor(body, axis, velocity, max_force);
}

namespace {

// A one-tick frictionless soft contact pushing body a along the normal
// (relative to b), acting as a spring kp with damper kd.
void soft_push(dBodyID a, dBodyID b, const float position[3], const float normal[3], float depth, float kp,
               float kd)
{
    dContact contact{};
    contact.surface.mode = dContactSoftERP | dContactSoftCFM;
    contact.surface.mu = 0;
    // The usual ODE conversion of a spring and damper into solver terms. kp and kd must not both
    // be 0, or both lines divide by zero; with kd = 0 the ERP is 1 and only the CFM softens the
    // push.
    contact.surface.soft_erp = DT * kp / (DT * kp + kd);
    contact.surface.soft_cfm = 1 / (DT * kp + kd);
    for (int i = 0; i < 3; i++) {
        contact.geom.pos[i] = position[i];
        contact.geom.normal[i] = normal[i];
    }
    contact.geom.depth = depth;
    physics_contact(a, b, contact);
}

bool touches(const WheelContact &contact)
{
    return contact.depth > 0;
}

// Position, velocities, rotation and the force and torque gathered so far are all tested, so a bad
// force is caught before the world step turns it into motion. The test needs strict floating
// point: a finite-math compiler option could fold x * 0 to 0 and make it always pass.
bool body_finite(dBodyID body)
{
    const dReal *p = dBodyGetPosition(body), *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
    const dReal *q = dBodyGetQuaternion(body), *f = dBodyGetForce(body), *t = dBodyGetTorque(body);
    // x * 0 is 0 for every finite x and NaN for an infinity or a NaN, so
    // the sum is 0 exactly when all are finite; no branch per number.
    dReal zero = q[3] * 0;
    for (int i = 0; i < 3; i++)
        zero += p[i] * 0 + v[i] * 0 + w[i] * 0 + q[i] * 0 + f[i] * 0 + t[i] * 0;
    return zero == 0;
}

}  // namespace

int bike_state_finite(const Bike *bike)
{
    for (dBodyID body : bike->bodies)
        if (!body_finite(body))
            return 0;
    return 1;
}

// A bike whose state went non-finite is taken out of the simulation, so the
// fault cannot spread through joints and contacts into the world (nor stop
// the program: the world step asserts on a non-finite rotation).
int bike_guard_finite(Bike *bike)
{
    // broken stays set, so a broken bike is logged and disabled once and afterwards turned away
    // here without testing its numbers again.
    if (bike->broken)
        return 0;
    if (bike_state_finite(bike))
        return 1;
    kova_log("Bike in slot %d has a non-finite state; it is no longer simulated\n", bike->slot);
    bike->broken = 1;
    for (dJointID joint : bike->joints)
        dJointDisable(joint);
    bike_disable_bodies(bike);
    return 0;
}

namespace {

// Pushes the bike backwards in strides while the player steers it round. sit_dab is raised for
// this tick only, as bike_control_step puts the saved value back.
void walk_back(Bike *bike, const FrameAxes &axes)
{
    bike->sit_dab = bike->crash_timer <= 0 ? 1.0f : 0.0f;
    float p = static_cast<float>(physics.tick % 128);
    float target[3];
    // One stride lasts 128 ticks. The wanted speed runs from 2 ft/s at p = 0 to nearly 4 around p
    // = 32 and nearly 0 around p = 95, then back to 2 at p = 127, so it never turns into a forward
    // push.
    v3_scale(target, axes.z, 2 * (1 + std::sin(2 * PI_F * p / 127)));
    bike_match_velocity(bike->bodies[BIKE_BODY_FRAME], 2000, target);
    static constexpr float UP[3] = {0, 1, 0};
    // At steer 1 the bike turns at 45 degrees per second; the sign makes positive steer turn it
    // clockwise seen from above.
    bike_world_axis_motor(bike->bodies[BIKE_BODY_FRAME], UP, -bike->steer * PI_F / 4, 2000);
}

void dab_when_stopped(Bike *bike, float speed)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    // No help is given while the bike is being ridden: throttle and clutch both nonzero, speed at
    // or above standstill and lean within 11.25 degrees. If one of these fails, the aids below
    // apply.
    if (bike->throttle != 0 && bike->clutch != 0 && speed >= BIKE_STAND_STILL_SPEED &&
        std::fabs(bike_lean_angle(frame)) <= PI_F / 16)
        return;
    // The slower the bike, the deeper the rider sits: at half of max_dab_speed the value is 0.5,
    // at rest 1. The larger of this and the present sit_dab wins, so a deeper dab already asked
    // for is kept.
    if (bike->crash_timer <= 0)
        bike->sit_dab = std::fmax(bike->sit_dab, clampf(1 - speed / bike->max_dab_speed, 0, 1));
    else
        bike->sit_dab = 0;
    // With both wheels down and no drive, the bike is held in place by full brakes and a push
    // against horizontal drift. The brake values last for this step only.
    if (speed < BIKE_STAND_STILL_SPEED && (bike->throttle == 0 || bike->clutch == 0) &&
        touches(bike->front_contact) && touches(bike->rear_contact)) {
        bike->front_brake = bike->rear_brake = 1;
        static constexpr float REST[3] = {0, 0, 0};
        bike_match_velocity(frame, 1000, REST);
    }
}

// The rider held on the seat by two soft springs, fore and aft and up and
// down. A thrown rider hangs on his ropes instead: no seat springs pull him.
void rider_seat(Bike *bike, const FrameAxes &axes)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME], rider = bike->bodies[BIKE_BODY_RIDER];
    float seat_local[3], seat[3], r[3], d[3];
    v3_sub(seat_local, bike->info.rider_pos, bike->info.frame_pos);
    bike_body_point(frame, seat_local, seat);
    bike_body_position(rider, r);
    v3_sub(d, seat, r);
    // a and b say how far the seat point lies above and behind the rider, in the frame's axes; a
    // negative b means that he sits behind it.
    float a = v3_dot(d, axes.y), b = v3_dot(d, axes.z), s = bike->sit_dab;

    // Positive lean moves the rider to the rear. With a = 0 and lean = 0.5 the target is -0.5; a
    // rider level with the seat point (b = 0) then has e = 0.5 and is pushed along +z.
    float target = clampf(a * (0.5f + 0.5f * s) - bike->lean, -0.75f, 0.75f);
    float e = b - target;
    float kp, kd;
    // Past 0.75 ft either way a stiff, damped stop takes over from the rider's own spring.
    if (b < -0.75f || b > 0.75f) {
        kp = kd = 2500;
    } else {
        // The spring stiffens with the error, so large offsets are pulled back more than in
        // proportion.
        kp = 600 * bike->rider_forward_spring + 100 * std::fabs(e);
        kd = 0;
    }
    // With kd = 0 a zero kp would make soft_push divide by zero, so no contact is made then.
    if (kp > 0) {
        float normal[3];
        v3_scale(normal, axes.z, e >= 0 ? 1.0f : -1.0f);
        soft_push(rider, frame, r, normal, std::fabs(e), kp, kd);
    }

    // The rider sits 0.5 ft lower at s = 1, and his travel limits go down
    // with him: measured from where he means to sit, the soft spring's
    // resting point stays inside the stops, so a stopped rider who dabs
    // rests still instead of chattering on the upper stop.
    e = a + 0.125f - 0.5f * s;
    // At rest e is 0, so a = 0.5 * s - 0.125 and travel is -0.125 whatever s is, well inside the
    // stops at -0.75 and 0.5.
    float travel = a - 0.5f * s;
    if (travel > 0.5f || travel < -0.75f) {
        kp = kd = 2500;
    } else {
        kp = 400 * bike->rider_vertical_spring;
        kd = 100 * bike->rider_vertical_damping;
    }
    if (kp + kd > 0) {
        float normal[3];
        v3_scale(normal, axes.y, e >= 0 ? 1.0f : -1.0f);
        soft_push(rider, frame, r, normal, std::fabs(e), kp, kd);
    }
    // ERP 0 takes away the joint's own pull towards its rest position and leaves the CFM as a pure
    // damper, because the springs above already supply the position force. The 5 keeps the divisor
    // positive when the damping setting is 0.
    dJointSetHinge2Param(bike->joints[BIKE_JOINT_RIDER], dParamSuspensionERP, 0);
    dJointSetHinge2Param(bike->joints[BIKE_JOINT_RIDER], dParamSuspensionCFM,
                         1 / (30 * bike->rider_forward_damping + 5));
}

// Spring, damper and air spring of the fork as one force on the slider. x is 0 at full extension
// and negative in compression, and a positive force extends the fork.
void fork_force(Bike *bike)
{
    dJointID fork = bike->joints[BIKE_JOINT_FORK];
    float x = static_cast<float>(dJointGetSliderPosition(fork));
    float v = static_cast<float>(dJointGetSliderPositionRate(fork));
    float travel = bike->info.fork_travel;
    float c = v >= 0 ? bike->fork_rebound : bike->fork_compression;
    float g = clampf(-x, 0, travel);
    // Fades the whole force in over the first 1/32 of the travel, so that preload does not switch
    // on abruptly at the top stop. With 1 ft of travel, x = -1/64 gives half the force.
    float h = clampf(-32 * x / travel, 0, 1);
    float air = travel + bike->fork_oil_level;
    float air_left = std::fmax(air - g, 1e-3f);  // never at or past the closed end
    // The air term is 0 at full extension and climbs steeply as the air column shortens: with 1 ft
    // of travel and 0.25 of oil level, air / air_left - 1 reaches 4 at the bottom.
    float force = h * ((bike->fork_preload - x) * bike->fork_spring - c * v + 82.46169f * (air / air_left - 1));
    // The motor serves as a plain force: its target speed is too high to be reached in normal use,
    // so it pushes with its full FMax, and the speed's sign sets the direction.
    dJointSetSliderParam(fork, dParamVel, force >= 0 ? 1000 : -1000);
    dJointSetSliderParam(fork, dParamFMax, std::fmax(std::fabs(force), MIN_MOTOR_FORCE));
}

// The swingarm's counterpart of fork_force, with a linkage whose ratio changes along the travel.
// theta is negative in compression.
void shock_torque(Bike *bike)
{
    dJointID arm = bike->joints[BIKE_JOINT_SWINGARM];
    const BikeInfo &info = bike->info;
    float theta = static_cast<float>(dJointGetHingeAngle(arm));
    float omega = static_cast<float>(dJointGetHingeAngleRate(arm));
    float travel = info.swingarm_travel;
    float f = -theta / travel;
    float k = (info.linkage_ratio_end - info.linkage_ratio_start) * f / travel;
    float ratio = info.linkage_ratio_start + k;
    // The integral of the ratio over f. With ratios 2 and 3, travel 1 and f = 0.5, k is 0.5, ratio
    // 2.5 and the shock travel 1 + 0.125 = 1.125.
    float shock_travel = info.linkage_ratio_start * f + 0.5f * f * k;
    float c = omega >= 0 ? bike->shock_rebound : bike->shock_compression;
    float h = clampf(-32 * theta / travel, 0, 1);
    // The damper term carries the ratio twice: once because the shock moves ratio times as fast as
    // the arm, once because its force acts back on the arm through the same linkage.
    float torque =
        h * (ratio * (shock_travel + bike->shock_preload) * bike->shock_spring - ratio * ratio * c * omega);
    dJointSetHingeParam(arm, dParamVel, torque >= 0 ? 1000 : -1000);
    dJointSetHingeParam(arm, dParamFMax, std::fmax(std::fabs(torque), MIN_MOTOR_FORCE));
}

void arcade_steering(Bike *bike, const FrameAxes &axes)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float lean = bike_lean_angle(frame);
    float m = clampf((bike->roll_damping - 40) * 0.025f, 0, 1);
    float wanted = -bike->steer * PI_F / 4;
    // Full roll rate beyond 1/16 radian of error, tapering to 0 at the wanted lean so the bike
    // does not overshoot. A roll_damping of 40 or less gives 1.5 radians per second, 80 or more
    // gives 1.
    float rate = (1.5f - 0.5f * m) * std::fmin(std::fabs(lean - wanted), 0.0625f) * 16;
    if (lean >= wanted)
        rate = -rate;
    bike_world_axis_motor(frame, axes.z, rate, 1000);

    float servo = bike_steering_servo(bike, bike_front_wheel_heading(bike) - 0.5f * bike->steer);
    bike_apply_steering_torque(bike, servo * bike->steering_strength);

    dVector3 v;
    // A drag force 20 ft behind the frame acts like a weathervane: when the bike slides sideways
    // it pulls the tail back in line with the motion. It slows the bike a little as well.
    dBodyGetRelPointVel(frame, 0, 0, 20, v);
    dBodyAddForceAtRelPos(frame, -0.25 * v[0], -0.25 * v[1], -0.25 * v[2], 0, 0, 20);
}

// Turns the rider's input and the stabilising aids into one steering torque. On the ground it
// balances the bike through the front wheel; in the air it only centres the bars.
void rider_steering(Bike *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float direct = bike->steering_strength * bike->steer * bike->direct_steering;
    float z;
    float axle_rate = static_cast<float>(dJointGetHingeAngleRate(bike->joints[BIKE_JOINT_FRONT_AXLE]));
    if (touches(bike->front_contact) && axle_rate > PI_F / 4) {
        float omega[3];
        to_body_frame(frame, dBodyGetAngularVel(frame), omega);
        float roll = omega[2] * bike->roll_damping * bike->landing_damping;
        // Landing damping starts at its factor and falls in a straight line to 1 over falloff
        // seconds: factor 3 and falloff 0.5 take off 4 per second. Without a falloff time it drops
        // to 1 at once, after this tick has used the full value.
        if (bike->landing_damping > 1) {
            float falloff = bike->landing_damping_falloff;
            bike->landing_damping -= falloff > 0 ? (bike->landing_damping_factor - 1) * DT / falloff : 1e30f;
            if (bike->landing_damping < 1 || falloff <= 0)
                bike->landing_damping = 1;
        }
        float speed = bike_speed(bike);
        if (speed < bike->slow_damping_speed) {
            float p = clampf(speed / bike->slow_damping_speed, 0, 1);
            // Blends from slow_damping_factor at rest to 1 at slow_damping_speed; a factor of 3
            // gives 2 at half that speed.
            roll *= bike->slow_damping_factor + p * (1 - bike->slow_damping_factor);
        }
        float lean = bike_lean_angle(frame);
        bool growing = (omega[2] >= 0 && lean >= 0) || (omega[2] < 0 && lean < 0);
        // Only a roll that deepens the lean is damped harder past the limit. The multiplier starts
        // at 1 right at the limit, so there is no jump.
        if (growing && std::fabs(lean) > bike->roll_limit_angle)
            roll *= (std::fabs(lean) - bike->roll_limit_angle) * bike->roll_limit_factor + 1;
        z = lean * bike->leveling + roll;

        if (bike->direct_steering < 1) {
            float limit = bike_lean_limit(bike, speed * speed, 4);
            // The wanted roll rate towards the lean asked for by the steering. Below, its bound is
            // looser on the way back to upright than when leaning further over.
            float wanted = (-bike->steer * limit - lean) * 2.5f;
            bool towards_upright = (lean >= 0) ? wanted < 0 : wanted > 0;
            float bound = towards_upright ? 25 * PI_F / 8 : 5 * PI_F / 4;
            wanted = clampf(wanted, -bound, bound);
            float e = clampf(wanted - omega[2], -0.125f, 0.125f);
            // Countersteering: rolling to the left needs torque to the right, hence the sign.
            // Errors under 1/8 radian per second give 0; with omega 0 and wanted 0.25, e is 0.125
            // and u is -0.5.
            float u = clampf((omega[2] - (wanted - e)) * 4, -1, 1);
            direct = u * bike->steering_strength + (direct - u * bike->steering_strength) * bike->direct_steering;
        }
    } else {
        // Rearmed whenever the front wheel is off the ground or hardly turning, so the next
        // touchdown begins with the full landing damping.
        bike->landing_damping = bike->landing_damping_factor;
        z = -50 * static_cast<float>(dJointGetHingeAngle(bike->joints[BIKE_JOINT_STEERING]));
    }
    bike_apply_steering_torque(bike,
                               clampf(1.5f * (z + direct), -bike->max_steering_force, bike->max_steering_force));
}

// Only the wheel's wobble about axes other than its axle is damped.
void wobble_damping(Bike *bike)
{
    dBodyID wheel = bike->bodies[BIKE_BODY_FRONT_WHEEL];
    const dReal *w = dBodyGetAngularVel(wheel);
    float omega[3] = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
    static constexpr float AXLE[3] = {1, 0, 0};
    float x[3];
    bike_body_vector(wheel, AXLE, x);
    float along = v3_dot(omega, x), tau[3];
    for (int i = 0; i < 3; i++)
        tau[i] = bike->steering_damping * (along * x[i] - omega[i]);
    dBodyAddTorque(wheel, tau[0], tau[1], tau[2]);
    // The frame takes the opposite torque, so the damping adds no net angular momentum to the
    // bike.
    dBodyAddTorque(bike->bodies[BIKE_BODY_FRAME], -tau[0], -tau[1], -tau[2]);
}

}  // namespace

// Length of the frame's whole velocity, vertical part included, so a bike falling straight down is
// not standing still.
float bike_speed(const Bike *bike)
{
    float v[3];
    bike_body_velocity(bike->bodies[BIKE_BODY_FRAME], v);
    return v3_length(v);
}

// Lean in radians, positive to the left and negative to the right, unaffected by pitch. It stays
// within 90 degrees either way, and an upside-down bike reads 0 like an upright one.
float bike_lean_angle(dBodyID body)
{
    static constexpr float UP[3] = {0, 1, 0}, FORWARD[3] = {0, 0, -1};
    float u[3], f[3];
    bike_body_vector(body, UP, u);
    bike_body_vector(body, FORWARD, f);
    float h = std::sqrt(f[0] * f[0] + f[2] * f[2]);
    if (!(h > 1e-6f))
        return 0;  // pointing straight up or down: no heading to lean from
    float fx = f[0] / h, fz = f[2] / h;
    // The body's up vector along the horizontal right-hand direction. Leaning 30 degrees to the
    // right gives c = 0.5, acos 60 degrees, result -30. The clamp keeps rounding from pushing acos
    // out of its range.
    float c = clampf(u[2] * fx - u[0] * fz, -1, 1);
    return std::acos(c) - PI_F / 2;
}

// Pushes the body horizontally towards the target velocity. The vertical difference counts in the
// length but is never pushed against, which leaves gravity and suspension alone.
void bike_match_velocity(dBodyID body, float gain, const float target[3])
{
    float v[3], d[3];
    bike_body_velocity(body, v);
    v3_sub(d, v, target);
    float length_sq = v3_length_sq(d);
    if (!(length_sq >= 0.0625f))
        return;
    float length = std::sqrt(length_sq);
    // Nothing below 0.25 ft/s of difference, full gain from 1.5 ft/s. A horizontal difference of
    // 0.75 with gain 2000 gives k = 0.4 and a force of 800.
    float k = clampf((length - 0.25f) * 0.8f, 0, 1);
    dBodyAddForce(body, -gain * k * d[0] / length, 0, -gain * k * d[2] / length);
}

// A rope between points given in each body's own coordinates. It acts only when stretched past its
// length, and as a contact can only push a towards b, it pulls but never holds the two apart.
void bike_rope(dBodyID a, const float pa[3], dBodyID b, const float pb[3], float length)
{
    float p[3], q[3], v[3];
    bike_body_point(a, pa, p);
    bike_body_point(b, pb, q);
    v3_sub(v, q, p);
    float length_sq = v3_length_sq(v);
    if (!(length_sq > length * length))
        return;
    dContact contact{};
    contact.surface.mode = dContactSoftERP | dContactSoftCFM;
    contact.surface.mu = 0;
    contact.surface.soft_erp = DT * 5000 / (DT * 5000 + 500);
    contact.surface.soft_cfm = 1 / (DT * 5000 + 500);
    for (int i = 0; i < 3; i++) {
        contact.geom.pos[i] = p[i];
        contact.geom.normal[i] = v[i];
    }
    contact.geom.depth = std::sqrt(length_sq) - length;
    physics_contact(a, b, contact);
}

// Acts about the fork's axis, pointing from the lower to the upper fork, so positive torque turns
// the wheel to the left. The frame takes the reaction.
void bike_apply_steering_torque(Bike *bike, float torque)
{
    float local[3], a[3];
    v3_sub(local, bike->info.fork_upper_pos, bike->info.fork_lower_pos);
    v3_normalise(local);
    bike_body_vector(bike->bodies[BIKE_BODY_FRAME], local, a);
    dBodyAddTorque(bike->bodies[BIKE_BODY_FRONT_WHEEL], torque * a[0], torque * a[1], torque * a[2]);
    dBodyAddTorque(bike->bodies[BIKE_BODY_FRAME], -torque * a[0], -torque * a[1], -torque * a[2]);
}

// The direction the front wheel actually travels, as an angle about the fork axis seen from the
// upper fork, positive to the left. Up to 1 ft/s it is 0, as the direction would be mostly noise.
float bike_front_wheel_heading(Bike *bike)
{
    float a[3];
    v3_sub(a, bike->info.fork_upper_pos, bike->info.fork_lower_pos);
    v3_normalise(a);
    float w[3];
    to_body_frame(bike->bodies[BIKE_BODY_FORK_UPPER], dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRONT_WHEEL]), w);
    // The velocity along the rearward direction square to the fork axis; -g is therefore the
    // forward speed.
    float g = w[2] * a[1] - w[1] * a[2];
    if (g * g + w[0] * w[0] <= 1)
        return 0;
    return -std::atan2(w[0], -g);
}

// Turns a steering angle error into a wanted rate of 8 times the error, then answers the rate
// error with an effort between -2/3 and 2/3 for the caller to scale.
float bike_steering_servo(Bike *bike, float target)
{
    dJointID steering = bike->joints[BIKE_JOINT_STEERING];
    float theta = static_cast<float>(dJointGetHingeAngle(steering));
    float omega = static_cast<float>(dJointGetHingeAngleRate(steering));
    float c = clampf(target - theta, -0.25f, 0.25f);
    constexpr float DEAD_ZONE = 1.0f / 32, DEAD_BAND = 1.0f / 2400;
    // The zone is subtracted rather than cut out, so the output grows smoothly from 0. An error of
    // 5/32 leaves 1/8, a wanted rate of 1 and, at rest, an effort just under 0.5.
    c = c > DEAD_ZONE ? c - DEAD_ZONE : (c < -DEAD_ZONE ? c + DEAD_ZONE : 0);
    float d = 8 * c - omega;
    d = d > DEAD_BAND ? d - DEAD_BAND : (d < -DEAD_BAND ? d + DEAD_BAND : 0);
    return clampf(0.5f * d, -2.0f / 3, 2.0f / 3);
}

// Largest lean for a squared speed v2. A higher exponent makes it rise sooner: at v2 / top = 0.1,
// exponent 4 gives 0.34 of roll_limit_angle and 32 gives 0.97. At top and beyond, 2 pi is no limit
// at all, since bike_lean_angle never exceeds a quarter turn.
float bike_lean_limit(const Bike *bike, float v2, int exponent)
{
    float top = bike->max_dab_speed * bike->max_dab_speed;
    float base = BIKE_DAB_BASE_SPEED * BIKE_DAB_BASE_SPEED;
    if (v2 <= 0)
        return 0;
    if (v2 <= base)
        return bike->roll_limit_angle * (1 - std::pow(1 - v2 / top, static_cast<float>(exponent)));
    if (v2 < top) {
        float q = clampf((v2 - base) / (top - base), 0, 1);
        return bike->roll_limit_angle + q * (2 * PI_F - bike->roll_limit_angle);
    }
    return 2 * PI_F;
}

// Forces inside the bike should add up to nothing. What the joints' feedback leaves over, as force
// and as torque about the frame's position, is applied to the frame in reverse.
void bike_cancel_joint_feedback(Bike *bike)
{
    if (physics.tick < 2 || bike->crash_timer > 0)
        return;
    // All joints are checked before anything is summed: a joint with only one body has no second
    // position to read, and its force would come from the static world, not from within the bike.
    for (dJointID joint : bike->joints)
        if (!dJointGetBody(joint, 0) || !dJointGetBody(joint, 1))
            return;
    float c[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], c);
    double force[3] = {0, 0, 0}, torque[3] = {0, 0, 0};
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) {
        const dJointFeedback &fb = bike->joint_feedback[i];
        const dReal *p1 = dBodyGetPosition(dJointGetBody(bike->joints[i], 0));
        const dReal *p2 = dBodyGetPosition(dJointGetBody(bike->joints[i], 1));
        double r1[3] = {p1[0] - c[0], p1[1] - c[1], p1[2] - c[2]};
        double r2[3] = {p2[0] - c[0], p2[1] - c[1], p2[2] - c[2]};
        for (int k = 0; k < 3; k++) {
            int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            force[k] += fb.f1[k] + fb.f2[k];
            // Adds r x f for both bodies, moving each force from its body's centre to the frame's
            // position. For k = 0 this is r_y * f_z - r_z * f_y.
            torque[k] += fb.t1[k] + fb.t2[k] + (r1[k1] * fb.f1[k2] - r1[k2] * fb.f1[k1]) +
                         (r2[k1] * fb.f2[k2] - r2[k2] * fb.f2[k1]);
        }
    }
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyAddForce(frame, -force[0], -force[1], -force[2]);
    dBodyAddTorque(frame, -torque[0], -torque[1], -torque[2]);
}

namespace {

// A stopped bike leaning on the rider's foot, on a track with gates, that
// has not finished: it may turn on the spot, if it has not finished after
// all (the leader's finish says).
bool may_turn_on_spot(const Bike *bike, float speed, float abs_lean)
{
    return speed < BIKE_STAND_STILL_SPEED && abs_lean > PI_F / 8 && abs_lean < 7 * PI_F / 20 &&
           physics.timing_gate_count > 0 && bike->gates_passed > 0 && !bike->finished;
}

}  // namespace

// Tells ahead of time whether the step may ask for the race's finish state. It shares
// may_turn_on_spot with bike_foot_support, so a change to that condition reaches both; it may say
// yes when the foot support then returns early.
int bike_control_step_reads_race(const Bike *bike)
{
    return !bike->broken &&
           may_turn_on_spot(bike, bike_speed(bike), std::fabs(bike_lean_angle(bike->bodies[BIKE_BODY_FRAME])));
}

void bike_foot_support(Bike *bike)
{
    if (bike->crash_timer > 0) {
        // The foot goes from up to down in an eighth of a second. During a crash it only moves and
        // gives no support.
        bike->foot_down = std::fmin(1.0f, bike->foot_down + 8 * DT);
        return;
    }
    if (bike->sit_dab == 0)
        return;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    // With the front wheel in the air the foot can help only if the ground is within reach, tested
    // with a sphere around the rider.
    if (!touches(bike->front_contact)) {
        float centre[3], point[3], normal[3], depth;
        bike_body_position(bike->bodies[BIKE_BODY_RIDER], centre);
        if (!physics.terrain ||
            !collide_sphere_terrain(physics.terrain, centre, bike->info.rider_pos[1] + 1, point, normal, &depth))
            return;
    }
    float speed = bike_speed(bike);
    if (speed > bike->max_dab_speed)
        return;
    float lean = bike_lean_angle(frame);
    bool both_down = touches(bike->front_contact) && touches(bike->rear_contact);
    // Up to the base speed any lean will do; above it, both wheels must be down and the lean at
    // least 33.75 degrees.
    if (!(speed <= BIKE_DAB_BASE_SPEED || (both_down && std::fabs(lean) >= 3 * PI_F / 16)))
        return;
    bike->foot_down = std::fmin(1.0f, bike->foot_down + 8 * DT);
    if (bike->flags & BIKE_FLAG_ARCADE)
        return;

    FrameAxes axes = frame_axes(frame);
    float abs_lean = std::fabs(lean);
    bool turn_on_spot = may_turn_on_spot(bike, speed, abs_lean);
    if (turn_on_spot && !bike_check_finished(bike) && (bike->flags & BIKE_FLAG_DAB_WHEN_STOPPED) &&
        bike->back_up <= 0.125f) {
        float target[3], pos[3], d[3];
        bike_body_position(frame, pos);
        v3_copy(target, pos);
        bike_line_target_point(bike, target, 0);
        v3_sub(d, target, pos);
        float hx = axes.z[0], hz = axes.z[2];
        float h2 = hx * hx + hz * hz;
        if (h2 > 1.0f / 1024) {
            float h = std::sqrt(h2);
            hx /= h;
            hz /= h;
            // n is positive when the target lies behind the bike, l when it lies to the right.
            float n = d[0] * hx + d[2] * hz, l = d[0] * hz - d[2] * hx;
            float m = 320 * bike->total_mass;
            static constexpr float UP[3] = {0, 1, 0};
            // The target is behind or more than about 14 degrees off the heading: turn at 90
            // degrees per second towards it and leave the lean support out for this tick.
            if (n >= 0 || std::fabs(l) >= -n / 4) {
                bike_world_axis_motor(frame, UP, l < 0 ? PI_F / 2 : -PI_F / 2, m);
                for (const WheelContact *contact : {&bike->front_contact, &bike->rear_contact})
                    if (touches(*contact))
                        dBodyAddForce(contact->body, 0, 32 * bike->total_mass, 0);
                return;
            }
            // Nearly lined up, the turning torque fades with the remaining error: l = 1 and n = -8
            // give half of m. n is below 0 here, so the division is sound, and the lean support
            // still follows.
            bike_world_axis_motor(frame, UP, l >= 0 ? -PI_F / 2 : PI_F / 2, std::fabs(l / (n / 4)) * m);
        }
    }

    // Lean support: the foot on the ground pushes the bike back up.
    float omega[3];
    to_body_frame(frame, dBodyGetAngularVel(frame), omega);
    // The roll rate aimed for on the way to upright, 22.5 degrees per second, shrinking in
    // proportion below 11.25 degrees of lean. The foot pushes only while the bike rolls back more
    // slowly than this.
    float f_rate = lean >= 0 ? -PI_F / 8 : PI_F / 8;
    if (abs_lean < PI_F / 16)
        f_rate *= abs_lean * 16 / PI_F;
    float f = 0;
    if (f_rate > 0 && omega[2] < f_rate)
        f = -400;
    else if (f_rate < 0 && omega[2] > f_rate)
        f = 400;
    if (abs_lean < PI_F / 32)
        f *= abs_lean * 32 / PI_F;
    float limit = bike_lean_limit(bike, speed * speed, 32);
    // s is positive when the rider steers away from the side the bike leans to.
    float s = f_rate >= 0 ? -bike->steer : bike->steer;
    float j = clampf(2 * (s - 0.5f), 0, 1);
    float k = clampf((abs_lean - 1.25f * limit) / 0.25f, 0, 1);
    // Full push either when the lean is 0.25 radian past 1.25 times the limit (k = 1) or at full
    // steer away from the lean (j = 1). Half of each gives 0.5 + 0.5 * 0.5 = 0.75.
    f *= k + j * (1 - k);
    if (f != 0) {
        // Tilted up to about 45 degrees, the bike is pushed sideways 4 ft above its frame body
        // with a little lift; lower down, the whole push goes straight up.
        if (axes.y[1] >= 0.707f) {
            dBodyAddForceAtRelPos(frame, 0, std::fabs(f) / 8, 0, 0, 4, 0);
            dBodyAddRelForceAtRelPos(frame, f, 0, 0, 0, 4, 0);
        } else {
            dBodyAddForceAtRelPos(frame, 0, std::fabs(f), 0, 0, 4, 0);
        }
    }
}

// A bike with a personality follows its own line until path_index passes the end, and a negative
// index counts as the first point. Otherwise the target comes from the track progress.
void bike_line_target_point(Bike *bike, float out[3], int depth)
{
    if (bike->personality != 0 && bike->path_index < bike->robot_path.count) {
        int index = bike->path_index < 0 ? 0 : bike->path_index;
        const RobotLinePoint *point = static_cast<const RobotLinePoint *>(dynarray_at(&bike->robot_path, index));
        v3_set(out, point->x, point->y, point->z);
        return;
    }
    bike_progress_target_point(bike, out, depth);
}

// One tick of control. Crash checks come first because they decide which aids run; the aids then
// add forces, motor settings and contacts for the coming world step. A bike that is not simulated,
// or just found broken, is left before any of this.
void bike_control_step(Bike *bike, int simulate)
{
    if (!simulate || !bike_guard_finite(bike))
        return;
    bike_check_crash(bike);
    if (bike->crash_timer > 0)
        bike_crash_recovery_step(bike);

    // Saved after the crash steps, so what those change is kept, while the stopped-bike aids
    // override these inputs for this tick only.
    float saved_front = bike->front_brake, saved_rear = bike->rear_brake, saved_sit = bike->sit_dab;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    FrameAxes axes = frame_axes(frame);
    float speed = bike_speed(bike);
    if (bike->back_up > 0 && speed < BIKE_STAND_STILL_SPEED)
        walk_back(bike, axes);
    else if ((bike->flags & BIKE_FLAG_DAB_WHEN_STOPPED) && speed <= bike->max_dab_speed)
        dab_when_stopped(bike, speed);

    if (bike->crash_timer <= 0)
        rider_seat(bike, axes);
    fork_force(bike);
    shock_torque(bike);
    // Normal steering returns as soon as crash_timer is below 1, earlier than the seat springs,
    // which wait until it has run out. Arcade steering does not look at the timer.
    if (bike->flags & BIKE_FLAG_ARCADE)
        arcade_steering(bike, axes);
    else if (bike->crash_timer < 1)
        rider_steering(bike);
    bike_drivetrain_step(bike);
    wobble_damping(bike);
    bike_cancel_joint_feedback(bike);
    bike_foot_support(bike);

    // Must come after bike_foot_support, which needs the sit_dab raised by the aids; restored
    // sooner, a stopped bike could lose its foot.
    bike->sit_dab = saved_sit;
    bike->front_brake = saved_front;
    bike->rear_brake = saved_rear;
    bike_thrown_feet_step(bike);
    // A ring of the rider's last four velocities; the oldest is overwritten each tick.
    bike_body_velocity(bike->bodies[BIKE_BODY_RIDER], bike->rider_velocity_history[physics.tick & 3]);
}
