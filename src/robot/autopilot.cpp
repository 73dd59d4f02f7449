#include "robot/autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "bike/physics_world.h"
#include "platform/kova_log.h"
#include "resources/random.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "robot/robot_follower.h"
#include "robot/robot_frame.h"
#include "robot/robot_lines.h"
#include "robot/robot_race.h"

const RobotPersonality robot_personalities[ROBOT_PERSONALITY_COUNT] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},   {"pell", 0, 0, 1.0f, 0.2f, 0.4f},  {"kestra", 2, 1, 10.0f, 0.2f, 0.4f},
    {"varo", 1, 0, 10.0f, 0.0f, 0.1f},   {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

namespace {

constexpr float DT = PHYSICS_DT;
constexpr int L = ROBOT_LINES_PER_SECTION;
constexpr int PICK_SECTIONS = 8;
// Below this speed (ft/s) a recovering robot turns towards a point beside
// or behind it on the spot, with a turning moment of this much per slug of
// the bike (as a rider turning a stopped bike round on his feet).
constexpr float RECOVERY_TURN_SPEED = 12.0f;
constexpr float TURN_FORCE_PER_SLUG = 320.0f;
// A robot riding back that stays below STALL_SPEED (ft/s) for STALL_TICKS
// is stuck (a wheel hung on a bank, spinning on a slope): it walks the bike
// for as long, then rides again.
constexpr float STALL_SPEED = 2.0f;
constexpr int STALL_TICKS = 256;
// A rider back on the seat after a fall whose bike still leans more than
// PICK_UP_LEAN (rad) while it stands or creeps (below PICK_UP_SPEED, ft/s)
// first stands it up with his feet.
constexpr float PICK_UP_LEAN = PI_F / 8;
constexpr float PICK_UP_SPEED = 5.0f;

float uniform()
{
    return static_cast<float>(mt_next() & 0x7fffffffu) * 4.656612873077393e-10f;
}

RobotLinePoint *path_at(Bike *bike, int index)
{
    int n = bike->robot_path.count;
    return static_cast<RobotLinePoint *>(dynarray_at(&bike->robot_path, clampi(index, 0, n - 1)));
}

void set_gear_for_start(Bike *bike)
{
    bike->gear = bike->info.gear_ratios[1] > 0 ? 1 : 0;
}

void hold_at_gate(Bike *bike, float throttle)
{
    bool crashed = bike->crash_timer > 0;
    bike_set_sit_dab(bike, crashed ? 0 : 1);
    bike->flags &= ~BIKE_FLAG_AUTO_SHIFT;
    bike_set_clutch(bike, 0);
    bike_set_front_brake(bike, 1);
    bike_set_rear_brake(bike, 1);
    bike_set_steer(bike, 0);
    set_gear_for_start(bike);
    bike_set_throttle(bike, crashed ? 0 : throttle);
}

// 1. The point the robot heads for is reached: move on to the next.
void advance(Bike *bike)
{
    int n = bike->robot_path.count;
    if (bike->path_index < 0 || bike->path_index >= n)
        return;
    float r = bike->recovery_count == 3 ? 30.0f : 60.0f;
    float here[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], here);
    const RobotLinePoint &p = *path_at(bike, bike->path_index);
    float dx = p.x - here[0], dz = p.z - here[2];
    float d2 = dx * dx + dz * dz;
    if (!(d2 < r * r))
        return;
    if (d2 > 16 && bike->path_index > 0) {
        const RobotLinePoint &q = *path_at(bike, bike->path_index - 1);
        float sx = p.x - q.x, sz = p.z - q.z;
        float f[3];
        robot_frame_forward(bike, f);
        if (sx * sx + sz * sz > 1 && sx * f[0] + sz * f[2] < 0)
            return;
    }
    bike->path_index++;
    bike->advance_tick = physics.tick;
    if (bike->path_index >= n) {
        bike->robot_path.count = 0;
        bike->path_index = 0;
    }
    if (bike->recovery_count > 0)
        bike->recovery_count--;
}

int choose_mode(const Bike *bike, const RobotPersonality &who)
{
    int gap = 0;
    int slot0, slot1, crossings0, crossings1;
    if (robot_race.standing && robot_race.standing(0, &slot0, &crossings0) &&
        robot_race.standing(1, &slot1, &crossings1) && slot0 == bike->slot && robot_race.bikes && slot1 >= 0 &&
        slot1 < robot_race.bike_slots && robot_race.bikes[slot1]) {
        int k = crossings1 - 1;
        int a = bike_get_gate_time(bike, k), b = bike_get_gate_time(robot_race.bikes[slot1], k);
        if (a >= 1 && b >= 1 && b > a)
            gap = b - a;
    }
    return static_cast<float>(gap) * DT <= who.lead_seconds ? who.mode_close : who.mode_leading;
}

// How well a line continues the path.
float line_match(Bike *bike, const RobotLine &line)
{
    int n = bike->robot_path.count;
    if (n < 3) {
        if (line.point_count <= 0)
            return 0;
        float here[3], first[3];
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], here);
        robot_point_position(line.points[0], first);
        float c = clampf((100 - v3_distance(here, first)) / 96, 0, 1);
        return 10 * c * c * c;
    }
    if (line.point_count < 2)
        return 0;
    float p0[3], p1[3], p2[3], c[3];
    robot_point_position(*path_at(bike, n - 3), p0);
    robot_point_position(*path_at(bike, n - 2), p1);
    robot_point_position(*path_at(bike, n - 1), p2);
    circle_centre_xz(c, p0, p1, p2);
    float R = std::hypot(p2[0] - c[0], p2[2] - c[2]);
    float s = std::fabs(path_at(bike, n - 1)->speed);
    float d0 = std::hypot(line.points[0].x - c[0], line.points[0].z - c[2]);
    float d1 = std::hypot(line.points[1].x - c[0], line.points[1].z - c[2]);
    float s0 = std::fabs(line.points[0].speed);
    float shape = clampf((5 - std::fabs(R - d0)) / 3.5f, 0, 1) * clampf((3 - std::fabs(d1 - d0)) / 2, 0, 1);
    return clampf((15 - (s - s0)) / 5, 0, 1) * shape * shape * shape;
}

