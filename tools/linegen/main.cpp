// Racing lines for the robots of every default track: each timed section's
// line follows the track's designed centre line from gate to gate, its
// speeds planned for the corners' radii, the grip, acceleration and braking
// of the skill (novice, amateur, expert), one point every 32 ticks. Written
// with the game's own lines file writer, so a fresh install has robots that
// race. Deterministic: the same tracks give the same files.
//
//   rl_linegen <game folder> <list of files written>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bike/physics_world.h"
#include "dg_track.h"
#include "resources/data_dir.h"
#include "robot/robot_lines.h"

namespace {

// How a skill rides: top speed, sideways grip, acceleration and braking.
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

// The frame body rides this high above the track surface.
constexpr float FRAME_HEIGHT = 2.0f;
constexpr float STEP = 1.0f;       // ft between samples of the route
constexpr float MIN_SPEED = 8.0f;  // ft/s, what the timing counts at the start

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

// Planned speeds at every STEP of the route up to `length`.
std::vector<float> plan_speeds(const Route &route, float length, const Skill &skill)
{
    int n = static_cast<int>(length / STEP) + 2;
    std::vector<float> v(n);
    for (int i = 0; i < n; i++) {
        DgPathSample a = route.at(std::max(0.0f, (i - 4) * STEP)), b = route.at((i + 4) * STEP);
        float turn = std::fabs(std::atan2(a.tx * b.tz - a.tz * b.tx, a.tx * b.tx + a.tz * b.tz));
        float radius = turn > 1e-4f ? 8 * STEP / turn : 1e6f;
        v[i] = std::min(skill.top_speed, std::sqrt(skill.grip * radius));
    }
    for (int i = n - 2; i >= 0; i--)
        v[i] = std::min(v[i], std::sqrt(v[i + 1] * v[i + 1] + 2 * skill.brake * STEP));
    v[0] = 0;
    for (int i = 1; i < n; i++)
        v[i] = std::min(v[i], std::sqrt(v[i - 1] * v[i - 1] + 2 * skill.accel * STEP));
    return v;
}

float speed_at(const std::vector<float> &v, float d)
{
    int i = std::clamp(static_cast<int>(d / STEP), 0, static_cast<int>(v.size()) - 2);
    float f = std::clamp(d / STEP - static_cast<float>(i), 0.0f, 1.0f);
    return v[i] + (v[i + 1] - v[i]) * f;
}

// Rides the route from `from` to `to` at the planned speeds: the points of
// one line, and the ticks it took.
int ride_section(const Route &route, const std::vector<float> &v, float from, float to,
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

bool write_lines(const std::string &game_dir, const DgTrack &t, FILE *list)
{
    Route route{&t, t.chute.length - t.chute_gate_s};
    int sf = static_cast<int>(t.first_lap.size()), sn = static_cast<int>(t.normal_lap.size());
    if (sf <= 0 || sn <= 0)
        return true;
    int rows = sf + sn;
    float length = section_end(t, route, rows, sf, sn) + 100;
    for (int skill = 0; skill < ROBOT_SKILLS; skill++) {
        std::vector<float> v = plan_speeds(route, length, SKILLS[skill]);
        robot_lines_create(sf, sn);
        std::vector<int> ticks(rows + 1);
        for (int j = 0; j <= rows; j++) {
            float from = j == 0 ? 0 : section_end(t, route, j - 1, sf, sn);
            ticks[j] = ride_section(route, v, from, section_end(t, route, j, sf, sn), nullptr);
        }
        for (int j = 0; j < rows; j++) {
            std::vector<RobotLinePoint> points;
            float from = j == 0 ? 0 : section_end(t, route, j - 1, sf, sn);
            ride_section(route, v, from, section_end(t, route, j, sf, sn), &points);
            RobotLine &line = robot_lines[j].lines[0];
            line.points = static_cast<RobotLinePoint *>(xmalloc(sizeof(RobotLinePoint) * points.size()));
            std::copy(points.begin(), points.end(), line.points);
            line.point_count = static_cast<int>(points.size());
            line.section_ticks = ticks[j];
            line.pair_ticks = ticks[j] + ticks[j + 1];
        }
        std::string text = robot_lines_text();
        robot_lines_free();
        std::string name = std::string(t.desc->name) + "/" + robot_lines_file_names[skill];
        std::string path = game_dir + "/" + name;
        if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
            std::fprintf(stderr, "Can't write '%s'\n", path.c_str());
            return false;
        }
        std::fprintf(list, "%s\n", name.c_str());
        int lap = 0;
        for (int j = sf; j < rows; j++)
            lap += ticks[j];
        std::printf("%s %s: lap %.1f s\n", t.desc->name, robot_lines_file_names[skill], lap * PHYSICS_DT);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: rl_linegen <game folder> <list of files written>\n");
        return 1;
    }
    std::string list_path = std::string(argv[2]) + ".tmp";
    FILE *list = std::fopen(list_path.c_str(), "w");
    if (!list)
        return 1;
    bool ok = true;
    for (int i = 0; i < dg_track_desc_count() && ok; i++) {
        std::unique_ptr<DgTrack> track = dg_track_build(dg_track_desc(i));
        ok = track && write_lines(argv[1], *track, list);
    }
    ok = std::fclose(list) == 0 && ok;
    if (!ok || std::rename(list_path.c_str(), argv[2]) != 0)
        return 1;
    return 0;
}
