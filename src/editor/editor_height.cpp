// The height tools: Raise, Lower, Smooth, Smudge, Snap, the linear and
// radial gradients in Paint and Add modes, and the set-up of the gradient
// (its line A..B and its height profile). Every tool computes from the
// stroke snapshot, never from the live heights.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "editor/editor_state.h"
#include "terrain/terrain.h"

namespace {

// Below this a length counts as zero: no direction is taken from it.
constexpr float TINY_LENGTH = 1e-6f;
// In feet: how far a sampled point may lie from the straight line that replaces it.
constexpr float SIMPLIFY_TOLERANCE = 0.125f;
constexpr float GRAB_FEET = 5;

// Coordinates past the edge read the nearest edge vertex, so brushes and interpolation near the
// border need no checks of their own.
float snapshot_at(const Terrain *t, int x, int z)
{
    x = std::clamp(x, 0, t->size - 1);
    z = std::clamp(z, 0, t->size - 1);
    return editor.snapshot[static_cast<size_t>(z) * t->size + x];
}

// Unlike snapshot_at this does not clamp, so x and z must lie within 0 to size - 1.
float live_at(const Terrain *t, int x, int z)
{
    return t->heights[static_cast<size_t>(z) * t->size + x];
}

// The snapshot interpolated on the grid thinned to every d-th vertex, at a
// point in vertex units.
float thinned_height(const Terrain *t, int level, float fx, float fz)
{
    // The full level gives d = 1 and each level below doubles it, so three levels down gives 8.
    // The clamp keeps the shift valid for an int.
    const int shift = std::clamp(t->levels - level, 0, 30);
    const int d = 1 << shift;
    const float df = static_cast<float>(d);
    // Clearing the low bits rounds down to a multiple of d, for negative values too.
    const int e = static_cast<int>(std::floor(fx)) & ~(d - 1);
    const int f = static_cast<int>(std::floor(fz)) & ~(d - 1);
    float u = fx - static_cast<float>(e), v = fz - static_cast<float>(f);
    int a = e, b = e + d;
    // The diagonal changes direction from cell to cell like a chessboard. In even cells the
    // right-angled corner is on the right, so the columns swap and u is measured from there.
    if ((((e >> shift) ^ (f >> shift)) & 1) == 0) {
        a = e + d;
        b = e;
        u = df - u;
    }
    int r0 = f, r1 = f + d;
    // The point lies past the diagonal, so the other triangle is used, measured from the opposite
    // corner. With d = 1, the point (0.75, 0.5) in cell 0, 0 has u = 0.25 and v = 0.5. The sum is
    // below 1, so it stays in the triangle of (1, 0), (0, 0) and (1, 1).
    if (u + v > df) {
        u = df - u;
        v = df - v;
        std::swap(a, b);
        std::swap(r0, r1);
    }
    const float h0 = snapshot_at(t, a, r0), h1 = snapshot_at(t, b, r0), h2 = snapshot_at(t, a, r1);
    return h0 + (h1 - h0) * u / df + (h2 - h0) * v / df;
}

// k must name a segment, from 0 to profile_count - 2. A segment of no length counts as level.
float segment_slope(int k)
{
    const ProfilePoint *p = editor.profile;
    const float len = p[k + 1].d - p[k].d;
    return len > 0 ? (p[k + 1].h - p[k].h) / len : 0.0f;
}

float length2(float x, float z)
{
    return std::sqrt(x * x + z * z);
}

// Distance along A..B of a world point, 0 when A and B coincide.
float linear_distance(float x, float z)
{
    const float wx = editor.gradient_b[0] - editor.gradient_a[0], wz = editor.gradient_b[1] - editor.gradient_a[1];
    const float len = length2(wx, wz);
    if (len < TINY_LENGTH)
        return 0;
    // The result is signed: negative behind A and more than the length past B.
    // editor_profile_height holds the end heights there.
    return ((x - editor.gradient_a[0]) * wx + (z - editor.gradient_a[1]) * wz) / len;
}

// Target height of one vertex for the brush tools.
struct BrushContext {
    const Terrain *t;
    float ux, uz;         // Smudge: unit vector back along the stroke
    int n;                // Smooth: disc radius in vertices
    std::vector<int> w;   // Smooth: half widths
    // Double precision keeps the error small while values are added and taken away along a whole
    // row.
    double sum;           // Smooth: running sum over the disc
    int prev_x, prev_z;   // Smooth: the vertex whose sum is held
    int disc_count;
};

// Returns the mean snapshot height of a disc of vertices. It depends on the order of calls: along
// a row, each vertex reuses the sum left by the one before it.
float smooth_target(BrushContext *c, int x, int z)
{
    const int n = c->n;
    // One step to the right: each row of the disc loses its old left end, x - w - 1, and gains its
    // new right end, x + w. Clamped reads at the border stay consistent, since both steps read
    // through snapshot_at.
    if (c->prev_z == z && c->prev_x + 1 == x) {
        for (int dz = -(n - 1); dz <= n - 1; dz++) {
            const int w = c->w[std::abs(dz)];
            c->sum -= snapshot_at(c->t, x - w - 1, z + dz);
            c->sum += snapshot_at(c->t, x + w, z + dz);
        }
    } else {
        c->sum = 0;
        for (int dz = -(n - 1); dz <= n - 1; dz++) {
            const int w = c->w[std::abs(dz)];
            for (int dx = -w; dx <= w; dx++)
                c->sum += snapshot_at(c->t, x + dx, z + dz);
        }
    }
    c->prev_x = x;
    c->prev_z = z;
    return static_cast<float>(c->sum / c->disc_count);
}

// Averages the snapshot from the vertex back along the stroke, every half spacing over a length of
// strength spacings. Strength 2 gives samples at 0, 0.5, 1 and 1.5 spacings.
float smudge_target(const BrushContext *c, float wx, float wz, float s)
{
    const float spacing = c->t->spacing;
    const float end = editor.strength * spacing;
    float sum = 0;
    int count = 0;
    for (float t = 0; t < end; t = static_cast<float>(count) * 0.5f * spacing) {
        sum += editor_snapshot_height(c->t, c->t->levels, wx + c->ux * t, wz + c->uz * t);
        count++;
        if (spacing <= 0)
            break;
    }
    // Strength 0 takes no samples: the vertex keeps its height.
    return count > 0 ? sum / static_cast<float>(count) : s;
}

// Gives the height a vertex would take at full weight, where s is its snapshot height. Paint tools
// replace s and Add tools build on it. Fall-off, submode and stroke limits are left to
// editor_brush_apply.
float brush_target(BrushContext *c, int x, int z, float s)
{
    const float wx = static_cast<float>(x) * c->t->spacing, wz = static_cast<float>(z) * c->t->spacing;
    switch (editor.tool) {
    case TOOL_RAISE:
        return s + editor.strength;
    case TOOL_LOWER:
        return s - editor.strength;
    case TOOL_SMOOTH:
        return smooth_target(c, x, z);
    case TOOL_SMUDGE:
        return smudge_target(c, wx, wz, s);
    case TOOL_GRADIENT_LINEAR_PAINT:
        return editor_profile_height(linear_distance(wx, wz));
    case TOOL_GRADIENT_LINEAR_ADD:
        return s + editor_profile_height(linear_distance(wx, wz));
    case TOOL_GRADIENT_RADIAL_PAINT:
        return editor_radial_profile_height(wx, wz);
    case TOOL_GRADIENT_RADIAL_ADD:
        return s + editor_radial_profile_height(wx, wz);
    default:
        return s;
    }
}

bool is_gradient_brush(int tool)
{
    // Relies on the four gradient brushes having consecutive values in the tool enumeration.
    return tool >= TOOL_GRADIENT_LINEAR_PAINT && tool <= TOOL_GRADIENT_RADIAL_ADD;
}

void after_height_tool()
{
    // The live heights now differ from the snapshot until the commit that press and release ask
    // for.
    editor.commit_pending = 1;
    editor.status = "Update needed!";
}

// Removes profile point i, moving the later points and segment types down.
void profile_remove(int i)
{
    const int count = editor.profile_count;
    // With 5 points and i = 2, the two points after it move down. The segment types move by the
    // same count, one byte each, so that each stays with its starting point.
    std::memmove(&editor.profile[i], &editor.profile[i + 1], (count - i - 1) * sizeof(ProfilePoint));
    std::memmove(&editor.segment_type[i], &editor.segment_type[i + 1], count - i - 1);
    editor.profile_count--;
}

}  // namespace