void append_point(Bike *bike, const RobotLinePoint &p)
{
    if (!bike->robot_path.items)
        dynarray_create(&bike->robot_path, sizeof(RobotLinePoint));
    dynarray_append(&bike->robot_path, &p);
}

// Appends the line and bends the points before it into a smooth curve.
void splice(Bike *bike, const RobotLine &line)
{
    int o = bike->robot_path.count;
    int s = std::max(o - 5, bike->path_index);
    for (int j = 0; j < line.point_count; j++)
        append_point(bike, line.points[j]);
    if (bike->robot_path.count != o + line.point_count || s >= o)
        return;
    RobotLinePoint ps = *path_at(bike, s), po = *path_at(bike, o);
    if (ps.speed < 0 || po.speed < 0)
        return;
    float P0[3], T0[3], P1[3], T1[3], next[3];
    float span = static_cast<float>(o - s);
    if (s == 0) {
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], P0);
        robot_frame_forward(bike, T0);
        v3_scale(T0, T0, 7.5f * static_cast<float>(o));
    } else {
        float prev[3];
        robot_point_position(ps, P0);
        robot_point_position(*path_at(bike, s - 1), prev);
        v3_sub(T0, P0, prev);
        v3_scale(T0, T0, span);
    }
    robot_point_position(po, P1);
    robot_point_position(*path_at(bike, o + 1), next);
    v3_sub(T1, next, P1);
    v3_scale(T1, T1, span);
    float c2[3], c3[3];
    for (int c = 0; c < 3; c++) {
        c2[c] = 3 * (P1[c] - P0[c]) - 2 * T0[c] - T1[c];
        c3[c] = 2 * (P0[c] - P1[c]) + T0[c] + T1[c];
    }
    for (int j = s + 1; j < o; j++) {
        float w = static_cast<float>(j - s) / span;
        RobotLinePoint *p = path_at(bike, j);
        float pos[3];
        for (int c = 0; c < 3; c++)
            pos[c] = P0[c] + T0[c] * w + c2[c] * w * w + c3[c] * w * w * w;
        p->x = pos[0];
        p->y = pos[1];
        p->z = pos[2];
        p->speed = std::fmin(p->speed, ps.speed + (po.speed - ps.speed) * w);
        p->attitude = ps.attitude + (po.attitude - ps.attitude) * w;
    }
}

