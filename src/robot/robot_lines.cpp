/*
 * Learns riding lines for the track's sections and finds the best chains of them. Bikes with
 * personality 0 record their ride, and an unspoiled recording is offered to the table row of its
 * section; other bikes follow lines by id and have runs, times and failures booked on them. Those
 * statistics decide which lines are evicted or pruned, and a least-cost search over them fills the
 * best-line lists. The tables, the id counter and the file state are shared globals: create the
 * tables first, then load a skill's file, and flush before loading another.
 */
#include "robot/robot_lines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "bike/bike_control_step.h"
#include "bike/bike_progress.h"
#include "bike/physics_world.h"
#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "resources/vec3.h"
#include "robot/robot_follower.h"
#include "track/track.h"
#include "track/track_files.h"

// Rows for the first lap's sections, followed by rows for the sections of a repeated lap; null
// until robot_lines_create() has run. Each line owns its points array, which robot_line_clear()
// frees.
RobotLineSection *robot_lines = nullptr;
int robot_lines_first_rows = 0;
int robot_lines_lap_rows = 0;
int *robot_best_lines[ROBOT_LINE_MODES] = {};
// Ids only count up until the tables are created anew, so a bike still holding the id of a
// replaced line finds nothing instead of the newcomer in its slot.
int robot_line_last_id = 0;
int robot_lines_file = -1;
const char *const robot_lines_file_names[ROBOT_SKILLS] = {"lines_novice", "lines_amateur", "lines_expert"};
int robot_learning_enabled = 1;
long long robot_lines_segment_pairs_tested = 0;

