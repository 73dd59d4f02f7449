// Racing lines for the robots of every default track, ridden: a robot rides
// the track's designed centre line with the path follower, its ride recorded
// through the line recording of a human rider's (a point every 32 ticks,
// offered at the end of the following section), and the recorded lines are
// the track's lines file of the skill (novice, amateur, expert). The centre
// line's speeds are planned for the corners' radii and the grip,
// acceleration and braking of the skill; where the rider falls, the planned
// speed before that place is lowered and the track ridden again, until a
// ride is clean, a robot riding the recorded lines stays up too, and a pack
// of robots racing on them falls no more than seldom.
// Headless and deterministic: the same data set gives the same files.
//
//   rl_linegen [--quick] <game folder> <list of files written>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bike/bike.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "dg_track.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"
#include "robot/robot_lines.h"
#include "robot/robot_scene.h"
#include "track/track.h"

namespace {

// How a skill rides the centre line: top speed, sideways grip,
// acceleration and braking.
struct Skill {
    float top_speed;  // ft/s
    float grip;       // ft/s² across the path
    float accel;      // ft/s²
    float brake;      // ft/s²
};

constexpr Skill SKILLS[ROBOT_SKILLS] = {
    {36, 12, 7, 9},
    {46, 16, 10, 12},
    {56, 20, 13, 15},
};

constexpr char MODEL[] = "crf250(2009)";
constexpr float FRAME_HEIGHT = 2.0f;  // the frame body rides this high above the track surface
constexpr float STEP = 1.0f;          // ft between samples of the route
constexpr float MIN_SPEED = 16.0f;    // ft/s: the planned speed never drops below
constexpr int RIDE_LAPS = 3;          // lap 1 rides the first-lap sections, laps 2 and 3 the others
constexpr float RIDE_SECONDS = 1200;  // a ride that has not finished by then is a failed one
constexpr int ATTEMPTS = 24;
// Rides per track and skill; 1 with "--quick" (no check ride either): the
// sanitizer builds, whose physics runs many times slower.
int attempts = ATTEMPTS;
// The pack that races the recorded lines, and the falls (of robots riding
// their paths, not recovering) its race may have. Alone, a robot on lines
// at the edge of the grip holds up; in a race, a bike slowed or pushed off
// its line by the one ahead goes down in the whoops and the braking zones,
// and the pack piles up behind it.
constexpr int PACK_ROBOTS = 10;
constexpr int PACK_FALLS_ALLOWED = 2;
// Where a rider fell, the speeds from this far before the place to this far
// after it are lowered by SLOW_DOWN.
constexpr float SLOW_BEFORE = 150, SLOW_AFTER = 20, SLOW_DOWN = 0.85f;
// Braking and accelerating keep at least this part of their level strength
// on any slope.
constexpr float MIN_GRADE_FRACTION = 0.3f;
// A jump's take-off speed is held over this much of the route before its lip.
constexpr float JUMP_CAP_BEFORE = 30;
// Airborne points are jumps within this far of a jump section; elsewhere
// they are bounces.
constexpr float JUMP_SPAN_MARGIN = 15;
// The first line starts at its last point this close to the starting slot.
constexpr float GATE_LEAVE = 10;

// The route of a race: the chute from the starting gate to the lap, then the
// lap over and over.
struct Route {
    const DgTrack *track;
    float chute_rest;  // chute length after the starting gate

    DgPathSample at(float d) const
    {
        if (d < chute_rest)
            return dg_path_at(track->chute, track->chute_gate_s + d);
        return dg_path_at(track->main, std::fmod(d - chute_rest, track->main.length));
    }
};

// Speed caps where falls were met, per STEP of the chute and of the lap.
struct Caps {
    std::vector<float> chute, lap;

