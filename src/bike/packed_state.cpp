// Packing a bike's visible state into 39 bytes and posing a bike from one;
// moving remote bikes on between their states.
//
// Codes are the nearest step of a value clamped to its field's range, so a
// decoded value sits in the middle of its step and the engine's rounding
// (positions read back as floats, angles worked out from rotations) cannot
// tip it into the next: packing an applied state reproduces its bytes. Two
// fields need more: a quaternion is normalised when set, which can move a
// component by most of a step, and the wheel angles wrap at ±π.
#include "bike/packed_state.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bike/bike_crash.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr uint32_t MAX8 = 255;
constexpr uint32_t MAX16 = 65535;
constexpr uint32_t MAX24 = 16777215;

constexpr double RIDER_REACH = 16;     // ft, each axis of the rider's offset from the frame
constexpr double MAX_RPM = 32768;
constexpr int CRASH_PHASE_TICKS = 128;  // crash_timer values the phase tells apart
constexpr int MAX_EXTRAPOLATED_TICKS = 64;

// Byte offsets of the fields.
constexpr int AT_FRAME_POS = 0;
constexpr int AT_FRAME_QUAT = 9;
constexpr int AT_STEER = 17;
constexpr int AT_SWINGARM = 18;
constexpr int AT_FORK = 19;
constexpr int AT_RIDER_OFFSET = 20;
constexpr int AT_RIDER_QUAT = 26;
constexpr int AT_FRONT_AXLE = 34;
constexpr int AT_REAR_AXLE = 35;
constexpr int AT_STATUS = 36;
constexpr int AT_ENGINE = 37;
// The old version after byte 19.
constexpr int OLD_AT_RIDER_SLIDE = 20;
constexpr int OLD_AT_FRONT_AXLE = 21;
constexpr int OLD_AT_REAR_AXLE = 22;
constexpr int OLD_AT_STATUS = 23;
constexpr int OLD_AT_ENGINE = 24;

constexpr int STATUS_CRASHED = 7;
constexpr int STATUS_FOOT_DOWN = 8;

// x limited to lo..hi; a NaN counts as zero (then limited too).
double limit(double x, double lo, double hi)
{
    if (std::isnan(x))
        x = 0;
    return x < lo ? lo : (x > hi ? hi : x);
}