// 2. The line of the next section, picked by score and spliced on.
void pick_line(Bike *bike)
{
    int n = bike->robot_path.count;
    if (bike->path_index < n - 10 || !robot_lines || bike->finished)
        return;
    int r = robot_lines_row(bike->next_line_section);
    if (r < 0)
        return;
    RobotLineSection &row = robot_lines[r];
    bool any = false;
    for (const RobotLine &line : row.lines)
        any = any || line.point_count > 0;
    if (!any)
        return;
    const RobotPersonality &who = robot_personalities[clampi(bike->personality, 1, ROBOT_PERSONALITY_COUNT - 1)];
    int mode = choose_mode(bike, who);

    static unsigned char back[PICK_SECTIONS][L][L];
    static int cost[L][L];
    robot_lines_chain_costs(back, cost, bike->next_line_section, PICK_SECTIONS, mode);
    float rowmin[L], weight[L];
    float best = 0;
    for (int a = 0; a < L; a++) {
        int m = cost[a][0];
        for (int j = 1; j < L; j++)
            m = std::min(m, cost[a][j]);
        rowmin[a] = static_cast<float>(m);
        best = a == 0 ? rowmin[a] : std::fmin(best, rowmin[a]);
    }
    for (int a = 0; a < L; a++)
        weight[a] = rowmin[a] <= 0 ? 1.0f : best / rowmin[a];
    float t = static_cast<float>(physics.tick) * DT;
    if (mode < ROBOT_LINE_MODES && robot_best_lines[mode]) {
        float h = clampf((t - 40) * 0.05f, 0, 1);
        int preferred = robot_best_lines[mode][r];
        for (int a = 0; a < L; a++)
            if (preferred != 0 && row.lines[a].id == preferred)
                weight[a] += (1 - weight[a]) * h;
    }
    if (r == 0)
        for (float &w : weight)
            w = w * 0.2f + 0.8f;
    int picked = 0;
    float best_score = 0, picked_match = 0;
    for (int a = 0; a < L; a++) {
        const RobotLine &line = row.lines[a];
        float match = line_match(bike, line);
        float fresh = clampf(static_cast<float>(physics.tick - line.last_picked_tick) * DT / 3, 0, 1);
        float score = weight[a] * fresh + match;
        if (score > best_score) {
            best_score = score;
            picked = a;
            picked_match = match;
        }
    }
    RobotLine &line = row.lines[picked];
    if (options.verbose)
        kova_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", picked, weight[picked],
                 picked_match, static_cast<float>(physics.tick - line.last_picked_tick) * DT);
    line.last_picked_tick = physics.tick;
    if (line.point_count > 0) {
        const RobotLinePoint &end = line.points[line.point_count - 1];
        for (RobotLine &other : row.lines) {
            if (other.point_count <= 0)
                continue;
            const RobotLinePoint &e = other.points[other.point_count - 1];
            float dx = e.x - end.x, dy = e.y - end.y, dz = e.z - end.z;
            if (dx * dx + dy * dy + dz * dz < 9)
                other.last_picked_tick = physics.tick;
        }
    }
    if (line.point_count <= 0)
        return;
    int section = bike->next_line_section;
    bike->followed_lines[section & 3] = line.id;
    bike->next_line_section++;
    if (bike->path_index > 30) {
        int drop = bike->path_index - 30;
        auto *items = static_cast<RobotLinePoint *>(bike->robot_path.items);
        std::memmove(items, items + drop, sizeof(RobotLinePoint) * (bike->robot_path.count - drop));
        bike->robot_path.count -= drop;
        bike->path_index = 30;
    }
    if (bike->robot_path.count == 0)
        for (int i = 0; i < 5; i++)
            append_point(bike, line.points[0]);
    const int line_start = bike->robot_path.count;
    splice(bike, line);
    if (section == 0) {
        // The first point of the line past its rider's wait at the gate.
        // The search starts at the line itself: the blend before it runs
        // from the robot's own slot, which may lie more than 10 ft from
        // where the line's rider started, and a blend point taken for the
        // start would lie beside or behind the robot once it rides off.
        int count = bike->robot_path.count, j = std::max(1, line_start);
        float p0[3];
        robot_point_position(*path_at(bike, 0), p0);
        for (; j < count; j++) {
            float pj[3];
            robot_point_position(*path_at(bike, j), pj);
            if (v3_distance(pj, p0) * v3_distance(pj, p0) > 100)
                break;
        }
        bike->path_index = j;
        bike->advance_tick = static_cast<int>(30 / DT);
    }
}