float editor_snapshot_vertex_height(const Terrain *terrain, int level, int x, int z)
{
    return thinned_height(terrain, level, static_cast<float>(x), static_cast<float>(z));
}

float editor_snapshot_height(const Terrain *terrain, int level, float x, float z)
{
    return thinned_height(terrain, level, x / terrain->spacing, z / terrain->spacing);
}

// Gives the slope at point i, which editor_profile_height uses as the tangent of a curve. The end
// points take the slope of their only segment.
float editor_profile_slope(int i)
{
    const int count = editor.profile_count;
    if (count < 2)
        return 0;  // one point has no segment to take a slope from
    if (i < 1)
        return segment_slope(0);
    if (i >= count - 1)
        return segment_slope(count - 2);
    // Next to a straight segment the point takes that segment's slope, so a curve runs into the
    // line without a kink. Between two curves it takes the average.
    if (editor.segment_type[i - 1] == SEGMENT_LINE)
        return segment_slope(i - 1);
    if (editor.segment_type[i] == SEGMENT_CURVE)
        return (segment_slope(i - 1) + segment_slope(i)) / 2;
    return segment_slope(i);
}

float editor_profile_height(float t)
{
    const int count = editor.profile_count;
    const ProfilePoint *p = editor.profile;
    if (count <= 0)
        return 0;
    // Before the first point and after the last, the profile continues level. The points must be
    // in rising order of distance for the search below to work.
    if (t < p[0].d)
        return p[0].h;
    for (int i = 0; i + 1 < count; i++) {
        // The interval excludes its end, so a segment of no length cannot match and len is above
        // zero in the division below.
        if (!(p[i].d <= t && t < p[i + 1].d))
            continue;
        const float len = p[i + 1].d - p[i].d;
        const float q = (t - p[i].d) / len;
        if (editor.segment_type[i] != SEGMENT_CURVE)
            return p[i].h + (p[i + 1].h - p[i].h) * q;
        // Slopes are per foot while q runs from 0 to 1, so they are multiplied by the segment
        // length.
        const float m0 = editor_profile_slope(i) * len, m1 = editor_profile_slope(i + 1) * len;
        const float h0 = p[i].h, h1 = p[i + 1].h;
        // A cubic that meets both heights and both slopes. With level ends and heights 0 and 8, it
        // gives 1.25 at q = 0.25 and 4 at q = 0.5.
        return h0 + m0 * q + (3 * (h1 - h0) - 2 * m0 - m1) * q * q + (2 * (h0 - h1) + m0 + m1) * q * q * q;
    }
    return p[count - 1].h;
}

