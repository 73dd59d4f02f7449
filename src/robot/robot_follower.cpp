#include "robot/robot_follower.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"
#include "robot/robot_frame.h"
#include "robot/robot_lines.h"
#include "robot/robot_race.h"
#include "terrain/terrain.h"

RobotRace robot_race = {};

int robot_race_flagger_tick()
{
    return robot_race.flagger_tick ? *robot_race.flagger_tick : 0;
}

int robot_race_gate_drop_tick()
{
    return robot_race.gate_drop_tick ? *robot_race.gate_drop_tick : 0;
}

namespace {

constexpr float DT = PHYSICS_DT;

// Traction at low speed. Full throttle in first gear from a walking pace
// spins the rear tyre at the limiter on dirt: the bike hardly moves, the
// tyre's grip is spent and the slightest push (a bank, a bike alongside)
// lays it down. A rider feeds the throttle in instead.
constexpr float TRACTION_SPEED = 15.0f;       // ft/s: the bike's speed below which the throttle is eased
constexpr float TRACTION_SLIP = 10.0f;        // ft/s of rear tyre slip that full throttle may take
constexpr float TRACTION_SLIP_RANGE = 20.0f;  // ft/s more slip that would take the throttle to nothing
constexpr float TRACTION_LEAST = 0.25f;       // but at least this much throttle is left

// The point at a float position along the path: linear between neighbours.
void path_point_at(const Bike *bike, float q, float out[3])
{
    int i = static_cast<int>(q);
    float f = q - static_cast<float>(i);
    const RobotLinePoint &a = autopilot_path_point(bike, i);
    const RobotLinePoint &b = autopilot_path_point(bike, i + 1);
    v3_set(out, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f);
}

void bike_box(const Bike *bike, const VelocityFrame &frame, float corners[4][3])
{
    float p[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
    float centre[3] = {p[0], 0, p[2]};
    autopilot_box_corners(corners, centre, frame, -2, -(4 + bike_speed(bike)), 2, 4);
}

// Whether two boxes of autopilot_box_corners overlap in plan view: the
// separating axis test over the two boxes' side and front directions. (A
// test of same-index edges only never finds a bike straight ahead heading
// the same way: all four pairs of edges are then parallel.)
bool boxes_overlap_xz(const float a[4][3], const float b[4][3])
{
    for (const float(*box)[3] : {a, b})
        for (int e = 0; e < 2; e++) {
            // The normal of edge e (left side, then back) in x and z.
            const float nx = box[e + 1][2] - box[e][2], nz = box[e][0] - box[e + 1][0];
            float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
            for (int k = 0; k < 4; k++) {
                const float pa = a[k][0] * nx + a[k][2] * nz, pb = b[k][0] * nx + b[k][2] * nz;
                lo[0] = std::fmin(lo[0], pa);
                hi[0] = std::fmax(hi[0], pa);
                lo[1] = std::fmin(lo[1], pb);
                hi[1] = std::fmax(hi[1], pb);
            }
            if (hi[0] < lo[1] || hi[1] < lo[0])
                return false;
        }
    return true;
}

// The nearest other bike whose box overlaps this one's and that is ahead.
// Every bike's velocity frame, box and speed as the world step left them,
// noted once for a tick's robots instead of once for each robot looking:
// nothing a robot or a control step does moves a frame body, so each
// robot's look finds what it would have worked out itself.
constexpr int NOTED_SLOTS_MAX = 64;

struct NotedBike {
    VelocityFrame frame;
    float box[4][3];
    float position[3];
    float speed;
};

struct NotedBikes {
    bool valid;
    int slots;
    NotedBike bikes[NOTED_SLOTS_MAX];
};

NotedBikes noted;

void note_bike(const Bike *bike, NotedBike &out)
{
    out.frame = autopilot_velocity_frame(bike);
    bike_box(bike, out.frame, out.box);
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], out.position);
    out.speed = bike_speed(bike);
}

// Whether the plan-view distance between two frames leaves their boxes a
// whole foot apart whatever their headings: a box reaches at most 2 ft to
// the side and 4 ft plus the speed along the frame from its bike.
bool boxes_far_apart(const NotedBike &a, const NotedBike &b)
{
    const float dx = a.position[0] - b.position[0], dz = a.position[2] - b.position[2];
    const float reach = 6 + a.speed + 6 + b.speed + 1;
    return dx * dx + dz * dz > reach * reach;
}