// A value read from the engine rounded to a float; past the float range it
// becomes an infinity (a NaN stays one) for the clamps to take.
float engine_float(double x)
{
    if (x > FLT_MAX)
        return INFINITY;
    if (x < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(x);
}

void engine_vector(const dReal *v, float out[3])
{
    v3_set(out, engine_float(v[0]), engine_float(v[1]), engine_float(v[2]));
}

// The nearest code of a fraction limited to 0..1 first: never above max.
uint32_t quantise(double fraction, uint32_t max)
{
    return static_cast<uint32_t>(std::floor(limit(fraction, 0, 1) * max + 0.5));
}

double fraction_of(uint32_t code, uint32_t max)
{
    return static_cast<double>(code) / max;
}

// A value of lo..hi coded in max + 1 steps, and back.
uint32_t code_in_range(double value, double lo, double hi, uint32_t max)
{
    return quantise((limit(value, lo, hi) - lo) / (hi - lo), max);
}

double decode_in_range(uint32_t code, double lo, double hi, uint32_t max)
{
    return fraction_of(code, max) * (hi - lo) + lo;
}

void put_code(unsigned char *out, uint32_t code, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out[i] = static_cast<unsigned char>(code >> (8 * i));
}

uint32_t get_code(const unsigned char *in, int bytes)
{
    uint32_t code = 0;
    for (int i = 0; i < bytes; i++)
        code |= static_cast<uint32_t>(in[i]) << (8 * i);
    return code;
}

// The cube positions are coded over: the terrain's square, from its lowest
// height up by its side.
struct CodingRange {
    double extent;
    double base;
};

CodingRange coding_range()
{
    const Terrain *t = physics.terrain;
    if (t && std::isfinite(t->extent) && t->extent > 0 && std::isfinite(t->min_height))
        return {t->extent, t->min_height};
    return {PACKED_BIKE_STATE_DEFAULT_EXTENT, 0};
}

double frame_axis_low(const CodingRange &range, int axis)
{
    return axis == 1 ? range.base : 0;
}

double decode_frame_axis(const CodingRange &range, int axis, uint32_t code)
{
    return frame_axis_low(range, axis) + fraction_of(code, MAX24) * range.extent;
}

double decode_rider_axis(double frame_at, uint32_t code)
{
    return frame_at + (fraction_of(code, MAX16) * 2 * RIDER_REACH - RIDER_REACH);
}

// Quaternions (w, x, y, z): each component c coded as (c + 1) / 2 in 16 bits.
// Decoding normalises (no code string decodes to a zero vector, but the
// identity stands in should one ever do).
void decode_quaternion(const unsigned char *in, dQuaternion out)
{
    for (int i = 0; i < 4; i++)
        out[i] = 2 * fraction_of(get_code(in + 2 * i, 2), MAX16) - 1;
    if (!dSafeNormalize4(out)) {
        out[0] = 1;
        out[1] = out[2] = out[3] = 0;
    }
}

void quaternion_codes(const float q[4], uint32_t codes[4])
{
    for (int i = 0; i < 4; i++)
        codes[i] = quantise((static_cast<double>(q[i]) + 1) / 2, MAX16);
}

// What packing reads back from a body given these codes: the decoded
// quaternion as the body stores it (normalised once more), as floats.
void quaternion_read_back(const uint32_t codes[4], float out[4])
{
    unsigned char bytes[8];
    for (int i = 0; i < 4; i++)
        put_code(bytes + 2 * i, codes[i], 2);
    dQuaternion q;
    decode_quaternion(bytes, q);
    dSafeNormalize4(q);
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<float>(q[i]);
}

// Codes that the read-back of their own decoding codes the same.
bool quaternion_codes_hold(const uint32_t codes[4], float read_back[4])
{
    quaternion_read_back(codes, read_back);
    uint32_t again[4];
    quaternion_codes(read_back, again);
    return std::equal(again, again + 4, codes);
}

// Normalising a decoded quaternion moves its components by a part of a step,
// which now and then tips one into the next code. Then the nearest codes
// among the neighbours that do hold are taken (there always were some in
// trials; otherwise the plain nearest codes stay).
void encode_quaternion(const dReal *engine, unsigned char *out)
{
    float q[4];
    bool usable = true;
    for (int i = 0; i < 4; i++) {
        q[i] = engine_float(engine[i]);
        usable = usable && std::isfinite(q[i]);
    }
    if (!usable || !(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] > 0)) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
    }
    uint32_t codes[4];
    quaternion_codes(q, codes);
    float read_back[4];
    if (!quaternion_codes_hold(codes, read_back)) {
        uint32_t best[4];
        std::copy(codes, codes + 4, best);
        double best_error = INFINITY;
        for (int n = 0; n < 81; n++) {
            uint32_t candidate[4];
            bool in_range = true;
            for (int i = 0, m = n; i < 4; i++, m /= 3) {
                int64_t c = static_cast<int64_t>(codes[i]) + m % 3 - 1;
                in_range = in_range && c >= 0 && c <= MAX16;
                candidate[i] = static_cast<uint32_t>(c);
            }
            if (!in_range || !quaternion_codes_hold(candidate, read_back))
                continue;
            double error = 0;
            for (int i = 0; i < 4; i++)
                error = std::max(error, std::fabs(static_cast<double>(read_back[i]) - q[i]));
            if (error < best_error) {
                best_error = error;
                std::copy(candidate, candidate + 4, best);
            }
        }
        std::copy(best, best + 4, codes);
    }
    for (int i = 0; i < 4; i++)
        put_code(out + 2 * i, codes[i], 2);
}