float editor_radial_profile_height(float x, float z)
{
    float vx = x - editor.gradient_a[0], vz = z - editor.gradient_a[1];
    const float wx = editor.gradient_b[0] - editor.gradient_a[0], wz = editor.gradient_b[1] - editor.gradient_a[1];
    const float wlen = length2(wx, wz);
    // Behind A, only the distance sideways from the line through A and B counts. With A at (0, 0)
    // and B at (10, 0), the point (-30, 4) is at distance 4, so the rings ahead of A continue as
    // straight bands behind it.
    if (wlen >= TINY_LENGTH && vx * wx + vz * wz < 0) {
        const float nx = wx / wlen, nz = wz / wlen;
        const float along = vx * nx + vz * nz;
        vx -= nx * along;
        vz -= nz * along;
    }
    return editor_profile_height(length2(vx, vz));
}

// Returns the largest distance of the inner points from the chord joining the first and last. For
// (0, 0), (5, 1) and (10, 0) that is 1.
float editor_profile_deviation(const ProfilePoint *points, int n)
{
    if (n <= 2)
        return 0;
    const float cd = points[n - 1].d - points[0].d, ch = points[n - 1].h - points[0].h;
    const float len = length2(cd, ch);
    float worst = 0;
    for (int j = 1; j <= n - 2; j++) {
        const float dd = points[j].d - points[0].d, dh = points[j].h - points[0].h;
        // A chord of no length: the distance from its point.
        const float dist = len < TINY_LENGTH ? length2(dd, dh) : std::fabs((dd * -ch + dh * cd) / len);
        worst = std::max(worst, dist);
    }
    return worst;
}

// Thins the first n points in place and returns the new count. From each point it tries longer and
// longer runs until one strays beyond the tolerance. Segment types are not moved along;
// editor_profile_sample resets them afterwards.
int editor_profile_simplify(int n)
{
    ProfilePoint *p = editor.profile;
    for (int i = 0; i < n; i++) {
        int s = 3;
        bool failed = false;
        for (; s < n - i; s++) {
            if (editor_profile_deviation(&p[i], s) > SIMPLIFY_TOLERANCE) {
                failed = true;
                break;
            }
        }
        if (!failed)
            s = n - i;
        // The run of s points failed, so the run of s - 1 still fits: its ends stay and its s - 3
        // inner points go. If no run failed, six points on a straight line give s = 6 and drop 3,
        // leaving points 0, 4 and 5.
        const int drop = s - 3;
        if (drop <= 0)
            continue;
        std::memmove(&p[i + 1], &p[i + 1 + drop], (n - i - 1 - drop) * sizeof(ProfilePoint));
        n -= drop;
    }
    return n;
}