namespace {

// One past the last slot, so it cannot be mistaken for a line. It is stored in the unsigned char
// back tables, which limits ROBOT_LINES_PER_SECTION to 255.
constexpr int NO_LINE = ROBOT_LINES_PER_SECTION;
constexpr int UNREACHABLE = 100000000;
constexpr int PENALTY_TICKS = static_cast<int>(5.0f / PHYSICS_DT);  // 640
constexpr int SUM_LIMIT = 100000000;
constexpr int COUNT_LIMIT = 65535;

// The loaded lines file was there but did not read cleanly: it is kept as
// it is rather than overwritten with what the race learns on top of it.
int loaded_file_damaged = 0;
// The loaded lines file is sound but was written for another layout of the
// track's gates (another row count): the tables start empty and the first
// save replaces it, keeping a copy of the old file as "<name>.old".
int loaded_file_other_layout = 0;

bool verbose()
{
    return options.verbose != 0;
}

float seconds(int ticks)
{
    return static_cast<float>(ticks) * PHYSICS_DT;
}

void line_position(const RobotLinePoint &p, float out[3])
{
    v3_set(out, p.x, p.y, p.z);
}

int saturating_add(int a, int b)
{
    long long sum = static_cast<long long>(a) + b;
    return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

// ---- the unrolled lap sequence ---------------------------------------------

// A gate time, 0 for a negative index, -1 when not recorded.
int gate_time_or_start(const Bike *bike, int index)
{
    return index < 0 ? 0 : bike_get_gate_time(bike, index);
}

bool gates_all_timed(const Bike *bike, int from, int to)
{
    // Gate `to` itself is not checked. A negative `from` means the start of the race, which needs
    // no time, so the loop begins at gate 0; an empty range passes.
    for (int i = std::max(from, 0); i < to; i++)
        if (bike_get_gate_time(bike, i) < 0)
            return false;
    return true;
}

void empty_recordings(Bike *bike)
{
    bike->line_recording[0].count = 0;
    bike->line_recording[1].count = 0;
}

// Charges a failure to the line the robot picked for section s, and drops
// its picks.
void blame(Bike *bike, int section)
{
    if (section < 0)
        return;
    // Four sections share this ring: sections 3 and 7 use the same entry. It is zeroed before the
    // lookup, so blaming a section twice charges its line once, since id 0 is never found.
    int &entry = bike->followed_lines[section & 3];
    int id = entry;
    entry = 0;
    if (RobotLine *line = robot_lines_find(robot_lines_row(section), id))
        line->failures = saturating_add(line->failures, 1);
}

void drop_picks(Bike *bike)
{
    for (int &id : bike->followed_lines)
        id = 0;
}

// ---- offers and credits ------------------------------------------------------

void offer(Bike *bike, int s, int i0, int i2, int section_ticks, int pair_ticks)
{
    // Section s has just ended, but the recording offered is that of section s - 1, because only
    // now is its pair time, through the following section, known. Odd and even sections alternate
    // between two recordings.
    int slot_index = (s - 1) & 1;
    DynArray &recording = bike->line_recording[slot_index];
    int row = robot_lines_row(s - 1);
    if (row < 0 || !gates_all_timed(bike, i0, i2) || section_ticks < 0 || pair_ticks < 0)
        return;
    int n = recording.count;
    if (n <= 0 || (bike->spoiled_recordings & (1 << slot_index))) {
        if (verbose())
            kova_log("auto pilot: %d canceled\n", row);
        return;
    }
    const RobotLinePoint *points = static_cast<const RobotLinePoint *>(recording.items);
    RobotLineSection &section = robot_lines[row];
    for (const RobotLine &line : section.lines) {
        if (line.point_count != n)
            continue;
        // Lines match when each pair of points differs by at most 1/16 ft/s in speed and 1/16 ft
        // in position, 0.00390625 being 1/16 squared. Lean is not compared. Near copies would fill
        // the row with one line.
        bool same = true;
        for (int j = 0; j < n && same; j++) {
            const RobotLinePoint &a = line.points[j], &b = points[j];
            float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            same = std::fabs(a.speed - b.speed) <= 0.0625f && dx * dx + dy * dy + dz * dz <= 0.00390625f;
        }
        if (same) {
            if (verbose())
                kova_log("auto pilot: %d rejected (duplicate)\n", row);
            return;
        }
    }
    int slot = -1;
    for (int l = 0; l < ROBOT_LINES_PER_SECTION && slot < 0; l++)
        if (section.lines[l].point_count <= 0)
            slot = l;
    if (slot < 0)
        slot = robot_lines_pick_evict(&section);
    if (slot < 0)
        return;
    RobotLine &line = section.lines[slot];
    int expected = robot_line_expected_ticks(&line, PENALTY_TICKS);
    // A line without runs or failures is expected to take 5/4 of its recorded time, and the
    // newcomer is held to the same measure: 1000 ticks count as 1250, so it replaces a line
    // expected to take 1250 or more.
    if (static_cast<long long>(pair_ticks) * 5 / 4 > expected) {
        if (verbose())
            kova_log("auto pilot: %d rejected (too slow)\n", row);
        return;
    }
    if (verbose())
        kova_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", row,
                 seconds(line.section_ticks), seconds(line.pair_ticks), line.runs, line.failures,
                 line.runs > 0 ? seconds(line.sum_section_ticks / line.runs) : 0.0f,
                 line.runs > 0 ? seconds(line.sum_pair_ticks / line.runs) : 0.0f, seconds(section_ticks),
                 seconds(pair_ticks));
    RobotLinePoint *copy = static_cast<RobotLinePoint *>(xmalloc(sizeof(RobotLinePoint) * n));
    std::memcpy(copy, points, sizeof(RobotLinePoint) * n);
    int picked = line.last_picked_tick;
    robot_line_clear(&line);
    line.points = copy;
    line.point_count = n;
    line.section_ticks = section_ticks;
    line.pair_ticks = pair_ticks;
    line.last_picked_tick = picked;
    line.id = ++robot_line_last_id;
}

void credit_or_fail(Bike *bike, int s, int i0, int i1, int i2, int section_ticks, int pair_ticks)
{
    if (s <= 0)
        return;
    // Still on the path, at no more than 1/0.9375 times its recorded speed?
    int n = bike->robot_path.count;
    bool failed = n <= 0;
    if (!failed) {
        int i = static_cast<int>(autopilot_path_position(bike));
        const RobotLinePoint &a = autopilot_path_point(bike, i - 1);
        const RobotLinePoint &b = autopilot_path_point(bike, i);
        float pa[3], pb[3], here[3], ab[3], ah[3];
        line_position(a, pa);
        line_position(b, pb);
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], here);
        v3_sub(ab, pb, pa);
        v3_sub(ah, here, pa);
        float len2 = v3_length_sq(ab);
        float along = len2 > 0 ? v3_dot(ah, ab) / len2 : 0;
        float off[3];
        v3_add_scaled(off, ah, ab, -along);
        float v = bike_speed(bike);
        // Fails more than 4 ft off the line through the two points, or when faster than both
        // recorded speeds allow: at 32 ft/s one of them must be at least 30. Signs are dropped
        // because airborne points carry negative speeds, and the negated test also fails a NaN
        // distance.
        failed = !(v3_length_sq(off) <= 16) ||
                 (std::fabs(a.speed) < 0.9375f * v && std::fabs(b.speed) < 0.9375f * v);
    }
    if (failed) {
        blame(bike, s);
        drop_picks(bike);
        return;
    }
    for (int g = i0 + 1; g <= i1; g++)
        if (g >= 0 && bike_get_gate_time(bike, g) < 0) {
            // A gate left untimed between the two section ends was missed: the section it belongs
            // to is blamed rather than s, and no run is counted.
            blame(bike, timing_sections_passed(g));
            drop_picks(bike);
            return;
        }
    if (!gates_all_timed(bike, i0, i2))
        return;
    // The finished pair of sections is credited to the line of its first section; if that pick was
    // dropped on the way, the id is 0 and nothing is booked.
    int id = bike->followed_lines[(s - 1) & 3];
    if (RobotLine *line = robot_lines_find(robot_lines_row(s - 1), id)) {
        line->runs = saturating_add(line->runs, 1);
        line->best_section_ticks = std::min(line->best_section_ticks, section_ticks);
        line->best_pair_ticks = std::min(line->best_pair_ticks, pair_ticks);
        line->sum_section_ticks = saturating_add(line->sum_section_ticks, section_ticks);
        line->sum_pair_ticks = saturating_add(line->sum_pair_ticks, pair_ticks);
    }
}

// ---- chains --------------------------------------------------------------------

// Whether line j of the next section continues line i's end circle.
bool lines_connect(const RobotLine &a, const RobotLine &b)
{
    if (a.point_count < 3 || b.point_count < 2)
        return false;
    float p0[3], p1[3], p2[3], c[3];
    line_position(a.points[a.point_count - 3], p0);
    line_position(a.points[a.point_count - 2], p1);
    line_position(a.points[a.point_count - 1], p2);
    // The circle through the last three points extends the line past its end. With a radius of 40
    // ft the next line must start 37.5 to 42.5 ft from the centre, and its second point may be at
    // most 2 ft nearer or farther, so that it bends along rather than cutting away.
    circle_centre_xz(c, p0, p1, p2);
    float R = std::hypot(p2[0] - c[0], p2[2] - c[2]);
    float s = a.points[a.point_count - 1].speed;
    const RobotLinePoint &f0 = b.points[0], &f1 = b.points[1];
    // Arriving more than 15 ft/s faster than the next line starts is refused; arriving slower is
    // allowed. The negated test also refuses a NaN speed.
    if (!(std::fabs(s) <= std::fabs(f0.speed) + 15))
        return false;
    float d0 = std::hypot(f0.x - c[0], f0.z - c[2]);
    float d1 = std::hypot(f1.x - c[0], f1.z - c[2]);
    return d0 >= std::max(0.0f, R - 2.5f) && d0 <= R + 2.5f && std::fabs(d1 - d0) <= 2.0f;
}