    float &at(const Route &route, float d)
    {
        if (d < route.chute_rest)
            return chute[std::clamp(static_cast<int>(d / STEP), 0, static_cast<int>(chute.size()) - 1)];
        float s = std::fmod(d - route.chute_rest, route.track->main.length);
        return lap[std::clamp(static_cast<int>(s / STEP), 0, static_cast<int>(lap.size()) - 1)];
    }
};

// Route distance where timed section j of the race ends.
float section_end(const DgTrack &t, const Route &route, int j, int first_sections, int lap_sections)
{
    if (j < first_sections) {
        const DgGate &g = t.gates[t.first_lap[j]];
        return g.path == 1 ? g.s - t.chute_gate_s : route.chute_rest + g.s;
    }
    int q = (j - first_sections) / lap_sections + 1, r = (j - first_sections) % lap_sections;
    const DgGate &g = t.gates[t.normal_lap[r]];
    return route.chute_rest + static_cast<float>(q) * t.main.length + g.s;
}

// The rise of the track surface per foot along the route at d.
float route_slope(const Route &route, float d)
{
    float back = std::max(0.0f, d - 2 * STEP);
    return (route.at(d + 2 * STEP).height - route.at(back).height) / (d + 2 * STEP - back);
}

// Planned speeds at every STEP of the route up to `length`. Braking and
// accelerating take the slope into account: downhill the brakes stop the
// bike later, uphill the engine gains speed slower.
std::vector<float> plan_speeds(const Route &route, float length, const Skill &skill, Caps &caps)
{
    int n = static_cast<int>(length / STEP) + 2;
    std::vector<float> v(n), slope(n);
    for (int i = 0; i < n; i++) {
        DgPathSample a = route.at(std::max(0.0f, (i - 4) * STEP)), b = route.at((i + 4) * STEP);
        float turn = std::fabs(std::atan2(a.tx * b.tz - a.tz * b.tx, a.tx * b.tx + a.tz * b.tz));
        float radius = turn > 1e-4f ? 8 * STEP / turn : 1e6f;
        v[i] = std::min({skill.top_speed, std::sqrt(skill.grip * radius), caps.at(route, i * STEP)});
        v[i] = std::max(v[i], MIN_SPEED);
        slope[i] = route_slope(route, i * STEP);
    }
    for (int i = n - 2; i >= 0; i--) {
        float brake = std::max(skill.brake + PHYSICS_GRAVITY * slope[i], MIN_GRADE_FRACTION * skill.brake);
        v[i] = std::min(v[i], std::sqrt(v[i + 1] * v[i + 1] + 2 * brake * STEP));
    }
    v[0] = 0;
    for (int i = 1; i < n; i++) {
        float accel = std::max(skill.accel - PHYSICS_GRAVITY * slope[i], MIN_GRADE_FRACTION * skill.accel);
        v[i] = std::min(v[i], std::sqrt(v[i - 1] * v[i - 1] + 2 * accel * STEP));
    }
    return v;
}

// Speed caps at the jumps of the lap: the take-off speed whose flight from
// the lip lands on the landing face, neither short of it (cased) nor past
// it on the flat, held over the take-off face.
void cap_jumps(const DgTrack &t, Caps &caps)
{
    for (int i = 0; i < t.desc->feature_count; i++) {
        const DgFeature &f = t.desc->features[i];
        float lip, landing, start = dg_straight_start(t, f.straight);
        if (start < 0 || !dg_feature_jump(f, &lip, &landing))
            continue;
        float s_lip = start + f.offset + lip, s_land = start + f.offset + landing;
        float rise = dg_path_at(t.main, s_lip).height - dg_path_at(t.main, s_land).height;
        float face = dg_path_at(t.main, s_lip).height - dg_path_at(t.main, s_lip - STEP).height;
        float angle = std::atan(face / STEP), d = s_land - s_lip;
        float drop = rise + d * std::tan(angle);
        if (!(drop > 0))
            continue;
        float c = std::cos(angle);
        float speed = std::sqrt(0.5f * PHYSICS_GRAVITY * d * d / (c * c * drop));
        for (float s = s_lip - JUMP_CAP_BEFORE; s <= s_lip; s += STEP) {
            float &cap = caps.lap[std::clamp(static_cast<int>(s / STEP), 0, static_cast<int>(caps.lap.size()) - 1)];
            cap = std::min(cap, speed);
        }
        if (std::getenv("RL_LINEGEN_VERBOSE"))
            std::printf("  %s: jump %d leaves at %.0f ft along the lap, %.1f ft/s lands it\n", t.desc->name, i, s_lip,
                        speed);
    }
}

float speed_at(const std::vector<float> &v, float d)
{
    int i = std::clamp(static_cast<int>(d / STEP), 0, static_cast<int>(v.size()) - 2);
    float f = std::clamp(d / STEP - static_cast<float>(i), 0.0f, 1.0f);
    return v[i] + (v[i + 1] - v[i]) * f;
}

// The centre line from `from` to `to` at the planned speeds, a point every
// 32 ticks; returns the ticks it takes.
int plan_section(const Route &route, const std::vector<float> &v, float from, float to,
                 std::vector<RobotLinePoint> *points)
{
    constexpr int SAMPLE_TICKS = 32;
    float d = from;
    int ticks = 0;
    while (d < to) {
        if (points && ticks % SAMPLE_TICKS == 0) {
            DgPathSample s = route.at(d);
            points->push_back({s.x, s.height + FRAME_HEIGHT, s.z, std::max(speed_at(v, d), MIN_SPEED), 0.0f});
        }
        d += std::max(speed_at(v, d), MIN_SPEED) * PHYSICS_DT;
        ticks++;
    }
    return ticks;
}

// Fills the loaded tables with the planned centre line, one line a section.
void fill_planned(const DgTrack &t, const Route &route, const std::vector<float> &v)
{
    int sf = robot_lines_first_rows, sn = robot_lines_lap_rows, rows = sf + sn;
    std::vector<int> ticks(rows + 1);
    for (int j = 0; j <= rows; j++) {
        float from = j == 0 ? 0 : section_end(t, route, j - 1, sf, sn);
        ticks[j] = plan_section(route, v, from, section_end(t, route, j, sf, sn), nullptr);
    }
    for (int j = 0; j < rows; j++) {
        std::vector<RobotLinePoint> points;
        float from = j == 0 ? 0 : section_end(t, route, j - 1, sf, sn);
        plan_section(route, v, from, section_end(t, route, j, sf, sn), &points);
        RobotLine &line = robot_lines[j].lines[0];
        robot_line_clear(&line);
        line.points = static_cast<RobotLinePoint *>(xmalloc(sizeof(RobotLinePoint) * points.size()));
        std::copy(points.begin(), points.end(), line.points);
        line.point_count = static_cast<int>(points.size());
        line.section_ticks = ticks[j];
        line.pair_ticks = ticks[j] + ticks[j + 1];
        line.id = ++robot_line_last_id;
    }
    robot_lines_analyze();
}

struct Fall {
    float x, z;
    int row;  // the lines row of the section the rider was in
};

struct Ride {
    std::vector<Fall> falls;  // thrown while following the path (not while recovering)
    int thrown = 0;           // every time, recovering or not
    bool finished = false;
};

// Robots (one alone, or a pack of every personality) ride the race's laps
// on the tables as they stand.
Ride ride(RobotScene *race, int robots)
{
    static const char *const PERSONALITIES[] = {"pell", "kestra", "varo"};
    Ride out;
    race->final_lap = RIDE_LAPS;
    std::vector<Bike *> bikes;
    for (int i = 0; i < robots; i++)
        if (Bike *b = robot_scene_add(race, MODEL, PERSONALITIES[i % 3]))
            bikes.push_back(b);
    const size_t n = bikes.size();
    std::vector<char> down(n);
    std::vector<int> recovering(n);
    size_t finished = 0;
    int ticks = static_cast<int>(RIDE_SECONDS * TICK_RATE_PHYSICS);
    for (int t = 0; t < ticks && finished < n; t++) {
        for (size_t i = 0; i < n; i++)
            recovering[i] = bikes[i]->recovery_count;
        robot_scene_step(race);
        finished = 0;
        for (size_t i = 0; i < n; i++) {
            Bike *bike = bikes[i];
            finished += bike->finished != 0;
            bool now = bike->crash_timer > 0;
            if (now && !down[i]) {
                out.thrown++;
                float p[3];
                bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
                // Past the finish a robot slows down to a stop: no part of
                // the race the lines are for.
                if (recovering[i] == 0 && !bike->finished)
                    out.falls.push_back({p[0], p[2], robot_lines_row(timing_sections_passed(bike->gates_passed))});
            }
            down[i] = now;
        }
    }
    out.finished = n > 0 && finished == n;
    return out;
}

// A recorded line kept for the file.
struct Kept {
    std::vector<RobotLinePoint> points;
    int section_ticks = 0, pair_ticks = 0;
};

// Takes the ridden lines (ids above `planned_last`) of rows that have none
// kept yet.
void keep_ridden(std::vector<Kept> &kept, int planned_last)
{
    for (int r = 0; r < robot_lines_row_count() && r < static_cast<int>(kept.size()); r++) {
        if (!kept[r].points.empty())
            continue;
        for (const RobotLine &line : robot_lines[r].lines)
            if (line.point_count > 0 && line.id > planned_last) {
                kept[r].points.assign(line.points, line.points + line.point_count);
                kept[r].section_ticks = line.section_ticks;
                kept[r].pair_ticks = line.pair_ticks;
                break;
            }
    }
}

// A recorded point marked airborne away from the track's jump sections is
// a bounce of the recording ride (off a rut, a hard landing), not a jump:
// it is kept as a point on the ground, or the robots following the line
// would hold their speed and come upright for a jump that is not there.
void ground_bounces(const DgTrack &t, std::vector<Kept> &kept)
{
    std::vector<std::pair<float, float>> spans;  // lap distances of the jump sections
    for (int i = 0; i < t.desc->feature_count; i++) {
        const DgFeature &f = t.desc->features[i];
        float start = dg_straight_start(t, f.straight);
        if (start >= 0)
            spans.emplace_back(start + f.offset - JUMP_SPAN_MARGIN,
                               start + f.offset + dg_feature_length(f) + JUMP_SPAN_MARGIN);
    }
    for (Kept &k : kept)
        for (RobotLinePoint &p : k.points) {
            if (!(p.speed < 0))
                continue;
            float best = 1e30f, s = 0;
            for (const DgPathSample &sample : t.main.samples) {
                float e = (sample.x - p.x) * (sample.x - p.x) + (sample.z - p.z) * (sample.z - p.z);
                if (e < best) {
                    best = e;
                    s = sample.s;
                }
            }
            bool in_jump = false;
            for (const auto &[from, to] : spans)
                in_jump = in_jump || (s >= from && s <= to);
            if (!in_jump)
                p.speed = -p.speed;
        }
}

// The first section's line begins with the recording rider's wait at the
// gate: no part of a racing line (the start procedure holds robots at the
// gate). The shipped line starts where its rider was already riding off,
// just short of GATE_LEAVE feet from his slot; the section keeps its time.
void trim_gate_wait(Kept &first)
{
    std::vector<RobotLinePoint> &points = first.points;
    if (points.empty())
        return;
    const RobotLinePoint slot = points[0];
    size_t k = 0;
    while (k + 1 < points.size() &&
           std::hypot(points[k + 1].x - slot.x, points[k + 1].z - slot.z) <= GATE_LEAVE)
        k++;
    points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(k));
}