// The start's clock: the tick, the flagger's start and the gate drop, in
// seconds.
struct StartClock {
    float t, tf, tg;
};

StartClock start_clock()
{
    return {static_cast<float>(physics.tick) * DT, static_cast<float>(robot_race_flagger_tick()) * DT,
            static_cast<float>(robot_race_gate_drop_tick()) * DT};
}

// Whether start_procedure draws from the random stream this tick: each time
// it sets the start timer.
bool start_draws(const Bike *bike)
{
    const auto [t, tf, tg] = start_clock();
    if (t >= tg + 5)
        return false;
    const float st = bike->start_timer;
    if (st == 0)
        return true;
    if (t < tf)
        return st < 0 ? t > -st : t > st;
    return st <= tf || (st < tg && !(t < st));
}

// 4. The start: blips at the gate, revving, the reaction and the launch.
// True while it holds the bike.
bool start_procedure(Bike *bike)
{
    const auto [t, tf, tg] = start_clock();
    if (t >= tg + 5)
        return false;
    bool crashed = bike->crash_timer > 0;
    float &st = bike->start_timer;
    if (st == 0)
        st = static_cast<float>(mt_next() & 0x7fffffffu) * 9.313225746154785e-10f;
    if (t < tf) {
        if (st < 0) {
            hold_at_gate(bike, crashed ? 0 : 1);
            if (t > -st)
                st = std::fmin(t + 2 + 0.5f * uniform(), tf);
        } else {
            hold_at_gate(bike, 0);
            if (t > st)
                st = -(t + 0.25f + 0.5f * uniform());
        }
        return true;
    }
    if (st <= tf)
        st = tf + 0.125f + 0.375f * uniform();
    if (st < tg) {
        if (t < st) {
            hold_at_gate(bike, 0);
            return true;
        }
        const RobotPersonality &who = robot_personalities[clampi(bike->personality, 1, ROBOT_PERSONALITY_COUNT - 1)];
        st = tg + who.reaction_min + (who.reaction_max - who.reaction_min) * uniform();
    }
    if (t < st) {
        hold_at_gate(bike, crashed ? 0 : 1);
        return true;
    }
    if (t < st + 2) {
        autopilot_launch(bike, t - st);
        return true;
    }
    return false;
}

// Standing: feet down, throttle shut, clutch out, both brakes on, the bars
// straight.
void stand_feet_down(Bike *bike)
{
    bike_set_sit_dab(bike, 1);
    bike_set_steer(bike, 0);
    bike_set_clutch(bike, 0);
    bike_set_throttle(bike, 0);
    bike_set_front_brake(bike, 1);
    bike_set_rear_brake(bike, 1);
}