int significant_bits(long long x)
{
    int bits = 0;
    while (x > 0) {
        bits++;
        x >>= 1;
    }
    return bits;
}

int line_cost(const RobotLine &line, int mode)
{
    // From mode 3 on the cost measures how much a line has been tried instead of its time, so the
    // cheapest chain favours little-tried lines. Untried lines cost 0; 2 runs and 1 failure make
    // 6, three bits, hence 7000. More than 5 attempts with over 4 failures per run cost a flat
    // 100000.
    if (mode >= 3) {
        long long tried = static_cast<long long>(line.runs) + 4LL * line.failures;
        if (static_cast<long long>(line.runs) + line.failures > 5 && static_cast<long long>(line.failures) > 4LL * line.runs)
            return 100000;
        return tried == 0 ? 0 : 1000 * (significant_bits(tried) + 4);
    }
    // Too few runs give no usable mean. The early return also keeps runs above 0 for the divisions
    // below.
    if (line.runs < (mode == 2 ? 1 : 5))
        return ROBOT_LINE_NO_TIME;
    // Mean section time plus up to 640 ticks for the failure share, weighted by mode. With 8 runs
    // totalling 8000 ticks and 2 failures the share is 0.2: mode 0 gives 1000 + 128 = 1128, mode 2
    // gives 1000 + 512 = 1512.
    static constexpr double WEIGHT[3] = {1.0, 8.0 / 7.0, 4.0};
    double share = static_cast<double>(line.failures) / (static_cast<double>(line.runs) + line.failures);
    double t = static_cast<double>(line.sum_section_ticks) / line.runs +
               5.0 / PHYSICS_DT * std::clamp(WEIGHT[mode] * share, 0.0, 1.0);
    return static_cast<int>(std::min(t, 1e9));
}

void clear_row(RobotLineSection &row)
{
    for (RobotLine &line : row.lines)
        robot_line_clear(&line);
}

bool has_runs_better(const RobotLine &l, const RobotLine &c)
{
    if (l.runs > 0 && c.runs <= 0)
        return true;
    if (l.runs > 0 && c.runs > 0)
        return l.sum_pair_ticks / l.runs < c.sum_pair_ticks / c.runs;
    if (l.runs <= 0 && c.runs <= 0)
        return l.pair_ticks < c.pair_ticks;
    return false;
}

// The crossing test compares at most this many segments of each line; a
// longer line is taken at evenly spaced points of it. Lines have a point
// every 32 ticks, so only a section of more than half a minute is thinned,
// and a crowded row costs a bounded amount of work however long its lines.
constexpr int CROSS_SEGMENTS_MAX = 128;

// A line's points in the ground plane as the crossing test sees them, and
// their bounds.
struct CrossPath {
    int count = 0;  // points; fewer than 2 cross nothing
    float x[CROSS_SEGMENTS_MAX + 1], z[CROSS_SEGMENTS_MAX + 1];
    float min_x, max_x, min_z, max_z;
};

void cross_path_make(const RobotLine &line, CrossPath *path)
{
    path->count = 0;
    if (line.point_count < 2 || !line.points)
        return;
    int segments = std::min(line.point_count - 1, CROSS_SEGMENTS_MAX);
    for (int k = 0; k <= segments; k++) {
        long long index = static_cast<long long>(k) * (line.point_count - 1) / segments;
        const RobotLinePoint &p = line.points[index];
        path->x[k] = p.x;
        path->z[k] = p.z;
        path->min_x = k == 0 ? p.x : std::min(path->min_x, p.x);
        path->max_x = k == 0 ? p.x : std::max(path->max_x, p.x);
        path->min_z = k == 0 ? p.z : std::min(path->min_z, p.z);
        path->max_z = k == 0 ? p.z : std::max(path->max_z, p.z);
    }
    path->count = segments + 1;
}

// Whether some segment of one path crosses some segment of the other in the
// ground plane: each segment's end points straddle the other's line.
bool paths_cross(const CrossPath &a, const CrossPath &b)
{
    // The count test must come first, since an empty path has no bounds set. Bounds that lie apart
    // settle the pair without looking at segments and add nothing to the counter.
    if (a.count < 2 || b.count < 2 || a.max_x < b.min_x || b.max_x < a.min_x || a.max_z < b.min_z ||
        b.max_z < a.min_z)
        return false;
    for (int i = 0; i + 1 < b.count; i++) {
        const float n0[3] = {b.x[i], 0, b.z[i]}, n1[3] = {b.x[i + 1], 0, b.z[i + 1]};
        for (int k = 0; k + 1 < a.count; k++) {
            const float l0[3] = {a.x[k], 0, a.z[k]}, l1[3] = {a.x[k + 1], 0, a.z[k + 1]};
            if (points_straddle_line_xz(n0, n1, l0, l1) && points_straddle_line_xz(l0, l1, n0, n1)) {
                robot_lines_segment_pairs_tested += static_cast<long long>(i) * (a.count - 1) + k + 1;
                return true;
            }
        }
    }
    robot_lines_segment_pairs_tested += static_cast<long long>(b.count - 1) * (a.count - 1);
    return false;
}

}  // namespace

// ---- tables ----------------------------------------------------------------------

void robot_line_clear(RobotLine *line)
{
    // Frees what the pointer holds, so a new slot needs a null pointer before its first clearing.
    // last_picked_tick is left as it was.
    std::free(line->points);
    line->points = nullptr;
    line->point_count = 0;
    line->section_ticks = ROBOT_LINE_NO_TIME;
    line->pair_ticks = ROBOT_LINE_NO_TIME;
    line->runs = 0;
    line->best_section_ticks = ROBOT_LINE_NO_TIME;
    line->best_pair_ticks = ROBOT_LINE_NO_TIME;
    line->sum_section_ticks = 0;
    line->sum_pair_ticks = 0;
    line->failures = 0;
    line->id = 0;
}