std::string kept_text(const std::vector<Kept> &kept, int sf, int sn);

// The lines file text of the kept lines as they are shipped: bounces on
// the ground, the first line without the wait at the gate.
std::string shipped_text(const DgTrack &t, std::vector<Kept> kept, int sf, int sn)
{
    ground_bounces(t, kept);
    if (!kept.empty())
        trim_gate_wait(kept[0]);
    return kept_text(kept, sf, sn);
}

// The lines file text of the kept lines, one a row.
std::string kept_text(const std::vector<Kept> &kept, int sf, int sn)
{
    robot_lines_create(sf, sn);
    for (int r = 0; r < sf + sn; r++) {
        RobotLine &line = robot_lines[r].lines[0];
        const Kept &k = kept[r];
        line.points = static_cast<RobotLinePoint *>(xmalloc(sizeof(RobotLinePoint) * k.points.size()));
        std::copy(k.points.begin(), k.points.end(), line.points);
        line.point_count = static_cast<int>(k.points.size());
        line.section_ticks = k.section_ticks;
        line.pair_ticks = k.pair_ticks;
    }
    std::string text = robot_lines_text();
    robot_lines_free();
    return text;
}

// The route distance of the centre line nearest to a place: the chute or
// the first lap (the caps are per place of the lap).
float route_distance(const Route &route, float x, float z)
{
    float best = 1e30f, at = 0;
    float length = route.chute_rest + route.track->main.length;
    for (float d = 0; d < length; d += STEP) {
        DgPathSample s = route.at(d);
        float e = (s.x - x) * (s.x - x) + (s.z - z) * (s.z - z);
        if (e < best) {
            best = e;
            at = d;
        }
    }
    return at;
}