// The wheels turn through ±π, where -π and +π are one angle: the top code
// is folded onto the bottom one, so an applied angle that reads back on the
// other side of the seam codes the same.
uint32_t code_axle_angle(float angle)
{
    uint32_t code = code_in_range(angle, -PI, PI, MAX8);
    return code == MAX8 ? 0 : code;
}

double decode_axle_angle(uint32_t code)
{
    return decode_in_range(code, -PI, PI, MAX8);
}

unsigned char status_byte(const Bike *bike)
{
    if (bike->crash_timer >= 1) {
        int timer = std::min(bike->crash_timer, CRASH_PHASE_TICKS);
        int phase = std::min(15, (timer * 15 - 15) / 127);
        return static_cast<unsigned char>(STATUS_CRASHED | phase << 4);
    }
    int gear = clampi(bike->gear, 0, 6);
    int foot = bike->foot_down > 0 ? STATUS_FOOT_DOWN : 0;
    float throttle = bike->throttle * 15;
    int steps = throttle >= 0 ? (throttle < 15 ? static_cast<int>(throttle) : 15) : 0;
    return static_cast<unsigned char>(gear | foot | steps << 4);
}

void set_pose(dBodyID body, const dVector3 pos, const dQuaternion q)
{
    dBodySetPosition(body, pos[0], pos[1], pos[2]);
    dBodySetQuaternion(body, q);
}

// The world point of a bike-frame point p - origin on a body.
void body_point(dBodyID body, const double local[3], dVector3 out)
{
    dBodyGetRelPointPos(body, local[0], local[1], local[2], out);
}

void difference(double out[3], const float a[3], const float b[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = static_cast<double>(a[i]) - b[i];
}

// The feet a crash starts from, placed as a throw places them (while the
// timer still reads riding), with the rider body's velocity at those points.
void feet_from_pegs(Bike *bike)
{
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    bike_place_feet(bike, bike->feet[0].pos, nullptr, bike->feet[1].pos, nullptr);
    for (BikeFoot &foot : bike->feet) {
        dVector3 v;
        dBodyGetPointVel(rider, foot.pos[0], foot.pos[1], foot.pos[2], v);
        v3_set(foot.vel, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
    }
}

// The rotation carrying orientation `from` to `to`, as axis × angle (angle
// 0..π) over `time`.
void angular_velocity(const dReal *from, const dReal *to, double time, double out[3])
{
    dQuaternion turn;
    dQMultiply2(turn, to, from);
    if (turn[0] < 0)
        for (dReal &c : turn)
            c = -c;
    double s = std::sqrt(turn[1] * turn[1] + turn[2] * turn[2] + turn[3] * turn[3]);
    if (!(s > 0)) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    double rate = 2 * std::atan2(s, turn[0]) / (s * time);
    for (int i = 0; i < 3; i++)
        out[i] = turn[i + 1] * rate;
}

}  // namespace

int packed_bike_state_size(int version)
{
    if (version == PACKED_BIKE_STATE_VERSION)
        return PACKED_BIKE_STATE_SIZE;
    if (version == PACKED_BIKE_STATE_OLD_VERSION)
        return PACKED_BIKE_STATE_OLD_SIZE;
    return 0;
}

void bike_pack_state(const Bike *bike, PackedBikeState *out)
{
    unsigned char *s = out->bytes;
    const BikeInfo &info = bike->info;
    const CodingRange range = coding_range();
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];

    float frame_pos[3], rider_pos[3];
    engine_vector(dBodyGetPosition(frame), frame_pos);
    engine_vector(dBodyGetPosition(rider), rider_pos);
    double frame_at[3];  // the frame's position as it decodes
    for (int axis = 0; axis < 3; axis++) {
        double lo = frame_axis_low(range, axis);
        uint32_t code = quantise((limit(frame_pos[axis], lo, lo + range.extent) - lo) / range.extent, MAX24);
        put_code(s + AT_FRAME_POS + 3 * axis, code, 3);
        frame_at[axis] = decode_frame_axis(range, axis, code);
    }
    encode_quaternion(dBodyGetQuaternion(frame), s + AT_FRAME_QUAT);

    float steer = engine_float(dJointGetHingeAngle(bike->joints[BIKE_JOINT_STEERING]));
    float swingarm = engine_float(dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]));
    float fork = engine_float(dJointGetSliderPosition(bike->joints[BIKE_JOINT_FORK]));
    s[AT_STEER] = static_cast<unsigned char>(code_in_range(steer, -PI / 4, PI / 4, MAX8));
    s[AT_SWINGARM] = static_cast<unsigned char>(code_in_range(swingarm, -info.swingarm_travel, 0, MAX8));
    s[AT_FORK] = static_cast<unsigned char>(code_in_range(fork, -info.fork_travel, 0, MAX8));

    // The rider's offset is taken from the frame position as it decodes, so
    // the rider lands where he is, not where he is from a frame that moved
    // by a part of a step.
    for (int axis = 0; axis < 3; axis++) {
        double offset = limit(rider_pos[axis] - frame_at[axis], -RIDER_REACH, RIDER_REACH);
        put_code(s + AT_RIDER_OFFSET + 2 * axis, quantise((offset + RIDER_REACH) / (2 * RIDER_REACH), MAX16), 2);
    }
    encode_quaternion(dBodyGetQuaternion(rider), s + AT_RIDER_QUAT);

    float front = engine_float(dJointGetHingeAngle(bike->joints[BIKE_JOINT_FRONT_AXLE]));
    float rear = engine_float(dJointGetHingeAngle(bike->joints[BIKE_JOINT_REAR_AXLE]));
    s[AT_FRONT_AXLE] = static_cast<unsigned char>(code_axle_angle(front));
    s[AT_REAR_AXLE] = static_cast<unsigned char>(code_axle_angle(rear));
    s[AT_STATUS] = status_byte(bike);
    double rpm = static_cast<double>(bike->engine_speed) * 60 / (2 * PI);
    put_code(s + AT_ENGINE, code_in_range(rpm, 0, MAX_RPM, MAX16), 2);
}