void robot_lines_free()
{
    if (robot_lines) {
        int rows = robot_lines_row_count();
        for (int r = 0; r < rows; r++)
            clear_row(robot_lines[r]);
    }
    delete[] robot_lines;
    robot_lines = nullptr;
    for (int *&row : robot_best_lines) {
        delete[] row;
        row = nullptr;
    }
    robot_lines_first_rows = robot_lines_lap_rows = 0;
    robot_lines_file = -1;
    loaded_file_damaged = 0;
}

void robot_lines_create(int first_lap_sections, int lap_sections)
{
    // Existing tables are replaced. A negative first-lap count, a lap count below 1 or either
    // above 100000 leaves no tables at all, and robot_lines_row_count() then gives 0.
    robot_lines_free();
    if (first_lap_sections < 0 || lap_sections <= 0 || first_lap_sections > 100000 || lap_sections > 100000)
        return;
    int rows = first_lap_sections + lap_sections;
    robot_lines = new RobotLineSection[rows];
    for (int r = 0; r < rows; r++)
        for (RobotLine &line : robot_lines[r].lines) {
            line.points = nullptr;
            robot_line_clear(&line);
            line.last_picked_tick = 0;
        }
    for (int *&row : robot_best_lines)
        row = new int[rows]();
    robot_lines_first_rows = first_lap_sections;
    robot_lines_lap_rows = lap_sections;
    robot_line_last_id = 0;
}

int robot_lines_row_count()
{
    return robot_lines ? robot_lines_first_rows + robot_lines_lap_rows : 0;
}

// Sections count on through the race while the lap's rows repeat: with 2 first-lap rows and 5 lap
// rows, section 9 maps to 2 + (9 - 2) % 5 = 4. Returns -1 without tables or for a negative
// section.
int robot_lines_row(int section)
{
    if (!robot_lines || section < 0 || robot_lines_lap_rows <= 0)
        return -1;
    if (section < robot_lines_first_rows)
        return section;
    return robot_lines_first_rows + (section - robot_lines_first_rows) % robot_lines_lap_rows;
}

RobotLine *robot_lines_find(int row, int id)
{
    // Empty slots have id 0, so without this test a search for no pick would return an unused
    // line.
    if (row < 0 || row >= robot_lines_row_count() || id == 0)
        return nullptr;
    for (RobotLine &line : robot_lines[row].lines)
        if (line.id == id)
            return &line;
    return nullptr;
}

// Mean pair time plus the penalty by failure share for a tested line: 4 runs totalling 8000 ticks,
// 1 failure and a penalty of 640 give 2000 + 128 = 2128. Without runs the recorded time counts
// 5/4, and any failure adds the full penalty: 2000 ticks become 3140.
int robot_line_expected_ticks(const RobotLine *line, int penalty)
{
    long long e;
    if (line->runs > 0)
        e = static_cast<long long>(line->sum_pair_ticks) / line->runs +
            static_cast<long long>(line->failures) * penalty / (static_cast<long long>(line->runs) + line->failures);
    else if (line->failures > 0)
        e = static_cast<long long>(line->pair_ticks) * 5 / 4 + penalty;
    else
        e = static_cast<long long>(line->pair_ticks) * 5 / 4;
    return static_cast<int>(std::clamp<long long>(e, INT_MIN, INT_MAX));
}

void robot_lines_forget_picks()
{
    int rows = robot_lines_row_count();
    for (int r = 0; r < rows; r++)
        for (RobotLine &line : robot_lines[r].lines)
            line.last_picked_tick = -1000000;
}

// Returns the slot with the largest expected time among the lines that may go, or -1 if there is
// none. The slot itself is not changed; clearing or refilling it is up to the caller.
int robot_lines_pick_evict(RobotLineSection *section)
{
    const int penalty = static_cast<int>(5.0f / PHYSICS_DT);
    int expected[ROBOT_LINES_PER_SECTION];
    int good = 0;
    for (int l = 0; l < ROBOT_LINES_PER_SECTION; l++) {
        const RobotLine &line = section->lines[l];
        expected[l] = robot_line_expected_ticks(&line, penalty);
        if (line.failures < line.runs)
            good++;
    }
    for (int l = 0; l < ROBOT_LINES_PER_SECTION; l++) {
        const RobotLine &line = section->lines[l];
        if (line.point_count <= 0)
            continue;
        // A line with no other start within 2 ft of its own gets its time cut to 3/4, which keeps
        // different approaches in the row: a lone line of 2000 ticks counts 1500 and outlasts a
        // crowded one of 1600.
        bool alone = true;
        for (int o = 0; o < ROBOT_LINES_PER_SECTION && alone; o++) {
            const RobotLine &other = section->lines[o];
            if (o == l || other.point_count <= 0)
                continue;
            float dx = other.points[0].x - line.points[0].x, dy = other.points[0].y - line.points[0].y,
                  dz = other.points[0].z - line.points[0].z;
            alone = dx * dx + dy * dy + dz * dz >= 4;
        }
        if (alone)
            expected[l] = static_cast<int>(static_cast<long long>(expected[l]) * 3 / 4);
    }
    int choice = -1;
    for (int l = 0; l < ROBOT_LINES_PER_SECTION; l++) {
        const RobotLine &line = section->lines[l];
        // While fewer than 23 lines have more runs than failures, those lines are protected, so
        // the row keeps a stock of proven ones.
        if (line.point_count <= 0 || (good < 23 && line.failures < line.runs))
            continue;
        if (choice < 0 || expected[l] > expected[choice])
            choice = l;
    }
    return choice;
}