// Replaces the profile with the snapshot's heights along A..B, one sample per vertex spacing and
// one exactly at B.
void editor_profile_sample()
{
    const Terrain *t = editor.terrain;
    const float ax = editor.gradient_a[0], az = editor.gradient_a[1];
    const float wx = editor.gradient_b[0] - ax, wz = editor.gradient_b[1] - az;
    const float len = length2(wx, wz);
    // When A and B coincide the direction is zero, the loop stores nothing, and the profile is the
    // single point at B.
    const float dx = len >= TINY_LENGTH ? wx / len : 0, dz = len >= TINY_LENGTH ? wz / len : 0;
    int k = 0;
    for (int step = 0;; step++) {
        const float d = static_cast<float>(step) * t->spacing;
        if (!(d < len) || t->spacing <= 0)
            break;
        editor.profile[k] = {d, editor_snapshot_height(t, t->levels, ax + dx * d, az + dz * d)};
        k++;
        // One slot must stay free for the point at B. If thinning frees nothing, k is held at the
        // last slot and later samples overwrite each other there.
        if (k > PROFILE_MAX_POINTS - 2) {
            k = editor_profile_simplify(k);
            if (k > PROFILE_MAX_POINTS - 2)
                k = PROFILE_MAX_POINTS - 1;
        }
    }
    editor.profile[k] = {len, editor_snapshot_height(t, t->levels, editor.gradient_b[0], editor.gradient_b[1])};
    k++;
    editor.profile_count = editor_profile_simplify(k);
    // -2 marks a profile that simply follows the ground: B can then be dragged freely, and
    // releasing A or B samples again.
    editor.selected_point = -2;
    std::memset(editor.segment_type, SEGMENT_LINE, sizeof editor.segment_type);
}

void editor_brush_apply()
{
    Terrain *t = editor.terrain;
    float cx, cz;
    editor_mouse_world(&cx, &cz);
    const float px = editor_pixel_feet();
    const float big_r = editor.radius * px, r = big_r * editor.focus;
    BrushContext c{};
    c.t = t;
    if (editor.tool == TOOL_SMUDGE) {
        const float ex = editor.trail_x - cx, ez = editor.trail_z - cz;
        // With less than 1 ft of movement the stroke has no reliable direction, so the trail point
        // waits for more.
        if (ex * ex + ez * ez < 1)
            return;
        const float len = length2(ex, ez);
        c.ux = ex / len;
        c.uz = ez / len;
        // The trail point is towed 1 ft behind the cursor, which evens out the direction. From (0,
        // 0) with the cursor at (5, 0), it moves to (4, 0).
        editor.trail_x = cx + c.ux;
        editor.trail_z = cz + c.uz;
    }
    const int n_last = t->size - 1;
    const float sp = t->spacing;
    const int x0 = std::clamp(static_cast<int>(std::floor((cx - big_r) / sp)), 0, n_last);
    const int x1 = std::clamp(static_cast<int>(std::ceil((cx + big_r) / sp)), 0, n_last);
    const int z0 = std::clamp(static_cast<int>(std::floor((cz - big_r) / sp)), 0, n_last);
    const int z1 = std::clamp(static_cast<int>(std::ceil((cz + big_r) / sp)), 0, n_last);
    if (editor.tool == TOOL_SMOOTH) {
        // For Smooth the strength is the radius of the averaging disc in vertices, at least 1 so
        // that the disc is not empty.
        c.n = std::clamp(static_cast<int>(editor.strength), 1, 1024);
        c.w.resize(c.n);
        for (int i = 0; i < c.n; i++) {
            // For n = 3 the half widths are 3, 2 and 2, and disc_count is 7 + 2 * 5 + 2 * 5 = 27,
            // since each row but the middle one occurs twice.
            c.w[i] = static_cast<int>(std::sqrt(static_cast<double>(c.n) * c.n - static_cast<double>(i) * i));
            c.disc_count += (i == 0 ? 1 : 2) * (2 * c.w[i] + 1);
        }
        // A position no vertex has, so the first call sums the whole disc.
        c.prev_x = c.prev_z = -1000000;
    }
    const bool gradient = is_gradient_brush(editor.tool);
    const float rate = std::clamp(editor.strength, 0.0f, 1.0f);
    for (int z = z0; z <= z1; z++) {
        for (int x = x0; x <= x1; x++) {
            const float d = length2(static_cast<float>(x) * sp - cx, static_cast<float>(z) * sp - cz);
            const float s = snapshot_at(t, x, z);
            // Drops the corners of the box. It also means that the fall-off below is reached only
            // when r is less than big_r, so its division is never by zero.
            if (d >= big_r)
                continue;
            float weight = 1;
            if (d >= r) {
                const float q = (d - r) / (big_r - r);
                // Falls smoothly from 1 at the inner circle to 0 at the outer one, passing 0.5
                // halfway.
                weight = 1 - 3 * q * q + 2 * q * q * q;
            }
            const float target = brush_target(&c, x, z, s);
            float next = (target - s) * weight + s;
            const float cur = live_at(t, x, z);
            // Within a stroke a vertex moves only if that takes it further from the snapshot.
            // Raised from 10 to 12, it is not pulled back to 11 by the weaker edge of a later
            // pass, and holding the brush still does not pile up.
            if (std::fabs(next - s) <= std::fabs(cur - s))
                continue;
            if (gradient) {
                // Gradients approach their target by a fraction of the full change per call: with
                // a strength of 0.25 and a change of 8, each call adds 2 and the fourth arrives.
                const float step = rate * (next - s);
                if (step >= 0 && cur + step < next)
                    next = cur + step;
                if (step < 0 && next < cur + step)
                    next = cur + step;
            }
            // The submodes limit against the snapshot, not the live height, so a vertex cannot end
            // on the wrong side of where the stroke began.
            if (editor.submode == SUBMODE_RAISE_ONLY && next < s)
                next = s;
            if (editor.submode == SUBMODE_LOWER_ONLY && next > s)
                next = s;
            editor_write_height(x, z, next);
        }
    }
    after_height_tool();
    editor_relight_rect(x0, z0, x1, z1);
    t->edit_generation++;
}