int bike_apply_packed_state(Bike *bike, const PackedBikeState *state, int version, int ticks)
{
    if (packed_bike_state_size(version) == 0)
        return 0;
    const bool old = version == PACKED_BIKE_STATE_OLD_VERSION;
    const unsigned char *s = state->bytes;
    const BikeInfo &info = bike->info;
    const CodingRange range = coding_range();
    dBodyID *bodies = bike->bodies;
    dBodyID frame = bodies[BIKE_BODY_FRAME];

    const bool racing = physics.tick > 0;
    dVector3 old_pos[BIKE_BODY_COUNT];
    dQuaternion old_q[BIKE_BODY_COUNT];
    if (racing)
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            std::memcpy(old_pos[i], dBodyGetPosition(bodies[i]), sizeof old_pos[i]);
            std::memcpy(old_q[i], dBodyGetQuaternion(bodies[i]), sizeof old_q[i]);
        }

    // Frame.
    dVector3 pos;
    dQuaternion q;
    for (int axis = 0; axis < 3; axis++)
        pos[axis] = decode_frame_axis(range, axis, get_code(s + AT_FRAME_POS + 3 * axis, 3));
    decode_quaternion(s + AT_FRAME_QUAT, q);
    set_pose(frame, pos, q);
    const dReal *frame_q = dBodyGetQuaternion(frame);
    double local[3];

    // Upper fork: turned about the steering axis through the steering head.
    double steer_axis[3];
    difference(steer_axis, info.fork_upper_pos, info.fork_lower_pos);
    double steer_length = std::sqrt(steer_axis[0] * steer_axis[0] + steer_axis[1] * steer_axis[1] +
                                    steer_axis[2] * steer_axis[2]);
    double steer_unit[3] = {0, 1, 0};
    if (steer_length > 0)
        for (int i = 0; i < 3; i++)
            steer_unit[i] = steer_axis[i] / steer_length;
    double steer = decode_in_range(s[AT_STEER], -PI / 4, PI / 4, MAX8);
    dQuaternion turn, fork_q;
    dQFromAxisAndAngle(turn, steer_unit[0], steer_unit[1], steer_unit[2], steer);
    dQMultiply0(fork_q, frame_q, turn);
    difference(local, info.fork_upper_pos, info.frame_pos);
    body_point(frame, local, pos);
    set_pose(bodies[BIKE_BODY_FORK_UPPER], pos, fork_q);

    // Swingarm: turned about X through its pivot.
    double travel = info.swingarm_travel;
    double swing = decode_in_range(s[AT_SWINGARM], -travel, 0, MAX8);
    double arm[3];
    difference(arm, info.swingarm_pos, info.swingarm_pivot);
    double c = std::cos(swing), sn = std::sin(swing);
    local[0] = info.swingarm_pivot[0] - info.frame_pos[0] + arm[0];
    local[1] = info.swingarm_pivot[1] - info.frame_pos[1] + arm[1] * c - arm[2] * sn;
    local[2] = info.swingarm_pivot[2] - info.frame_pos[2] + arm[1] * sn + arm[2] * c;
    body_point(frame, local, pos);
    dQuaternion swingarm_q;
    dQFromAxisAndAngle(turn, 1, 0, 0, swing);
    dQMultiply0(swingarm_q, frame_q, turn);
    set_pose(bodies[BIKE_BODY_SWINGARM], pos, swingarm_q);

    // Lower fork: slid along the steering axis, compressing upwards as the
    // slider's position goes below 0.
    double slide = decode_in_range(s[AT_FORK], -info.fork_travel, 0, MAX8);
    for (int i = 0; i < 3; i++)
        local[i] = static_cast<double>(info.fork_lower_pos[i]) - slide * steer_unit[i] - info.frame_pos[i];
    body_point(frame, local, pos);
    set_pose(bodies[BIKE_BODY_FORK_LOWER], pos, fork_q);

    // Rider.
    dBodyID rider = bodies[BIKE_BODY_RIDER];
    if (old) {
        float axis[3];
        v3_copy(axis, info.rider_slide_axis);
        v3_normalise(axis);
        double f = fraction_of(s[OLD_AT_RIDER_SLIDE], MAX8);
        double along = info.rider_slide_min + (info.rider_slide_max - static_cast<double>(info.rider_slide_min)) * f;
        for (int i = 0; i < 3; i++)
            local[i] = static_cast<double>(info.rider_pos[i]) + along * axis[i] - info.frame_pos[i];
        body_point(frame, local, pos);
        set_pose(rider, pos, frame_q);
    } else {
        const dReal *frame_at = dBodyGetPosition(frame);
        dVector3 at;
        for (int axis = 0; axis < 3; axis++)
            at[axis] = decode_rider_axis(frame_at[axis], get_code(s + AT_RIDER_OFFSET + 2 * axis, 2));
        decode_quaternion(s + AT_RIDER_QUAT, q);
        set_pose(rider, at, q);
    }

    // Wheels, turned backwards about their axles as they roll forwards.
    double front_angle = decode_axle_angle(s[old ? OLD_AT_FRONT_AXLE : AT_FRONT_AXLE]);
    double rear_angle = decode_axle_angle(s[old ? OLD_AT_REAR_AXLE : AT_REAR_AXLE]);
    dQuaternion wheel_q;
    difference(local, info.front_wheel.pos, info.fork_lower_pos);
    body_point(bodies[BIKE_BODY_FORK_LOWER], local, pos);
    dQFromAxisAndAngle(turn, -1, 0, 0, front_angle);
    dQMultiply0(wheel_q, fork_q, turn);
    set_pose(bodies[BIKE_BODY_FRONT_WHEEL], pos, wheel_q);
    difference(local, info.rear_wheel.pos, info.swingarm_pos);
    body_point(bodies[BIKE_BODY_SWINGARM], local, pos);
    dQFromAxisAndAngle(turn, -1, 0, 0, rear_angle);
    dQMultiply0(wheel_q, swingarm_q, turn);
    set_pose(bodies[BIKE_BODY_REAR_WHEEL], pos, wheel_q);

    // Status. The crash phase decodes to the earliest timer that codes it
    // again (1..128).
    int status = s[old ? OLD_AT_STATUS : AT_STATUS];
    bool foot = false;
    if ((status & 7) == STATUS_CRASHED) {
        if (bike->crash_timer == 0)
            feet_from_pegs(bike);
        bike->throttle = 0;
        bike->crash_timer = ((status >> 4) * 127 + 14) / 15 + 1;
        foot = true;
    } else {
        bike->crash_timer = 0;
        int gear = std::min(status & 7, BIKE_GEAR_COUNT - 1);
        while (gear > 0 && !(info.gear_ratios[gear] > 0))
            gear--;
        bike->gear = gear;
        bike->throttle = clampf(static_cast<float>(status >> 4) / 15, 0, 1);
        foot = (status & STATUS_FOOT_DOWN) != 0;
    }
    bike_thrown_feet_step(bike);
    // The bit tells whether the recorded foot_down was above 0: a clear bit
    // puts the foot up at once, so that packing what was applied gives the
    // same byte again (a replayed foot would otherwise hang on while its
    // own count ran down).
    if (foot)
        bike->foot_down = std::min(1.0f, bike->foot_down + 8 * PHYSICS_DT);
    else
        bike->foot_down = 0;

    uint32_t engine = get_code(s + (old ? OLD_AT_ENGINE : AT_ENGINE), 2);
    bike->engine_speed = static_cast<float>(fraction_of(engine, MAX16) * MAX_RPM * PI / 30);

    if (ticks > 0 && racing) {
        double time = static_cast<double>(ticks) * PHYSICS_DT;
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            const dReal *p = dBodyGetPosition(bodies[i]);
            dBodySetLinearVel(bodies[i], (p[0] - old_pos[i][0]) / time, (p[1] - old_pos[i][1]) / time,
                              (p[2] - old_pos[i][2]) / time);
            double w[3];
            angular_velocity(old_q[i], dBodyGetQuaternion(bodies[i]), time, w);
            dBodySetAngularVel(bodies[i], w[0], w[1], w[2]);
        }
    }

    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        bike_body_position(bodies[i], bike->saved_positions[i]);
    // The bike jumped to the state: the wheels' last ground joints (their
    // forces and coefficients) belong to where it was.
    bike_forget_tyre_grip(bike);
    return 1;
}