const Bike *bike_ahead(const Bike *bike, const VelocityFrame &frame)
{
    if (!robot_race.bikes)
        return nullptr;
    const bool use_notes = noted.valid && noted.slots == robot_race.bike_slots;
    NotedBike mine;
    if (use_notes && bike->slot >= 0 && bike->slot < noted.slots && robot_race.bikes[bike->slot] == bike) {
        mine = noted.bikes[bike->slot];
        mine.frame = frame;
    } else {
        note_bike(bike, mine);
        mine.frame = frame;
    }
    bike_box(bike, frame, mine.box);
    const float *here = mine.position;
    float best = 1000000;
    const Bike *found = nullptr;
    for (int s = 0; s < robot_race.bike_slots; s++) {
        const Bike *other = robot_race.bikes[s];
        if (!other || other == bike || other->broken)
            continue;
        NotedBike computed;
        const NotedBike *theirs = &computed;
        if (use_notes) {
            theirs = &noted.bikes[s];
            if (boxes_far_apart(mine, *theirs))
                continue;
        } else {
            note_bike(other, computed);
        }
        if (!boxes_overlap_xz(mine.box, theirs->box))
            continue;
        const float *there = theirs->position;
        float dx = there[0] - here[0], dz = there[2] - here[2];
        float d2 = dx * dx + dz * dz;
        // The two headings summed; a bike all but standing has none of its
        // own (its velocity frame follows whatever it drifts at), and only
        // this one's heading says whether it is ahead.
        bool standing = theirs->speed < 2;
        float heading[3];
        for (int c = 0; c < 3; c++)
            heading[c] = -frame.row[2][c] - (standing ? 0 : theirs->frame.row[2][c]);
        float offset[3] = {dx, there[1] - here[1], dz};
        if (d2 < best && v3_dot(offset, heading) > 0) {
            best = d2;
            found = other;
        }
    }
    return found;
}

// λ* limited by the grip and the slope at one place of the ground.
float limit_lean(const Bike *bike, float x, float z, float lean, float wanted)
{
    const Terrain *t = physics.terrain;
    if (!t || !t->heights)
        return wanted;
    float world[3], nrm[3];
    terrain_triangle_normal(t, x, z, world);
    robot_world_to_frame(bike, world, nrm);
    float g = lean - std::atan2(nrm[0], nrm[1]);
    int type = terrain_tile_type_at(t, x, z);
    float mu = std::fmin(std::atan(t->tile_friction[type][0]), 3 * PI_F / 8);
    return clampf(wanted, g - mu, g + mu);
}

}  // namespace

const RobotLinePoint &autopilot_path_point(const Bike *bike, int index)
{
    int n = bike->robot_path.count;
    return *static_cast<const RobotLinePoint *>(dynarray_at(&bike->robot_path, clampi(index, 0, n - 1)));
}

VelocityFrame autopilot_velocity_frame(const Bike *bike)
{
    VelocityFrame f = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    float v[3];
    bike_body_velocity(bike->bodies[BIKE_BODY_FRAME], v);
    float speed = v3_length(v);
    if (!(speed > 0) || !std::isfinite(speed))
        return f;
    v3_set(f.row[2], -v[0] / speed, -v[1] / speed, -v[2] / speed);
    v3_set(f.row[1], 0, 1, 0);
    v3_set(f.row[0], f.row[2][2], 0, -f.row[2][0]);
    return f;
}

float autopilot_path_position(const Bike *bike)
{
    int n = bike->robot_path.count;
    if (n <= 0 || bike->path_index <= 0)
        return 0;
    float f[3], here[3];
    robot_frame_forward(bike, f);
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], here);
    int stop = -1, examined = 0;
    float b = 0, c = 0;
    for (int j = bike->path_index - 1; j >= 0; j--) {
        float p[3], d[3];
        robot_point_position(autopilot_path_point(bike, j), p);
        v3_sub(d, p, here);
        b = c;
        c = v3_dot(d, f);
        examined++;
        if (c < 0) {
            stop = j;
            break;
        }
    }
    float result = static_cast<float>(stop + 1);
    if (examined >= 2 && b > 0 && b != c)
        result += clampf(-c / (b - c), 0, 1);
    return result;
}

float autopilot_traction_throttle(const Bike *bike, float speed, float throttle)
{
    if (speed >= TRACTION_SPEED || bike->rear_contact.depth <= 0)
        return throttle;
    float slip = v3_length(bike->rear_contact.point_velocity);
    float most = clampf(1 - (slip - TRACTION_SLIP) / TRACTION_SLIP_RANGE, TRACTION_LEAST, 1);
    return std::fmin(throttle, most);
}