// Thins only the first lap's rows, down to at most 43 lines. Each round may remove two lines, one
// for its crossings and one for its expected time, so 44 lines can end as 42. The path array is
// static, so only one call may run at a time.
void robot_lines_prune()
{
    constexpr int L = ROBOT_LINES_PER_SECTION;
    static CrossPath paths[L];
    for (int r = 0; r < robot_lines_first_rows && robot_lines; r++) {
        RobotLineSection &row = robot_lines[r];
        int count = 0;
        for (const RobotLine &line : row.lines)
            count += line.point_count > 0;
        if (count <= 43)
            continue;
        // Which lines cross: the test is symmetric and lines do not change
        // while the row is thinned, so each pair is tested once.
        for (int l = 0; l < L; l++)
            cross_path_make(row.lines[l], &paths[l]);
        bool cross[L][L] = {};
        for (int l = 0; l < L; l++)
            for (int n = l + 1; n < L; n++)
                cross[l][n] = cross[n][l] = paths_cross(paths[l], paths[n]);
        while (count > 43) {
            // Recounted every round, because removing a line also removes its crossings with the
            // others; the matrix keeps the entries of cleared lines, which the point counts filter
            // out.
            int crossings[L] = {};
            for (int l = 0; l < L; l++)
                for (int n = 0; n < L; n++)
                    if (cross[l][n] && row.lines[l].point_count > 0 && row.lines[n].point_count > 0)
                        crossings[l]++;
            int drop = -1;
            for (int l = 0; l < L; l++) {
                if (crossings[l] < 1)
                    continue;
                if (drop < 0 || crossings[l] > crossings[drop] ||
                    (crossings[l] == crossings[drop] && has_runs_better(row.lines[l], row.lines[drop])))
                    drop = l;
            }
            int removed = 0;
            if (drop >= 0) {
                robot_line_clear(&row.lines[drop]);
                removed++;
            }
            // Chosen after the crossing line is cleared, so the two picks cannot be the same slot.
            int evict = robot_lines_pick_evict(&row);
            if (evict >= 0) {
                robot_line_clear(&row.lines[evict]);
                removed++;
            }
            // The count follows the lines actually removed.
            if (removed == 0)
                break;
            count -= removed;
        }
    }
}

// After section k, cost[a][j] is the least cost of riding from line a of section `first` to the
// start of line j of section k + 1, j itself not included. back[k - first - 1][a][j] is the line
// of section k used on that way, so `back` needs count - 1 layers. A section without a row ends
// the work with the costs so far.
void robot_lines_chain_costs(unsigned char (*back)[ROBOT_LINES_PER_SECTION][ROBOT_LINES_PER_SECTION],
                             int (*cost)[ROBOT_LINES_PER_SECTION], int first, int count, int mode)
{
    constexpr int L = ROBOT_LINES_PER_SECTION;
    static int next[L][L];
    for (int k = first; k < first + count; k++) {
        int ra = robot_lines_row(k), rb = robot_lines_row(k + 1);
        if (ra < 0 || rb < 0)
            return;
        const RobotLineSection &A = robot_lines[ra], &B = robot_lines[rb];
        static bool connects[L][L];
        int T[L];
        for (int i = 0; i < L; i++) {
            T[i] = line_cost(A.lines[i], mode);
            for (int j = 0; j < L; j++)
                connects[i][j] = lines_connect(A.lines[i], B.lines[j]);
        }
        if (k == first) {
            for (int a = 0; a < L; a++)
                for (int j = 0; j < L; j++)
                    cost[a][j] = connects[a][j] ? T[a] : UNREACHABLE;
            continue;
        }
        for (int a = 0; a < L; a++)
            for (int j = 0; j < L; j++) {
                long long best = UNREACHABLE;
                int from = NO_LINE;
                for (int i = 0; i < L; i++) {
                    if (!connects[i][j])
                        continue;
                    long long c = static_cast<long long>(T[i]) + cost[a][i];
                    // The first connecting line is taken whatever its cost, so NO_LINE is stored
                    // only when nothing leads to j.
                    if (from == NO_LINE || c < best) {
                        best = c;
                        from = i;
                    }
                }
                next[a][j] = static_cast<int>(std::min<long long>(best, INT_MAX));
                back[k - first - 1][a][j] = static_cast<unsigned char>(from);
            }
        // Copied only after the whole step, since each new entry reads a full row of the old
        // table.
        std::memcpy(cost, next, sizeof next);
    }
}

void robot_lines_best_sequence(int *out, int mode)
{
    constexpr int L = ROBOT_LINES_PER_SECTION;
    int SF = robot_lines_first_rows, SN = robot_lines_lap_rows;
    for (int r = 0; r < SF + SN; r++)
        out[r] = 0;
    if (!robot_lines || SN <= 0)
        return;
    int steps = std::max(std::max(SF, SN), 1);
    auto *back = new unsigned char[steps][L][L];
    static int cost[L][L];
    auto id_of = [](int row, int slot) {
        const RobotLine &line = robot_lines[row].lines[slot];
        // A line with fewer than 5 runs stays in the chain but is reported as 0, no
        // recommendation.
        return line.runs > 4 ? line.id : 0;
    };
    // The normal lap: a chain that comes back to the line it started with.
    robot_lines_chain_costs(back, cost, SF, SN, mode);
    // Section SF + SN maps back to row SF, so cost[a][a] is the cost of a full lap that ends on
    // its own first line.
    int best = 0;
    for (int a = 1; a < L; a++)
        if (cost[a][a] < cost[best][best])
            best = a;
    int lap_ticks = cost[best][best];
    out[SF] = id_of(SF, best);
    int j = best;
    // Walks back from the lap's end. With SN = 3, back[1] gives the line of row SF + 2 and back[0]
    // that of row SF + 1; once NO_LINE turns up, the earlier rows get 0.
    for (int t = SN - 2; t >= 0; t--) {
        j = j == NO_LINE ? NO_LINE : back[t][best][j];
        out[SF + t + 1] = j == NO_LINE ? 0 : id_of(SF + t + 1, j);
    }
    // The first lap, ending on the normal lap's first line.
    int first_ticks = 0;
    if (SF > 0) {
        // Overwrites cost and back, so the lap's first line and ticks must have been read out
        // before.
        robot_lines_chain_costs(back, cost, 0, SF, mode);
        int d = 0;
        for (int a = 1; a < L; a++)
            if (cost[a][best] < cost[d][best])
                d = a;
        first_ticks = cost[d][best];
        j = best;
        for (int t = SF - 2; t >= 0; t--) {
            j = j == NO_LINE ? NO_LINE : back[t][d][j];
            out[t + 1] = j == NO_LINE ? 0 : id_of(t + 1, j);
        }
        out[0] = j == NO_LINE ? 0 : id_of(0, d);
    }
    delete[] back;
    if (verbose()) {
        kova_log("First lap: %f\n", seconds(first_ticks));
        kova_log("Normal lap: %f\n", seconds(lap_ticks));
    }
}