void bike_extrapolate_remote(Bike *bike, int ticks)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float velocity[3], offset[3];
    engine_vector(dBodyGetLinearVel(frame), velocity);
    v3_scale(offset, velocity, static_cast<float>(clampi(ticks, 0, MAX_EXTRAPOLATED_TICKS)) * PHYSICS_DT);
    if (!v3_finite(offset))
        v3_set(offset, 0, 0, 0);

    // Keep the bottom of the rear tyre's centre circle out of the ground.
    const float down_local[3] = {0, -bike->rear_contact.tyre_radius, 0};
    float down[3], tyre_bottom[3];
    bike_body_vector(frame, down_local, down);
    v3_add(tyre_bottom, bike->saved_positions[BIKE_BODY_REAR_WHEEL], offset);
    v3_add(tyre_bottom, tyre_bottom, down);
    if (physics.terrain && v3_finite(tyre_bottom)) {
        float ground = terrain_height_at(physics.terrain, tyre_bottom[0], tyre_bottom[2]);
        if (ground > tyre_bottom[1])
            offset[1] += ground - tyre_bottom[1];
    }

    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const float *saved = bike->saved_positions[i];
        dBodySetPosition(bike->bodies[i], static_cast<double>(saved[0]) + offset[0],
                         static_cast<double>(saved[1]) + offset[1], static_cast<double>(saved[2]) + offset[2]);
    }
}