// 5. Riding back to the path, walking the bike, restarting elsewhere.
void recover(Bike *bike)
{
    int n = bike->robot_path.count;
    if (n <= 0)
        return;
    if (static_cast<float>(physics.tick - bike->advance_tick) * DT > 40) {
        bike->recovery_count = 3;
        bike->path_index = physics.tick % n;
        bike->advance_tick = physics.tick;
    }
    const RobotLinePoint &P = *path_at(bike, bike->path_index);
    int p = static_cast<int>(autopilot_path_position(bike));
    int k = -1;
    for (int j = p; j < std::min(p + 20, n) - 1 && k < 0; j++)
        if (path_at(bike, j)->speed < 0 && path_at(bike, j + 1)->speed < 0)
            k = j;
    bool crashed = bike->crash_timer > 0;
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float v = bike_speed(bike);
    float here[3], to[3], local[3];
    bike_body_position(frame, here);
    float pp[3];
    robot_point_position(P, pp);
    v3_sub(to, pp, here);
    robot_world_to_frame(bike, to, local);
    float x = local[0], z = local[2];
    // A slow bike does not lean into a turn: riding off towards a point
    // beside or behind it takes it far from the track before it comes
    // round, or never brings it round at all. Once its rider is up he turns
    // it round on the spot, feet down, until the point lies ahead.
    bool turn_on_spot = std::fabs(x) > -z && v < RECOVERY_TURN_SPEED && !crashed;
    // Stuck while riding back (a wheel hung on a bank, spinning on a
    // slope): walked out, then ridden again.
    bool walk_out = false;
    int stalled = bike->recovery_stall_tick >= 0 ? physics.tick - bike->recovery_stall_tick : -1;
    if (crashed || (stalled < STALL_TICKS && (v >= STALL_SPEED || turn_on_spot)))
        bike->recovery_stall_tick = -1;
    else if (stalled < 0 || stalled >= 2 * STALL_TICKS)
        bike->recovery_stall_tick = physics.tick;
    else if (stalled >= STALL_TICKS)
        walk_out = true;
    bool walking = static_cast<float>(physics.tick - bike->advance_tick) * DT > 19 || walk_out;
    if (turn_on_spot && !walking) {
        bike->recovery_count = 3;  // the point is not well ahead
        static constexpr float UP[3] = {0, 1, 0};
        bike_world_axis_motor(frame, UP, x >= 0 ? -PI_F / 2 : PI_F / 2, TURN_FORCE_PER_SLUG * bike->total_mass);
        stand_feet_down(bike);
        return;
    }
    if (!walking) {
        float omega[3];
        robot_frame_angular_velocity(bike, omega);
        bike_set_sit_dab(bike, 0);
        float lean = bike_lean_angle(frame);
        float mu;
        if (v < 10) {
            bike_set_sit_dab(bike, 1);
            mu = 1.0f / 6;
        } else if (v < 20) {
            mu = ((v - 10) * 0.1f * 2 / 3 + 1.0f / 3) * 0.5f;
        } else {
            mu = 0.5f;
        }
        float wanted;
        if (std::fabs(x) <= -z)
            wanted = z != 0 ? clampf(0.5f * x / z, -mu, mu) : 0;
        else
            wanted = x >= 0 ? -mu : mu;
        if (-z < 4 * std::fabs(x) || (k >= 0 && k <= p + 8))
            bike->recovery_count = 3;
        bike_set_steer(bike, clampf(2 * (omega[2] - clampf(4 * (wanted - lean), -4, 4)), -1, 1));
        autopilot_speed_control(bike, v, 15);
        bike_set_throttle(bike, autopilot_traction_throttle(bike, v, bike->throttle));
        return;
    }
    // Walk the bike: pull its front wheel towards the point, carry half its weight.
    float front[3], d[3], pull[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRONT_WHEEL], front);
    v3_sub(d, front, pp);
    v3_normalise(d);
    v3_scale(pull, d, -5);
    bike_match_velocity(bike->bodies[BIKE_BODY_FRONT_WHEEL], 2000, pull);
    dBodyAddForce(frame, 0, 16 * bike->total_mass, 0);
    dJointID steering = bike->joints[BIKE_JOINT_STEERING];
    float angle = static_cast<float>(dJointGetHingeAngle(steering) + dJointGetHingeAngleRate(steering));
    bike_set_steer(bike, clampf(-0.25f * angle, -1, 1));
    bike_set_sit_dab(bike, crashed ? 0 : 1);
    bike_set_clutch(bike, 0);
    bike_set_throttle(bike, 0);
    bike_set_front_brake(bike, 0);
    bike_set_rear_brake(bike, 0);
}