void robot_lines_analyze()
{
    if (robot_lines_row_count() <= 0)
        return;
    for (int m = 0; m < ROBOT_LINE_MODES; m++)
        robot_lines_best_sequence(robot_best_lines[m], m);
}

// ---- files -------------------------------------------------------------------------

int robot_line_read(Stream *stream, RobotLine *line)
{
    // Returns 1 for a sound record, 0 for one with a bad point or value, and -1 when the header
    // cannot be read or its count is out of range, as the points after it can then not be skipped.
    // With a null `line` the record is only checked.
    int v[9];
    if (stream_scanf(stream, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                     &v[8]) != 9)
        return -1;
    int count = v[0];
    if (count < 0 || count > ROBOT_LINE_MAX_POINTS)
        return -1;
    // Negative numbers or a count of 0 make the record unsound, but its points are still read so
    // that the stream stands at the next record.
    bool sound = count > 0;
    for (int i = 1; i < 9; i++)
        sound = sound && v[i] >= 0;
    RobotLinePoint *points = line && sound ? static_cast<RobotLinePoint *>(xmalloc(sizeof(RobotLinePoint) * count))
                                           : nullptr;
    for (int j = 0; j < count; j++) {
        RobotLinePoint p;
        if (stream_scanf(stream, " [ %f %f %f ] %f %f ", &p.x, &p.y, &p.z, &p.speed, &p.attitude) != 5) {
            std::free(points);
            return 0;
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.speed) ||
            !std::isfinite(p.attitude))
            sound = false;
        if (points)
            points[j] = p;
    }
    if (!sound) {
        std::free(points);
        return 0;
    }
    if (!line)
        return 1;
    robot_line_clear(line);
    line->points = points;
    line->point_count = count;
    line->section_ticks = v[1];
    line->pair_ticks = v[2];
    line->runs = v[3];
    line->best_section_ticks = v[4];
    line->best_pair_ticks = v[5];
    line->sum_section_ticks = v[6];
    line->sum_pair_ticks = v[7];
    line->failures = v[8];
    line->id = ++robot_line_last_id;
    // Keep the numbers bounded.
    for (int i = 0; i < 17 && (line->sum_pair_ticks > SUM_LIMIT || line->runs > COUNT_LIMIT || line->failures > COUNT_LIMIT);
         i++) {
        // Halving the runs scales the sums to the same means: 70000 runs totalling 210000000 ticks
        // become 35000 with 105000000, then 17500 with 52500000. With 0 or 1 run the sums cannot
        // shrink this way, so the loop is bounded and the caps below finish the job.
        if (line->runs / 2 != 0) {
            line->sum_section_ticks = line->sum_section_ticks / line->runs * (line->runs / 2);
            line->sum_pair_ticks = line->sum_pair_ticks / line->runs * (line->runs / 2);
            line->runs /= 2;
        }
        line->failures /= 2;
    }
    line->sum_section_ticks = std::min(line->sum_section_ticks, SUM_LIMIT);
    line->sum_pair_ticks = std::min(line->sum_pair_ticks, SUM_LIMIT);
    line->runs = std::min(line->runs, COUNT_LIMIT);
    line->failures = std::min(line->failures, COUNT_LIMIT);
    return 1;
}

std::string robot_lines_text()
{
    // The text holds a header with the row count, then for each row its number of used lines and
    // those lines with their points. Slot numbers, ids and last_picked_tick are not written;
    // loading hands out new ids.
    int rows = robot_lines_row_count();
    std::string text;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "ct03 %d\n", rows);
    text += buffer;
    for (int r = 0; r < rows; r++) {
        int used = 0;
        for (const RobotLine &line : robot_lines[r].lines)
            used += line.point_count > 0;
        std::snprintf(buffer, sizeof buffer, "%d\n", used);
        text += buffer;
        for (const RobotLine &line : robot_lines[r].lines) {
            if (line.point_count <= 0)
                continue;
            std::snprintf(buffer, sizeof buffer, "%d %d %d %d %d %d %d %d %d\n", line.point_count, line.section_ticks,
                          line.pair_ticks, line.runs, line.best_section_ticks, line.best_pair_ticks,
                          line.sum_section_ticks, line.sum_pair_ticks, line.failures);
            text += buffer;
            for (int j = 0; j < line.point_count; j++) {
                const RobotLinePoint &p = line.points[j];
                std::snprintf(buffer, sizeof buffer, "[%f %f %f] %f %f\n", p.x, p.y, p.z, p.speed, p.attitude);
                text += buffer;
            }
        }
    }
    return text;
}