void slow_down_before(const Route &route, const std::vector<float> &v, Caps &caps, float x, float z)
{
    float d = route_distance(route, x, z);
    if (std::getenv("RL_LINEGEN_VERBOSE"))
        std::printf("  fall at %.0f %.0f: %.0f ft along, planned %.1f ft/s there, %.1f ft/s %.0f ft before\n", x, z,
                    d, speed_at(v, d), speed_at(v, std::max(0.0f, d - 60)), 60.0f);
    for (float e = std::max(0.0f, d - SLOW_BEFORE); e <= d + SLOW_AFTER; e += STEP) {
        float &cap = caps.at(route, e);
        cap = std::min(cap, std::max(MIN_SPEED, speed_at(v, e) * SLOW_DOWN));
    }
}

// The one skill a child process rides, -1 = every skill.
int only_skill = -1;

bool write_lines(const std::string &game_dir, const DgTrack &t, FILE *list)
{
    Route route{&t, t.chute.length - t.chute_gate_s};
    int sf = static_cast<int>(t.first_lap.size()), sn = static_cast<int>(t.normal_lap.size());
    if (sf <= 0 || sn <= 0)
        return true;
    bool verbose = std::getenv("RL_LINEGEN_VERBOSE") != nullptr;
    float length = section_end(t, route, sf + sn * (RIDE_LAPS + 1), sf, sn) + 100;
    for (int skill = 0; skill < ROBOT_SKILLS; skill++) {
        if (only_skill >= 0 && skill != only_skill)
            continue;
        std::string name = std::string(t.desc->name) + "/" + robot_lines_file_names[skill];
        std::string path = game_dir + "/" + name;
        Caps caps;
        caps.chute.assign(static_cast<size_t>(route.chute_rest / STEP) + 2, 1e6f);
        caps.lap.assign(static_cast<size_t>(t.main.length / STEP) + 2, 1e6f);
        cap_jumps(t, caps);
        std::vector<Kept> kept(sf + sn);
        bool clean = false, written = false;
        int attempt = 0, falls = 0;
        float planned_lap = 0, ridden_lap = 0;
        std::vector<float> v;
        for (; attempt < attempts && !clean; attempt++) {
            v = plan_speeds(route, length, SKILLS[skill], caps);
            // The ride on the planned centre line, recorded.
            RobotScene *race = robot_scene_new(t.desc->name, skill);
            if (!race || robot_lines_first_rows != sf || robot_lines_lap_rows != sn) {
                std::fprintf(stderr, "%s: the track's timing does not match its design\n", t.desc->name);
                robot_scene_free(race);
                return false;
            }
            robot_lines_create(sf, sn);
            fill_planned(t, route, v);
            if (attempt == 0)
                planned_lap = robot_scene_lines_lap_seconds();
            int planned_last = robot_line_last_id;
            race->record_rides = 1;
            Ride first = ride(race, 1);
            keep_ridden(kept, planned_last);
            robot_scene_free(race);
            for (const Fall &f : first.falls)
                slow_down_before(route, v, caps, f.x, f.z);
            falls += first.thrown;
            // A section ridden without a fall whose recording was spoiled all
            // the same (the bike touched the ground with more than its
            // wheels) is ridden slower the next time.
            int missing = 0;
            for (int r = 0; r < sf + sn; r++) {
                if (!kept[r].points.empty())
                    continue;
                missing++;
                bool fell = false;
                for (const Fall &f : first.falls)
                    fell = fell || f.row == r;
                if (!fell) {
                    float from = r == 0 ? 0 : section_end(t, route, r - 1, sf, sn), to = section_end(t, route, r, sf, sn);
                    for (float e = from; e <= to; e += STEP) {
                        float &cap = caps.at(route, e);
                        cap = std::min(cap, std::max(MIN_SPEED, speed_at(v, e) * SLOW_DOWN));
                    }
                }
                if (verbose)
                    std::printf("  row %d has no line%s\n", r, fell ? " (fell)" : "");
            }
            if (verbose)
                std::printf(" %s attempt %d: %d falls (%d following), %s, %d sections without a line\n", name.c_str(),
                            attempt, first.thrown, static_cast<int>(first.falls.size()),
                            first.finished ? "finished" : "not finished", missing);
            if (missing > 0 || attempts == 1)
                continue;
            std::string text = shipped_text(t, kept, sf, sn);
            if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
                std::fprintf(stderr, "Can't write '%s'\n", path.c_str());
                return false;
            }
            written = true;
            // A robot on the recorded lines, as a race loads them: where it
            // falls, that section is ridden again, slower.
            race = robot_scene_new(t.desc->name, skill);
            if (!race)
                return false;
            ridden_lap = robot_scene_lines_lap_seconds();
            Ride check = ride(race, 1);
            robot_scene_free(race);
            falls += check.thrown;
            for (const Fall &f : check.falls) {
                slow_down_before(route, v, caps, f.x, f.z);
                if (f.row >= 0 && f.row < sf + sn)
                    kept[f.row].points.clear();
            }
            if (verbose)
                std::printf(" %s check %d: %d falls (%d following), %s\n", name.c_str(), attempt, check.thrown,
                            static_cast<int>(check.falls.size()), check.finished ? "finished" : "not finished");
            clean = check.finished && check.falls.empty();
            if (!clean)
                continue;
            // The pack on the recorded lines: where more than a few of its
            // robots fall, those sections are ridden again, slower.
            race = robot_scene_new(t.desc->name, skill);
            if (!race)
                return false;
            Ride pack = ride(race, PACK_ROBOTS);
            robot_scene_free(race);
            falls += pack.thrown;
            if (verbose)
                std::printf(" %s pack %d: %d falls (%d following), %s\n", name.c_str(), attempt, pack.thrown,
                            static_cast<int>(pack.falls.size()), pack.finished ? "finished" : "not finished");
            if (static_cast<int>(pack.falls.size()) <= PACK_FALLS_ALLOWED)
                continue;
            clean = false;
            for (const Fall &f : pack.falls) {
                slow_down_before(route, v, caps, f.x, f.z);
                if (f.row >= 0 && f.row < sf + sn)
                    kept[f.row].points.clear();
            }
        }
        if (!written) {
            // Sections never ridden cleanly keep the planned centre line.
            int planned = 0;
            for (int r = 0; r < sf + sn; r++) {
                if (!kept[r].points.empty())
                    continue;
                float from = r == 0 ? 0 : section_end(t, route, r - 1, sf, sn), to = section_end(t, route, r, sf, sn);
                float after = section_end(t, route, r + 1, sf, sn);
                kept[r].section_ticks = plan_section(route, v, from, to, &kept[r].points);
                kept[r].pair_ticks = kept[r].section_ticks + plan_section(route, v, to, after, nullptr);
                planned++;
            }
            if (planned > 0 && attempts > 1)
                std::fprintf(stderr, "%s %s: %d sections were never ridden cleanly; they keep the planned line\n",
                             t.desc->name, robot_lines_file_names[skill], planned);
            std::string text = shipped_text(t, kept, sf, sn);
            if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
                std::fprintf(stderr, "Can't write '%s'\n", path.c_str());
                return false;
            }
        }
        if (!clean && attempts > 1)
            std::fprintf(stderr, "%s %s: robots on the recorded lines still fall after %d rides\n", t.desc->name,
                         robot_lines_file_names[skill], attempt);
        std::fprintf(list, "%s\n", name.c_str());
        std::printf("%s %s: planned lap %.1f s, ridden lap %.1f s; %d rides, %d falls on the way\n", t.desc->name,
                    robot_lines_file_names[skill], planned_lap, ridden_lap, attempt, falls);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--quick") {
        attempts = 1;
        argv++;
        argc--;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: rl_linegen [--quick] <game folder> <list of files written>\n");
        return 1;
    }
    // The data set alone: lines a player's races taught the robots, in the
    // home folder, must not stand in for the ones written here.
    setenv("RL_HOME", argv[1], 1);
    setenv("XDG_DATA_HOME", (std::string(argv[1]) + "/no-home").c_str(), 1);
    if (!bike_scene_find_data()) {
        std::fprintf(stderr, "rl_linegen: no game data in '%s'\n", argv[1]);
        return 1;
    }
    if (std::getenv("RL_LINEGEN_VERBOSE") && std::atoi(std::getenv("RL_LINEGEN_VERBOSE")) > 1)
        options.verbose = 1;
    robot_learning_enabled = 0;  // nothing but the files below is written
    // Every track and skill is ridden in a process of its own, side by side:
    // the rides share nothing, so the files are the same in any order.
    std::string list_path = std::string(argv[2]) + ".tmp";
    std::vector<std::pair<pid_t, std::string>> children;
    bool ok = true;
    for (int i = 0; i < dg_track_desc_count(); i++) {
        for (int skill = 0; skill < ROBOT_SKILLS; skill++) {
            std::string part = list_path + "." + std::to_string(i) + "." + std::to_string(skill);
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid < 0) {
                ok = false;
                break;
            }
            if (pid == 0) {
                only_skill = skill;
                FILE *list = std::fopen(part.c_str(), "w");
                std::unique_ptr<DgTrack> track = list ? dg_track_build(dg_track_desc(i)) : nullptr;
                bool written = track && write_lines(argv[1], *track, list);
                written = list && std::fclose(list) == 0 && written;
                std::fflush(nullptr);
                _exit(written ? 0 : 1);
            }
            children.emplace_back(pid, part);
        }
    }
    std::string listed;
    for (const auto &[pid, part] : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        std::ifstream in(part, std::ios::binary);
        listed.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(part.c_str());
    }
    FILE *list = ok ? std::fopen(list_path.c_str(), "w") : nullptr;
    ok = list && std::fwrite(listed.data(), 1, listed.size(), list) == listed.size();
    ok = list && std::fclose(list) == 0 && ok;
    if (!ok || std::rename(list_path.c_str(), argv[2]) != 0)
        return 1;
    return 0;
}