void autopilot_speed_control(Bike *bike, float current, float target)
{
    bool crashed = bike->crash_timer > 0;
    if (bike->rear_contact.depth <= 0) {
        bike_set_front_brake(bike, 0);
        bike_set_rear_brake(bike, 0);
        float front[3], rear[3], omega[3];
        bike_body_position(bike->bodies[BIKE_BODY_FRONT_WHEEL], front);
        bike_body_position(bike->bodies[BIKE_BODY_REAR_WHEEL], rear);
        robot_frame_angular_velocity(bike, omega);
        if ((front[1] < rear[1] && omega[0] < 0) || omega[0] < -PI_F / 4) {
            bike_set_throttle(bike, crashed ? 0 : 1);
            bike_set_clutch(bike, 0.125f);
        } else {
            bike_set_throttle(bike, 0);
            if (front[1] > rear[1] + 1 && omega[0] >= -PI_F / 8) {
                bike_set_clutch(bike, 0);
                bike_set_rear_brake(bike, 1);
            } else {
                bike_set_clutch(bike, 0.125f);
            }
        }
        return;
    }
    bike_set_throttle(bike, crashed ? 0 : clampf(target - current, 0, 1));
    float brake = clampf(current - target, 0, 1);
    bike_set_front_brake(bike, brake);
    bike_set_rear_brake(bike, brake);
    if (bike->gear > 0) {
        bike_set_clutch(bike, 1);
    } else {
        float rpm = bike->engine_speed * 9.549296f;
        bike_set_clutch(bike, clampf((rpm - (bike->info.downshift_rpm - 1000)) / 1000, 0, 1));
    }
}

float autopilot_turn_radius(const Bike *bike, const float target[3], float r, const VelocityFrame &frame)
{
    float here[3], d[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], here);
    v3_sub(d, target, here);
    float x = v3_dot(d, frame.row[0]);
    float z = -v3_dot(d, frame.row[2]);
    if (!(z > 0))
        return x >= 0 ? 10.0f : -10.0f;
    // The point of the current circle nearest to the target; a circle too
    // large to hold in floats is the straight line ahead.
    float qx, qz;
    if (!std::isfinite(r) || std::fabs(r) > 1e6f) {
        qx = 0;
        qz = z;
    } else {
        float cx = r - x, cz = -z;
        float len = std::sqrt(cx * cx + cz * cz);
        qx = r - std::fabs(r) * cx / len;
        qz = -std::fabs(r) * cz / len;
    }
    float x2 = x + 2 * (x - qx), z2 = z + 2 * (z - qz);
    if (x2 >= 0 && x2 < 0.000001f)
        x2 = 0.000001f;
    else if (x2 < 0 && x2 > -0.000001f)
        x2 = -0.000001f;
    return (x2 * x2 + z2 * z2) / (2 * x2);
}

void autopilot_box_corners(float out[4][3], const float centre[3], const VelocityFrame &frame, float left,
                           float front, float right, float back)
{
    const float o[4] = {left, left, right, right};
    const float q[4] = {front, back, back, front};
    for (int k = 0; k < 4; k++)
        for (int c = 0; c < 3; c++)
            out[k][c] = centre[c] + o[k] * frame.row[0][c] + q[k] * frame.row[2][c];
}