void editor_snap_apply()
{
    Terrain *t = editor.terrain;
    float cx, cz;
    editor_mouse_world(&cx, &cz);
    const float sp = t->spacing;
    int k = 0;
    // The same doubling as in draw_snap_cell: with a spacing of 1 and a strength of 5, k is 3 and
    // a cell is 8 vertices wide.
    while (sp * static_cast<float>(1 << k) < editor.strength && k <= t->levels)
        k++;
    const int m = 1 << k;
    const int n_last = t->size - 1;
    const int x0 = std::clamp(static_cast<int>(std::floor(cx / sp)) & ~(m - 1), 0, n_last);
    const int z0 = std::clamp(static_cast<int>(std::floor(cz / sp)) & ~(m - 1), 0, n_last);
    const int x1 = std::clamp(x0 + m, 0, n_last), z1 = std::clamp(z0 + m, 0, n_last);
    // All targets first: every one reads the snapshot only.
    std::vector<float> heights;
    heights.reserve(static_cast<size_t>(x1 - x0 + 1) * (z1 - z0 + 1));
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++)
            heights.push_back(editor_snapshot_vertex_height(t, t->levels - k, x, z));
    size_t at = 0;
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++)
            editor_write_height(x, z, heights[at++]);
    after_height_tool();
    editor_relight_rect(x0 - 1, z0 - 1, x1 + 1, z1 + 1);
    t->edit_generation++;
}

void editor_height_press()
{
    // An earlier edit still waiting is committed before the new stroke starts to measure from the
    // snapshot.
    editor_commit_if_pending();
    if (editor.tool == TOOL_SMUDGE)
        editor_mouse_world(&editor.trail_x, &editor.trail_z);
}

void editor_height_release()
{
    editor_commit_if_pending();
}

void editor_gradient_placement_press()
{
    float cx, cz;
    editor_mouse_world(&cx, &cz);
    // A is tested first, so it wins when A and B lie together. In grab, 1 means A, 2 means B and 0
    // neither.
    if (length2(cx - editor.gradient_a[0], cz - editor.gradient_a[1]) <= GRAB_FEET) {
        editor.grab = 1;
        // Moving A gives up a profile edited by hand, so the release samples a new one.
        editor.selected_point = -2;
    } else {
        editor.grab = length2(cx - editor.gradient_b[0], cz - editor.gradient_b[1]) <= GRAB_FEET ? 2 : 0;
    }
}