// A rider back on the seat often finds the bike still lying on its side:
// ridden off so, throttle open, it goes down again at once, and in a pack
// takes others with it. He stands it up with his feet first, brakes on
// (the foot-down support of the control step lifts it). Not once the bike
// is being walked: a bike that will not come up is walked out.
bool pick_up_bike(Bike *bike)
{
    if (bike->crash_timer > 0 || static_cast<float>(physics.tick - bike->advance_tick) * DT > 19)
        return false;
    if (std::fabs(bike_lean_angle(bike->bodies[BIKE_BODY_FRAME])) <= PICK_UP_LEAN ||
        bike_speed(bike) >= PICK_UP_SPEED)
        return false;
    stand_feet_down(bike);
    bike->robot_throttle = 0;
    return true;
}

}  // namespace

void autopilot_set_personality(Bike *bike, const char *name)
{
    if (!bike)
        return;
    for (int i = 1; i < ROBOT_PERSONALITY_COUNT; i++)
        if (name && std::strcmp(robot_personalities[i].name, name) == 0) {
            bike->personality = i;
            return;
        }
    kova_log("auto pilot personality '%s' not found\n", name ? name : "");
    bike->personality = 1;
}

float autopilot_launch(Bike *bike, float seconds)
{
    float c = 4 * seconds;
    if (c < 0.75f) {
        bike->flags &= ~BIKE_FLAG_AUTO_SHIFT;
        set_gear_for_start(bike);
        c = std::fmax(c, 0.0f);
    } else {
        bike->flags |= BIKE_FLAG_AUTO_SHIFT;
        c = std::fmin(c, 1.0f);
    }
    bool crashed = bike->crash_timer > 0;
    bike_set_throttle(bike, crashed ? 0 : 1);
    bike_set_sit_dab(bike, crashed ? 0 : clampf(1 - c, 0, 1));
    bike_set_clutch(bike, c);
    bike_set_front_brake(bike, 0);
    bike_set_rear_brake(bike, 0);
    bike_set_steer(bike, 0);
    return c;
}

bool autopilot_touches_race(const Bike *bike)
{
    if (!bike || bike->personality == 0 || bike->broken)
        return false;
    // pick_line picks once the point followed, moved on by one at most (or
    // the path emptied at its end), is within 10 of the path's end.
    if (robot_lines && !bike->finished && bike->path_index + 1 >= bike->robot_path.count - 10)
        return true;
    return start_draws(bike);
}

void autopilot_update(Bike *bike)
{
    if (!bike || bike->personality == 0 || bike->broken)
        return;
    bike->flags |= STOP_WHEELIES_ENGINE_CUT | STOP_WHEELIES_FRONT_BRAKE_CUT | BIKE_FLAG_FRONT_ABS |
                   BIKE_FLAG_REAR_ABS | BIKE_FLAG_AUTO_SHIFT;
    advance(bike);
    pick_line(bike);
    // A finished robot rides out its path and stops. One that cannot (the
    // robots finished before it stand in its way) stops where it is rather
    // than try to ride back to a path that ends among them.
    if (bike->finished && static_cast<float>(physics.tick - bike->advance_tick) * DT > 3) {
        bike->robot_path.count = 0;
        bike->path_index = 0;
    }
    if (bike->path_index >= bike->robot_path.count) {
        stand_feet_down(bike);
        return;
    }
    if (start_procedure(bike))
        return;
    if (pick_up_bike(bike))
        return;
    if (bike->recovery_count == 0)
        autopilot_follow_path(bike);
    else
        recover(bike);
}