float autopilot_follow_speed(Bike *bike, float r, const VelocityFrame &frame, float v, float target,
                             const Bike *other)
{
    float a = std::fmin(static_cast<float>(physics.tick - robot_race_gate_drop_tick()) * DT, 100.0f);
    float alpha = clampf((a - 3) * 0.5f, 0, 1) * clampf((120 - a) / 100, 0, 1);
    float gap = 8 * alpha + 12;
    float p[3], centre[3], q[3], d[3], u[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
    if (std::isfinite(r))
        v3_add_scaled(centre, p, frame.row[0], r);
    else
        v3_copy(centre, p);
    bike_body_position(other->bodies[BIKE_BODY_FRAME], q);
    float dist = v3_distance(q, p);
    v3_sub(d, q, centre);
    bike_body_velocity(other->bodies[BIKE_BODY_FRAME], u);
    float dd = v3_length_sq(d);
    float w3[3];
    if (dd > 0 && std::isfinite(dd))
        v3_add_scaled(w3, u, d, -v3_dot(u, d) / dd);
    else
        v3_copy(w3, u);
    float w = v3_dot(w3, frame.row[2]) < 0 ? v3_length(w3) : 0;
    if (dist < gap)
        return std::fmin((1 - 0.25f * alpha) * w, target);
    if (w < target) {
        float e = (v - w) * 0.2f;
        float y = (v * e - 2.5f * e * e) - (w * e + dist);
        if (y > -gap) {
            float f = clampf((y + gap) / 3, 0, 1);
            target += (w - target) * f;
            for (int &id : bike->followed_lines)
                id = 0;
        }
    }
    return target;
}

void autopilot_follow_path(Bike *bike)
{
    // 1. No path point reached for 3 s: the recovery takes over.
    if (static_cast<float>(physics.tick - bike->advance_tick) * DT > 3) {
        bike->recovery_count = 3;
        return;
    }
    int n = bike->robot_path.count;
    if (n <= 0)
        return;
    dBodyID frame_body = bike->bodies[BIKE_BODY_FRAME];
    bool crashed = bike->crash_timer > 0;

    // 2. The target speed from the recorded speeds.
    bike_set_sit_dab(bike, 0);
    float p = autopilot_path_position(bike);
    int i = static_cast<int>(p);
    float si = std::fabs(autopilot_path_point(bike, i).speed);
    float target = si + (std::fabs(autopilot_path_point(bike, i + 1).speed) - si) * (p - static_cast<float>(i));

    float here[3], vel[3];
    bike_body_position(frame_body, here);
    bike_body_velocity(frame_body, vel);
    float v = v3_length(vel);

    // 3. A jump ahead: two airborne points in a row.
    int k = -1;
    for (int j = i; j < std::min(i + 20, n) - 1 && k < 0; j++)
        if (autopilot_path_point(bike, j).speed < 0 && autopilot_path_point(bike, j + 1).speed < 0)
            k = j;
    float tj = 1000000;
    if (k >= 0) {
        float pi3[3];
        robot_point_position(autopilot_path_point(bike, i), pi3);
        tj = static_cast<float>(k - i) * 0.25f + v3_distance(pi3, here) / std::fmax(v, 0.001f);
    }

    // 4. The load, the lean rate limit and the current circle.
    VelocityFrame frame = autopilot_velocity_frame(bike);
    float lean = bike_lean_angle(frame_body);
    float omega[3];
    robot_frame_angular_velocity(bike, omega);
    float load = static_cast<float>(bike->front_contact.feedback.f1[1] + bike->rear_contact.feedback.f1[1]) /
                 (32 * bike->total_mass);
    float G = std::isfinite(load) ? std::fmax(1.0f, load - 1) : 1.0f;
    float rho = PI_F / G;
    float tan_lean = std::tan(lean);
    float r = std::fabs(tan_lean) > 1e-9f ? -v * v / (32 * G * tan_lean) : INFINITY;

    // 5. Slowing behind a bike ahead.
    if (const Bike *other = bike_ahead(bike, frame))
        target = autopilot_follow_speed(bike, r, frame, v, target, other);

    // 6. The look-ahead point and the steering gain.
    float look[3];
    float gain = 4;
    if (bike->gates_passed < 1) {
        path_point_at(bike, p + 4, look);
    } else {
        int m = 0;
        for (int j = i + 1; j < std::min(i + 7, n); j++) {
            float pj[3], d[3];
            robot_point_position(autopilot_path_point(bike, j), pj);
            v3_sub(d, pj, here);
            float ahead = -(d[0] * frame.row[2][0] + d[2] * frame.row[2][2]);
            float side = std::fabs(d[0] * frame.row[0][0] + d[2] * frame.row[0][2]);
            if (!(ahead > 0) || side > 0.125f * ahead)
                break;
            m++;
        }
        float h = std::fmin(1.0f, (20 - m) / 17.0f);
        gain = 4 * h;
        rho *= h;
        if (tj >= 2) {
            path_point_at(bike, p + (m > 4 && std::fabs(lean) < PI_F / 8 ? 3 : 2), look);
        } else {
            float beta = clampf(2 * (2 - tj), 0, 1);
            float a[3], b0[3], b3[3], moved[3];
            robot_point_position(autopilot_path_point(bike, i + 3), a);
            robot_point_position(autopilot_path_point(bike, k), b0);
            robot_point_position(autopilot_path_point(bike, k + 3), b3);
            for (int c = 0; c < 3; c++) {
                moved[c] = here[c] + b3[c] - b0[c];
                look[c] = a[c] + beta * (moved[c] - a[c]);
            }
        }
    }

    // 7. The lean that rides the circle through the look-ahead point.
    float R = autopilot_turn_radius(bike, look, r, frame);
    float wanted = std::atan2(-v * v / R, 32 * G);

    // 8. Grip and slope under the coming points and the front wheel.
    float unlimited = wanted;
    for (int j = 4; j >= 0; j--) {
        const RobotLinePoint &pt = autopilot_path_point(bike, i + j);
        wanted = limit_lean(bike, pt.x, pt.z, lean, wanted);
    }
    float fw[3], fv[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRONT_WHEEL], fw);
    bike_body_velocity(bike->bodies[BIKE_BODY_FRONT_WHEEL], fv);
    wanted = limit_lean(bike, fw[0] + 0.25f * fv[0], fw[2] + 0.25f * fv[2], lean, wanted);
    if (wanted != unlimited) {
        target = std::fmin(target, std::sqrt(std::tan(std::fabs(wanted)) * G * std::fabs(R) * 32));
        bike->lean_limit_tick = physics.tick;
    }

    // 9, 10. Throttle factor, low speeds. A front wheel in the air keeps the
    // sliding speed of its last contact, often of the take-off kicking it
    // up: it slides on nothing, and the throttle that holds the bike's
    // attitude in the air must not be cut for it.
    float kappa = 1;
    if (bike->front_contact.depth > 0)
        kappa = clampf((16 - v3_length(bike->front_contact.point_velocity)) / 16, 0, 1);
    if (v < 7.5f) {
        wanted = 0;
        kappa = 1;
    } else if (v < 10) {
        float h = (v - 7.5f) * 0.4f;
        wanted *= h;
        kappa = 1 - (1 - kappa) * h;
    }

    // 11. Before a jump: throttle on, keep the speed, come upright.
    if (tj < 3) {
        float h = clampf((3 - tj) / 2, 0, 1);
        kappa += (1 - kappa) * h;
        target += (std::fmax(v, std::fabs(autopilot_path_point(bike, i).speed) + 2) - target) * h;
        float bound = PI_F / 2 - 7 * PI_F / 16 * h;
        wanted = clampf(wanted, -bound, bound);
        rho += (PI_F / 8 - rho) * clampf((3 - tj) / 3, 0, 1);
    }

    // 12. Countersteering towards the wanted roll rate.
    float e = (wanted - lean) * gain;
    if ((lean >= 0 && e < 0) || (lean < 0 && e >= 0))
        rho *= 2;
    e = clampf(e, -rho, rho);
    float err = e - omega[2];
    float c = err - clampf(err, -0.125f, 0.125f);
    float servo = bike_steering_servo(bike, bike_front_wheel_heading(bike));
    float steer = servo;
    if (bike->front_contact.depth > 0) {
        float q = clampf((4 - v3_length(bike->front_contact.point_velocity)) / 4, 0, 1);
        steer = servo + (-4 * c - servo) * q;
    }
    bike_set_steer(bike, clampf(steer, -1, 1));

    // 13, 14. Throttle and brakes, the throttle smoothed.
    autopilot_speed_control(bike, v, target);
    float tau = kappa * bike->throttle;
    if (static_cast<float>(physics.tick) * DT >= static_cast<float>(bike->lean_limit_tick) * DT + 0.125f)
        bike->robot_throttle = clampf(tau, bike->robot_throttle - 1.0f / 32, 1);
    else
        bike->robot_throttle = clampf(tau, 0, bike->robot_throttle + 1.0f / 32);
    if (!std::isfinite(bike->robot_throttle))
        bike->robot_throttle = 0;
    float throttle = autopilot_traction_throttle(bike, v, clampf(bike->robot_throttle, 0, 1));
    bike_set_throttle(bike, crashed ? 0 : throttle);
}

void autopilot_notes_begin()
{
    noted.valid = robot_race.bikes && robot_race.bike_slots <= NOTED_SLOTS_MAX;
    noted.slots = noted.valid ? robot_race.bike_slots : 0;
}

void autopilot_note_bike(const Bike *bike)
{
    if (!noted.valid || !bike || bike->broken)
        return;
    int s = bike->slot;
    if (s < 0 || s >= noted.slots || robot_race.bikes[s] != bike) {
        s = 0;
        while (s < noted.slots && robot_race.bikes[s] != bike)
            s++;
    }
    if (s < noted.slots)
        note_bike(bike, noted.bikes[s]);
}

void autopilot_forget_bikes()
{
    noted.valid = false;
}