void editor_gradient_placement_drag()
{
    float cx, cz;
    editor_mouse_world(&cx, &cz);
    float *a = editor.gradient_a, *b = editor.gradient_b;
    if (editor.grab == 1) {
        a[0] = cx;
        a[1] = cz;
    } else if (editor.grab == 2) {
        if (editor.selected_point == -2 || editor.profile_count < 1) {
            b[0] = cx;
            b[1] = cz;
            return;
        }
        // B turns about A and keeps the profile's length; on A itself it
        // keeps the direction it had.
        float wx = cx - a[0], wz = cz - a[1];
        float len = length2(wx, wz);
        if (len < TINY_LENGTH) {
            wx = b[0] - a[0];
            wz = b[1] - a[1];
            len = length2(wx, wz);
            if (len < TINY_LENGTH) {
                // A and B coincide and the cursor is on them, so +x is taken for want of any
                // direction.
                wx = 1;
                wz = 0;
                len = 1;
            }
        }
        // The last point's distance is the length of the profile. With A at (0, 0), the cursor at
        // (3, 4) and a length of 10, B goes to (6, 8).
        const float d = editor.profile[editor.profile_count - 1].d;
        b[0] = a[0] + wx / len * d;
        b[1] = a[1] + wz / len * d;
    }
}

void editor_gradient_placement_release()
{
    if (editor.grab != 0 && editor.selected_point == -2)
        editor_profile_sample();
}

void editor_gradient_edit_press()
{
    float cx, cz;
    editor_mouse_world(&cx, &cz);
    const float ax = editor.gradient_a[0], az = editor.gradient_a[1];
    const float reach = editor.terrain->spacing / 2;
    ProfilePoint *p = editor.profile;
    const int count = editor.profile_count;
    for (int i = 0; i < count; i++) {
        // Places the point as draw_profile_graph does: distance along +x from A, height along -z.
        if (length2(ax + p[i].d - cx, az - p[i].h - cz) <= reach) {
            editor.selected_point = i;
            editor.grab = 1;
            return;
        }
    }
    // A new point needs a segment to split and a free slot in the array.
    if (count > 1 && count <= PROFILE_MAX_POINTS - 1) {
        for (int i = 1; i < count; i++) {
            // Only the distance is compared, so a press at any height above or below a segment
            // splits it. A press outside the profile's range adds nothing.
            if (!(ax + p[i - 1].d < cx && cx < ax + p[i].d))
                continue;
            std::memmove(&p[i + 1], &p[i], (count - i) * sizeof(ProfilePoint));
            std::memmove(&editor.segment_type[i + 1], &editor.segment_type[i], count - i);
            p[i] = {cx - ax, az - cz};
            // The new second half takes the type of the segment that was split, so both halves
            // stay line or curve.
            editor.segment_type[i] = editor.segment_type[i - 1];
            editor.profile_count++;
            editor.selected_point = i;
            editor.grab = 1;
            return;
        }
    }
    editor.grab = 0;
}

void editor_gradient_edit_drag()
{
    const int i = editor.selected_point;
    if (editor.grab != 1 || i < 0 || i >= editor.profile_count)
        return;
    float cx, cz;
    editor_mouse_world(&cx, &cz);
    const float dd = cx - editor.gradient_a[0], dh = editor.gradient_a[1] - cz;
    ProfilePoint *p = editor.profile;
    // End points move only in height, which keeps the profile's start and length fixed.
    if (i == 0 || i == editor.profile_count - 1) {
        p[i].h = dh;
        return;
    }
    // Dragging a point onto or past a neighbour removes it, which keeps the distances in rising
    // order.
    if (dd <= p[i - 1].d || dd >= p[i + 1].d) {
        profile_remove(i);
        editor.grab = 0;
        // -1 means no selection but an edited profile, unlike -2, so later moves of B keep it.
        editor.selected_point = -1;
        return;
    }
    p[i] = {dd, dh};
}

void editor_profile_flatten()
{
    if (editor.profile_count <= 1)
        return;
    editor.profile[0].h = 0;
    // The length is read before the count shrinks. With two points this reads and writes the same
    // element, which works because the value is formed first.
    editor.profile[1] = {editor.profile[editor.profile_count - 1].d, 0};
    editor.profile_count = 2;
    editor.selected_point = -2;
}