namespace {

// Reads a lines file of `rows` rows to its end without keeping anything:
// true when every row count and record reads soundly.
bool lines_file_sound(Stream *in, int rows)
{
    for (int k = 0; k < rows; k++) {
        int n = 0;
        if (stream_scanf(in, " %d ", &n) != 1 || n < 0)
            return false;
        for (int l = 0; l < n; l++)
            if (robot_line_read(in, nullptr) <= 0)
                return false;
    }
    return true;
}

// Copies the file at `from` to `to` (atomically); true also when there is
// no file to copy, false when the copy could not be written or `from` is
// not a regular file (a pipe would block the reading).
bool keep_copy(const std::string &from, const std::string &to)
{
    struct stat status;
    if (stat(from.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return false;
    std::FILE *in = std::fopen(from.c_str(), "rb");
    if (!in)
        return true;
    std::string bytes;
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        bytes.append(block, got);
    // fread() stops alike at the end of the file and on an error; a partial read must not pass as
    // the kept copy.
    bool read = !std::ferror(in);
    std::fclose(in);
    return read && file_write_atomic(to.c_str(), bytes.data(), bytes.size());
}

}  // namespace

int robot_lines_save(const char *name)
{
    if (!robot_learning_enabled || !robot_lines || !name)
        return 0;
    if (loaded_file_damaged) {
        kova_log("Keeping the damaged lines file '%s' as it is\n", name);
        return 0;
    }
    const char *folder = track_folder();
    const char *data = data_dir(0);
    if (!folder || !data)
        return 0;
    std::string path = std::string(data) + folder + "/" + name;
    std::string text = robot_lines_text();
    // The copy comes first: once the write has replaced the old file there is nothing left to
    // keep. The flag falls only after a successful write, so a failed save makes the copy again
    // next time.
    if (loaded_file_other_layout && !keep_copy(path, path + ".old"))
        return 0;
    if (!file_write_atomic(path.c_str(), text.data(), text.size()))
        return 0;
    loaded_file_other_layout = 0;
    return 1;
}

void robot_lines_flush()
{
    // Saving must come first, as it reads the tables and the two file flags that are reset next.
    if (robot_lines_file >= 0 && robot_lines_file < ROBOT_SKILLS)
        robot_lines_save(robot_lines_file_names[robot_lines_file]);
    // The emptied tables belong to no file: a second flush writes nothing.
    robot_lines_file = -1;
    loaded_file_damaged = 0;
    loaded_file_other_layout = 0;
    int rows = robot_lines_row_count();
    for (int r = 0; r < rows; r++)
        clear_row(robot_lines[r]);
}

// Fills the tables from the skill's file, then prunes and analyses them. Slots the file does not
// reach keep their contents, so the tables should be freshly created or flushed. A file that does
// not open is not marked as damaged, so a later save may still write it.
void robot_lines_load(int skill)
{
    if (skill < 0 || skill >= ROBOT_SKILLS)
        return;
    robot_lines_file = skill;
    loaded_file_damaged = 0;
    loaded_file_other_layout = 0;
    int rows = robot_lines_row_count();
    const char *folder = track_folder();
    std::string name = folder ? std::string("@") + folder + "/" + robot_lines_file_names[skill] : std::string();
    // A lines file that is not a regular file (a pipe would block the
    // reading) is not read, nor saved over.
    if (rows > 0 && folder && !track_data_name_usable(name.c_str())) {
        loaded_file_damaged = 1;
        kova_log("The lines file '%s' of '%s' is not a regular file; it will not be read or overwritten\n",
                 robot_lines_file_names[skill], folder);
    }
    Stream *opened = rows > 0 && folder && !loaded_file_damaged ? stream_open(name.c_str(), "rb") : nullptr;
    if (opened) {
        StreamPtr in(opened);
        int count = 0;
        if (stream_scanf(in.get(), "ct03 %d ", &count) != 1 || count <= 0) {
            loaded_file_damaged = 1;
        } else if (count != rows) {
            // The gates were edited since: the lines are for sections that
            // are no more, and robots learn the track afresh.
            if (lines_file_sound(in.get(), count)) {
                loaded_file_other_layout = 1;
                kova_log("The lines file '%s' of '%s' has %d rows, the track %d: it will be replaced (the old "
                         "one kept as '%s.old')\n",
                         robot_lines_file_names[skill], folder, count, rows, robot_lines_file_names[skill]);
            } else {
                loaded_file_damaged = 1;
            }
        } else {
            for (int k = 0; k < rows; k++) {
                int n = 0;
                if (stream_scanf(in.get(), " %d ", &n) != 1 || n < 0) {
                    loaded_file_damaged = 1;
                    break;
                }
                bool stop = false;
                for (int l = 0; l < n && !stop; l++) {
                    // Records beyond the row's capacity are read with a null slot, which keeps the
                    // stream in step for the next row.
                    RobotLine *slot = l < ROBOT_LINES_PER_SECTION ? &robot_lines[k].lines[l] : nullptr;
                    int read = robot_line_read(in.get(), slot);
                    // Sound lines already read stay in the tables even when the file is marked
                    // damaged. A result of 0 lets the reading go on, -1 ends it.
                    if (read <= 0)
                        loaded_file_damaged = 1;
                    stop = read < 0;
                }
                if (verbose())
                    kova_log("%d: %d\n", k, n);
                if (stop)
                    break;
            }
        }
        if (loaded_file_damaged)
            kova_log("The lines file '%s' of '%s' is damaged; it will not be overwritten\n",
                     robot_lines_file_names[skill], folder);
    }
    if (track_hooks.loading_frame)
        track_hooks.loading_frame("Analyzing lines...");
    // Pruning comes first, since the analysis stores ids of lines the pruning might clear.
    robot_lines_prune();
    robot_lines_analyze();
}

// ---- per-tick entry points ---------------------------------------------------------

void robot_lines_record_point(Bike *bike)
{
    if (!bike)
        return;
    // The section number's lowest bit selects the recording: while section 7 fills slot 1, section
    // 6 waits in slot 0 to be offered when 7 ends.
    int s = timing_sections_passed(bike->gates_passed);
    if (bike->mishap != MISHAP_CLEAN)
        bike->spoiled_recordings |= 1 << (s & 1);
    DynArray &recording = bike->line_recording[s & 1];
    if (!recording.items)
        dynarray_create(&recording, sizeof(RobotLinePoint));
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float p[3];
    bike_body_position(frame, p);
    float speed = bike_speed(bike);
    // A negative speed marks a point with both wheels off the ground; its size remains the true
    // speed.
    if (bike->front_contact.depth <= 0 && bike->rear_contact.depth <= 0)
        speed = -speed;
    RobotLinePoint point = {p[0], p[1], p[2], speed, bike_lean_angle(frame)};
    // A point with a NaN or infinity is left out, because robot_line_read() would refuse the whole
    // line when loading it back.
    if (v3_finite(p) && std::isfinite(speed) && std::isfinite(point.attitude))
        dynarray_append(&recording, &point);
}

void robot_lines_section_done(Bike *bike, int section, int start_tick, int end_tick)
{
    if (!bike || section < 0)
        return;
    int s = section;
    if (bike->mishap != MISHAP_CLEAN)
        bike->spoiled_recordings |= 1 << (s & 1);
    int i2 = timing_section_end(s), i1 = timing_section_end(s - 1), i0 = timing_section_end(s - 2);
    int t0 = gate_time_or_start(bike, i0);
    // Both count from the start of section s - 1: section_ticks covers that section alone,
    // pair_ticks that one and s. With starts at 1000 and 1600 and the end at 2400 they are 600 and
    // 1400.
    int section_ticks = start_tick - t0, pair_ticks = end_tick - t0;
    if (t0 < 0 || start_tick < 0 || end_tick < 0)
        section_ticks = pair_ticks = -1;
    if (bike->personality == 0) {
        if (s > 0)
            offer(bike, s, i0, i2 >= 0 ? i2 : 0, section_ticks, pair_ticks);
        // Section s - 1 has been offered, and its slot is the one section s + 1 will fill: for s =
        // 5 slot 0 is emptied, while slot 1 keeps section 5 for the next call.
        int emptied = (s + 1) & 1;
        bike->line_recording[emptied].count = 0;
        bike->spoiled_recordings &= ~(1 << emptied);
        return;
    }
    credit_or_fail(bike, s, i0, i1, i2 >= 0 ? i2 : 0, section_ticks, pair_ticks);
    empty_recordings(bike);
}

void robot_lines_charge_failure(Bike *bike)
{
    if (!bike || bike->personality == 0)
        return;
    int s = timing_sections_passed(bike->gates_passed);
    blame(bike, s);
    // A failure less than a second after the last gate is also charged to the section the bike was
    // in before that gate. If both are the same section, the first blame has already emptied the
    // entry.
    if (bike->gates_passed >= 1) {
        int last = bike_get_gate_time(bike, bike->gates_passed - 1);
        if (static_cast<float>(physics.tick - last) * PHYSICS_DT < 1.0f)
            blame(bike, timing_sections_passed(bike->gates_passed - 1));
    }
    drop_picks(bike);
}

void robot_lines_slow_down(Bike *bike)
{
    int n = bike->robot_path.count;
    if (n <= 0)
        return;
    // From here the recorded speeds are scaled from full at the current point down towards a
    // quarter at the end: with 4 points left the factors are 1, 0.8125, 0.625 and 0.4375.
    // Multiplying keeps the negative sign of airborne points. Repeated calls slow the path
    // further.
    int i = clampi(static_cast<int>(autopilot_path_position(bike)), 0, n - 1);
    for (int j = i; j < n; j++) {
        RobotLinePoint *p = static_cast<RobotLinePoint *>(dynarray_at(&bike->robot_path, j));
        p->speed *= static_cast<float>(n - j) / static_cast<float>(n - i) * 0.75f + 0.25f;
    }
}

// ---- geometry --------------------------------------------------------------------

void circle_centre_xz(float out[3], const float p0[3], const float p1[3], const float p2[3])
{
    // Intersects the perpendicular bisectors of p0-p1 and p1-p2. For the (x, z) points (-1, 0),
    // (0, 1) and (1, 0) the determinant is 1 and t is 0.5, which gives the centre (0, 0).
    float dx = p1[0] - p0[0], dz = p1[2] - p0[2];
    float mx = p0[0] + dx / 2, mz = p0[2] + dz / 2;
    float ex = (p2[0] - p1[0]) / 2, ez = (p2[2] - p1[2]) / 2;
    float det = dz * ex - dx * ez;
    // Points in a straight line have no such intersection; the large t then puts the centre a
    // million segment lengths to the side, a circle almost straight.
    float t = 1000000;
    if (std::fabs(det) > 0.000001f)
        t = (ex * (p1[0] + ex - mx) + ez * (p1[2] + ez - mz)) / det;
    v3_set(out, mx + t * dz, p0[1], mz - t * dx);
}

int points_straddle_line_xz(const float a[3], const float b[3], const float p[3], const float q[3])
{
    // Each value's sign tells the side of the line through a and b. With a = (0, 0) and b = (4, 0)
    // in x and z, p = (1, 2) gives 8 and q = (1, -1) gives -4, so they straddle. Zero counts as
    // the positive side, and equal points a and b are never straddled.
    float sp = (a[2] - b[2]) * (p[0] - a[0]) + (b[0] - a[0]) * (p[2] - a[2]);
    float sq = (a[2] - b[2]) * (q[0] - b[0]) + (b[0] - a[0]) * (q[2] - b[2]);
    return (sp >= 0) != (sq >= 0);
}

