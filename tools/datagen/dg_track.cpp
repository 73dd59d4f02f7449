/*
 * Turns a track description into a finished motocross track: paths, ground heights, tiles, race
 * objects, shadows and shading. dg_track_build drives the rest. It lays the lap as samples of
 * straights and arcs, joins a start chute to it, and gives both a height along their length.
 * raster_path then records for the grid vertices which path is nearest, and the height, tile and
 * placement steps read that shared table. Later steps depend on earlier ones: objects need gates,
 * shadows need statues and quantised heights, shading needs shadows. A layout that does not fit
 * prints a message and yields no track.
 */
#include "dg_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dg_base.h"
#include "track/track_lighting.h"

namespace {

// An upper bound, not the exact spacing: each straight or arc is divided into equal steps no
// longer than this. The smoothing radius of the lap's height profile is derived from it too.
constexpr float SAMPLE_STEP = 1.0f;        // feet between path samples
constexpr float BERM_RAMP = 45.0f;         // berms build up and fade over this distance
constexpr float BERM_TOP = 3.0f;           // flat top of a berm beyond the track's edge
constexpr float START_BEHIND = 30.0f;      // chute behind the gate line, for the bikes and the riders' run-up
// Together with the blend below, this keeps jump sections out of the first 140 ft of the lap.
constexpr float START_ZONE_AFTER = 60.0f;  // level ground on the lap after the join
constexpr float START_ZONE_BLEND = 80.0f;
// Without this exemption, neighbouring samples of the same stretch would fail the separation check
// against each other.
constexpr float SAME_SECTION = 150.0f;  // track closer than this along the lap counts as the same section
constexpr float GATE_MARGIN = 6.0f;     // a gate reaches this far past the track's edges

// ---- the natural ground ---------------------------------------------------------

float natural_height(const DgTrackDesc *desc, float extent, float x, float z)
{
    float h = 0.0f;
    // Two noise layers, 420 ft and 110 ft in scale and weighted 3 to 1. Their seeds differ so that
    // the patterns do not line up. An amplitude of zero skips the noise altogether.
    if (desc->undulation != 0.0f)
        h += desc->undulation * (0.75f * dg_fbm(x / 420.0f, z / 420.0f, desc->seed, 3, 0) +
                                 0.25f * dg_fbm(x / 110.0f, z / 110.0f, desc->seed + 7, 2, 0));
    if (desc->roughness != 0.0f)
        h += desc->roughness * dg_fbm(x / 7.0f, z / 7.0f, desc->seed + 13, 2, 0);
    for (int i = 0; i < desc->hill_count; i++) {
        const DgHill &hill = desc->hills[i];
        float r = std::sqrt((x - hill.x) * (x - hill.x) + (z - hill.z) * (z - hill.z));
        // A raised cosine: full height at the centre, half at half the radius, and zero with no
        // slope at the rim, so a hill meets the ground without a step. Hills that overlap add up.
        // A radius of zero fails the test above, so nothing is divided by it.
        if (r < hill.radius)
            h += hill.height * 0.5f * (1.0f + std::cos(DG_PI * r / hill.radius));
    }
    if (desc->edge_rise != 0.0f) {
        // Rising towards each edge; the two directions combine without a crease.
        float tx = dg_smoothstep(110.0f, 0.0f, std::min(x, extent - x));
        float tz = dg_smoothstep(110.0f, 0.0f, std::min(z, extent - z));
        // Combines the two rises as 1 - (1 - a)(1 - b), so a map corner reaches edge_rise once
        // rather than twice. With tx = tz = 0.5 the result is 1 - 0.75 * 0.75 = 0.4375.
        float t = 1.0f - (1.0f - tx * tx) * (1.0f - tz * tz);
        h += desc->edge_rise * t;
    }
    return h;
}

// ---- profiles of the jump sections ---------------------------------------------

// A face that rises ever steeper towards its lip, 0 at t = 0 and 1 at t = 1.
float takeoff_face(float t)
{
    t = dg_clamp(t, 0.0f, 1.0f);
    // The slope grows from 0 at the foot to 1.5 at the lip, which leaves the rider on a kicker
    // rather than a rounded crest. Halfway along, the face has reached only 0.3125 of its height.
    return (3.0f * t * t - t * t * t) * 0.5f;
}

// A mound: `up` feet rising (takeoff face or smooth), `top` flat, `down` falling.
float mound(float u, float up, float top, float down, float height, bool kicker)
{
    // Zero at both ends and beyond them, so callers can add several mounds together, or evaluate
    // one far from its place, without disturbing the ground elsewhere.
    if (u <= 0.0f || u >= up + top + down)
        return 0.0f;
    if (u < up)
        return height * (kicker ? takeoff_face(u / up) : dg_smoothstep(0.0f, up, u));
    if (u < up + top)
        return height;
    // The falling side is a smooth curve for both kinds of mound; `kicker` changes the rising side
    // only.
    return height * (1.0f - dg_smoothstep(up + top, up + top + down, u));
}

// The jumps' shapes, feet along the straight: a take-off face, then for a
// double a short top, the drop into the gap and the landing mound (up, top,
// landing face); for a tabletop the flat top and its landing face.
constexpr float TAKEOFF_FACE = 16.0f;
// The lip mound ends at 16 + 2 + 9 = 27 ft and the landing mound starts at 53 ft, which leaves 26
// ft of plain ground in the gap.
constexpr float DOUBLE_LIP_TOP = 2.0f, DOUBLE_LIP_DROP = 9.0f, DOUBLE_LANDING_START = 53.0f;
constexpr float DOUBLE_LANDING_UP = 7.0f, DOUBLE_LANDING_TOP = 3.0f, DOUBLE_LANDING_FACE = 24.0f;
constexpr float TABLE_TOP = 40.0f, TABLE_LANDING_FACE = 22.0f;

// Must agree with feature_profile, since dg_track_build uses this length to decide whether a
// section fits its straight. A double comes to 53 + 7 + 3 + 24 = 87 ft and a tabletop to 16 + 40 +
// 22 = 78 ft.
float feature_length(const DgFeature &f)
{
    switch (f.kind) {
    case DG_DOUBLE:
        return DOUBLE_LANDING_START + DOUBLE_LANDING_UP + DOUBLE_LANDING_TOP + DOUBLE_LANDING_FACE;
    case DG_TABLETOP:
        return TAKEOFF_FACE + TABLE_TOP + TABLE_LANDING_FACE;
    case DG_WHOOPS:
        return 12.0f * static_cast<float>(f.count);
    case DG_RHYTHM:
        // Mounds 15 ft long repeat every 19 ft, and the 4 ft gap after the last one is not
        // counted: three mounds take 2 * 19 + 15 = 53 ft.
        return 19.0f * static_cast<float>(f.count) - 4.0f;
    }
    return 0.0f;
}

// Height added to the lap at u feet into the section. It is zero outside 0..feature_length, which
// lets dg_track_build add it to the whole profile without first finding the samples concerned.
float feature_profile(const DgFeature &f, float u)
{
    switch (f.kind) {
    case DG_DOUBLE:
        return mound(u, TAKEOFF_FACE, DOUBLE_LIP_TOP, DOUBLE_LIP_DROP, f.height, true) +
               mound(u - DOUBLE_LANDING_START, DOUBLE_LANDING_UP, DOUBLE_LANDING_TOP, DOUBLE_LANDING_FACE, f.height,
                     false);
    case DG_TABLETOP:
        return mound(u, TAKEOFF_FACE, TABLE_TOP, TABLE_LANDING_FACE, f.height, true);
    case DG_WHOOPS:
        // The cosine below repeats for ever, so the section has to be cut off here. The cuts fall
        // on multiples of 12 ft, where the wave is at zero, so they leave no step.
        if (u <= 0.0f || u >= feature_length(f))
            return 0.0f;
        // One bump per 12 ft: zero at u = 0, the full f.height at u = 6 and zero again at u = 12.
        return f.height * 0.5f * (1.0f - std::cos(2.0f * DG_PI * u / 12.0f));
    case DG_RHYTHM: {
        // Varies the mounds' heights in a pattern that repeats after six, so f.height is a nominal
        // value and the fourth mound stands 15% above it.
        static const float scale[6] = {0.85f, 1.0f, 0.85f, 1.15f, 0.85f, 1.0f};
        float h = 0.0f;
        for (int i = 0; i < f.count; i++)
            h += mound(u - 19.0f * static_cast<float>(i), 7.0f, 1.0f, 7.0f, f.height * scale[i % 6], false);
        return h;
    }
    }
    return 0.0f;
}

// ---- building the lap ------------------------------------------------------------

struct CornerGeometry {
    float px, pz;
    float in_x, in_z, out_x, out_z;  // unit directions of the straights before and after
    float turn;                       // signed turn angle, > 0 turning right
    float tangent;                    // distance from the vertex to the arc's ends
    float cx, cz;                     // arc centre
    float arc_length;
};

// Works out the arc that rounds off corner i between the straights from its two neighbours.
// Consecutive corners must lie apart, because the directions are divided by the distances between
// them.
CornerGeometry corner_geometry(const DgTrackDesc *desc, int i)
{
    int n = desc->corner_count;
    const DgCorner &p = desc->corners[i];
    // Adding n - 1 instead of subtracting 1 keeps the index from going negative at corner 0.
    const DgCorner &a = desc->corners[(i + n - 1) % n];
    const DgCorner &b = desc->corners[(i + 1) % n];
    CornerGeometry g{};
    g.px = p.x;
    g.pz = p.z;
    float lin = std::hypot(p.x - a.x, p.z - a.z), lout = std::hypot(b.x - p.x, b.z - p.z);
    g.in_x = (p.x - a.x) / lin;
    g.in_z = (p.z - a.z) / lin;
    g.out_x = (b.x - p.x) / lout;
    g.out_z = (b.z - p.z) / lout;
    float cross = g.in_x * g.out_z - g.in_z * g.out_x;
    float dot = g.in_x * g.out_x + g.in_z * g.out_z;
    // The cross product gives the side and the dot product the size of the turn. Coming in along
    // (1, 0) and leaving along (0, 1), cross is 1 and dot is 0, so the turn is +90 degrees, to the
    // right.
    g.turn = std::atan2(cross, dot);
    // A 90 degree turn with a radius of 50 ft uses up 50 ft of the straight on either side of the
    // vertex. The length grows without limit as the turn nears a full reversal.
    g.tangent = p.radius * std::tan(std::fabs(g.turn) * 0.5f);
    // The centre is found by going back from the vertex to where the arc starts, then one radius
    // sideways towards the inside of the turn; `side` chooses which way that is.
    float side = g.turn > 0.0f ? 1.0f : -1.0f;
    // The right-hand normal of a direction (x, z) is (-z, x).
    g.cx = p.x - g.in_x * g.tangent - g.in_z * p.radius * side;
    g.cz = p.z - g.in_z * g.tangent + g.in_x * p.radius * side;
    g.arc_length = p.radius * std::fabs(g.turn);
    return g;
}

// Adds samples from the start of the piece up to, but not including, its end. The end is the first
// sample of the next piece, so joints are not doubled; an open path must have its last point added
// by the caller. Width, berm and height stay zero here and are filled in later.
void append_straight(DgPath &path, float x0, float z0, float dx, float dz, float length, int straight)
{
    // Rounding up keeps the spacing at or below SAMPLE_STEP: 10.4 ft gives 11 samples about 0.945
    // ft apart. The minimum of one means that even a straight of no length leaves a sample
    // carrying its number.
    int n = std::max(1, static_cast<int>(std::ceil(length / SAMPLE_STEP)));
    for (int k = 0; k < n; k++) {
        float t = length * static_cast<float>(k) / static_cast<float>(n);
        DgPathSample sample{};
        sample.x = x0 + dx * t;
        sample.z = z0 + dz * t;
        sample.tx = dx;
        sample.tz = dz;
        // path.length still holds the total before this piece, so it must not grow until the loop
        // is done.
        sample.s = path.length + t;
        sample.corner = -1;
        sample.straight = straight;
        path.samples.push_back(sample);
    }
    path.length += length;
}

// Turns the vector from the centre to the arc's start, and the incoming direction, by the same
// growing angle. Because g.turn is signed, left and right turns need no separate cases. As with
// straights, the end point is left to the next piece.
void append_arc(DgPath &path, const CornerGeometry &g, int corner)
{
    float sx = g.px - g.in_x * g.tangent - g.cx, sz = g.pz - g.in_z * g.tangent - g.cz;
    int n = std::max(1, static_cast<int>(std::ceil(g.arc_length / SAMPLE_STEP)));
    for (int k = 0; k < n; k++) {
        float phi = g.turn * static_cast<float>(k) / static_cast<float>(n);
        float c = std::cos(phi), s = std::sin(phi);
        DgPathSample sample{};
        sample.x = g.cx + sx * c - sz * s;
        sample.z = g.cz + sx * s + sz * c;
        sample.tx = g.in_x * c - g.in_z * s;
        sample.tz = g.in_x * s + g.in_z * c;
        sample.s = path.length + g.arc_length * static_cast<float>(k) / static_cast<float>(n);
        sample.corner = corner;
        sample.straight = -1;
        path.samples.push_back(sample);
    }
    path.length += g.arc_length;
}

// Circular distance along a closed path from a to b, in -L/2..L/2.
float wrap_delta(float a, float b, float length)
{
    // fmod keeps the sign of b - a and a size below one lap, so a single correction is enough. On
    // a 1000 ft lap, from 950 to 20 gives -930 and then +70: a positive result means that b lies
    // ahead of a.
    float d = std::fmod(b - a, length);
    if (d > length * 0.5f)
        d -= length;
    if (d < -length * 0.5f)
        d += length;
    return d;
}

// Circular moving average over a window of `radius` samples, three passes.
void smooth_closed(std::vector<float> &values, int radius)
{
    // Repeating the plain average three times gives a window with soft shoulders, so the profile
    // comes out without the kinks that a single pass can leave.
    int n = static_cast<int>(values.size());
    if (n == 0 || radius <= 0)
        return;
    // Running totals over three copies of the loop let a window cross the seam without special
    // cases, and make the cost independent of the radius. Doubles limit the error when two large
    // totals are subtracted.
    std::vector<double> prefix(static_cast<size_t>(n) * 3 + 1);
    for (int pass = 0; pass < 3; pass++) {
        prefix[0] = 0.0;
        for (int i = 0; i < 3 * n; i++)
            prefix[i + 1] = prefix[i] + values[i % n];
        std::vector<float> out(values.size());
        for (int i = 0; i < n; i++) {
            // Indexing starts in the middle copy. The window holds 2 * radius + 1 values, and both
            // ends stay inside the totals as long as radius is no larger than n.
            int lo = i + n - radius, hi = i + n + radius + 1;
            out[i] = static_cast<float>((prefix[hi] - prefix[lo]) / (hi - lo));
        }
        values.swap(out);
    }
}

// Always returns false, so a check can report and fail in a single return statement.
bool layout_fault(const DgTrackDesc *desc, const char *what)
{
    std::fprintf(stderr, "rl_datagen: track '%s': %s\n", desc->name, what);
    return false;
}

// The lap from the end of the start corner's arc round to it again.
bool build_lap(const DgTrackDesc *desc, DgTrack &track, std::vector<float> &arc_start, std::vector<float> &arc_end,
               std::vector<float> &straight_start, std::vector<float> &straight_end)
{
    // The four output arrays are indexed by corner number, not by riding order, and straight i is
    // the one leaving corner i. Distance s = 0 is where the start corner's arc ends.
    int n = desc->corner_count;
    std::vector<CornerGeometry> corners(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        corners[i] = corner_geometry(desc, i);
    arc_start.assign(static_cast<size_t>(n), 0.0f);
    arc_end.assign(static_cast<size_t>(n), 0.0f);
    straight_start.assign(static_cast<size_t>(n), 0.0f);
    straight_end.assign(static_cast<size_t>(n), 0.0f);
    for (int k = 0; k < n; k++) {
        // With start_corner 2 of 5 the straights are laid in the order 2, 3, 4, 0, 1, and the arc
        // added last is that of corner 2 itself.
        int i = (desc->start_corner + k) % n;
        int j = (i + 1) % n;
        const CornerGeometry &a = corners[i], &b = corners[j];
        // Each arc takes its tangent length off the straight: corners 200 ft apart with tangents
        // of 50 and 40 ft leave 110 ft. Zero is allowed and joins the two arcs directly; below
        // zero they would overlap.
        float length = std::hypot(b.px - a.px, b.pz - a.pz) - a.tangent - b.tangent;
        if (length < 0.0f)
            return layout_fault(desc, dg_format("corners %d and %d overlap", i, j).c_str());
        straight_start[i] = track.main.length;
        append_straight(track.main, a.px + a.out_x * a.tangent, a.pz + a.out_z * a.tangent, a.out_x, a.out_z, length, i);
        straight_end[i] = track.main.length;
        arc_start[j] = track.main.length;
        append_arc(track.main, b, j);
        arc_end[j] = track.main.length;
    }
    track.main.closed = true;
    // The start corner's arc closes the lap: it ends at s = L, which is s = 0.
    arc_end[desc->start_corner] = track.main.length;

    float half = desc->track_width * 0.5f;
    // A second pass, because the berms' distances wrap round the lap and therefore need its final
    // length.
    for (DgPathSample &sample : track.main.samples) {
        sample.half_width = half;
        sample.berm = 0.0f;
        for (int i = 0; i < n; i++) {
            float berm = desc->corners[i].berm;
            if (berm <= 0.0f)
                continue;
            // d0 is how far the sample lies past the arc's start and d1 how far past its end,
            // negative when it lies before them.
            float d0 = wrap_delta(arc_start[i], sample.s, track.main.length);
            float d1 = wrap_delta(arc_end[i], sample.s, track.main.length);
            // The berm grows from 45 ft before the arc to 5 ft into it, and fades from 5 ft before
            // the arc's end to 45 ft after it.
            float w = dg_smoothstep(-BERM_RAMP, 5.0f, d0) * (1.0f - dg_smoothstep(-5.0f, BERM_RAMP, d1));
            if (d0 < -BERM_RAMP || d1 > BERM_RAMP)
                w = 0.0f;
            // A right turn banks up on the left.
            float side = corners[i].turn > 0.0f ? -1.0f : 1.0f;
            // A positive sum banks up the right-hand side and a negative one the left. Berms of
            // neighbouring corners add up with their signs, so between a left and a right turn the
            // bank passes smoothly from one side to the other.
            sample.berm += side * berm * w;
        }
    }
    return true;
}

// ---- the height field ---------------------------------------------------------------

float berm_shape(float u)
{
    // u = -1 at the inside edge, 1 at the outside edge: a bowl rising to the outside.
    float t = dg_clamp((u + 0.3f) / 1.3f, 0.0f, 1.0f);
    // Flat from the inside edge to u = -0.3, then ever steeper up to 1 at the outside edge. The
    // centre line is lifted slightly, by (0.3 / 1.3) squared, or about 5% of the berm.
    return t * t;
}

// Offers every segment of the path to the vertices in a box around it; a vertex keeps the segment
// whose track edge is nearest. The table must already hold large edge values, and several paths
// can be rastered into it one after another.
void raster_path(DgTrack &track, const DgPath &path, int path_id, float reach)
{
    int n = track.size;
    float spacing = track.spacing;
    int count = static_cast<int>(path.samples.size());
    // A closed path has one more segment, from its last sample back to its first.
    int segments = path.closed ? count : count - 1;
    for (int k = 0; k < segments; k++) {
        const DgPathSample &a = path.samples[k];
        const DgPathSample &b = path.samples[(k + 1) % count];
        // On the closing segment b is the first sample, whose s is 0. Using the lap length instead
        // stops s from running backwards through the whole lap within that segment.
        float sb = (k + 1 == count) ? path.length : b.s;
        float r = std::max(a.half_width, b.half_width) + reach;
        // The box is widened by the half width plus `reach` and clipped to the grid, so parts of a
        // path near the border do not index outside the table.
        int x0 = std::max(0, static_cast<int>(std::floor((std::min(a.x, b.x) - r) / spacing)));
        int x1 = std::min(n - 1, static_cast<int>(std::ceil((std::max(a.x, b.x) + r) / spacing)));
        int z0 = std::max(0, static_cast<int>(std::floor((std::min(a.z, b.z) - r) / spacing)));
        int z1 = std::min(n - 1, static_cast<int>(std::ceil((std::max(a.z, b.z) + r) / spacing)));
        float dx = b.x - a.x, dz = b.z - a.z;
        float length2 = dx * dx + dz * dz;
        for (int vz = z0; vz <= z1; vz++) {
            for (int vx = x0; vx <= x1; vx++) {
                float px = static_cast<float>(vx) * spacing, pz = static_cast<float>(vz) * spacing;
                // Two samples at the same point give a segment without length; it is treated as
                // its first point instead of dividing by zero.
                float raw = length2 > 0.0f ? ((px - a.x) * dx + (pz - a.z) * dz) / length2 : 0.0f;
                float t = dg_clamp(raw, 0.0f, 1.0f);
                float qx = a.x + dx * t, qz = a.z + dz * t;
                float ex = px - qx, ez = pz - qz;
                float distance = std::sqrt(ex * ex + ez * ez);
                float half = a.half_width + (b.half_width - a.half_width) * t;
                // Signed distance from the track's edge: with a half width of 15 ft, a vertex 10
                // ft from the centre line gets -5 and one 18 ft away gets 3. Comparing edges
                // rather than distances lets wide and narrow stretches compete fairly.
                float edge = distance - half;
                if (!path.closed) {
                    // The ends of an open path are square, not round.
                    const DgPathSample &first = path.samples.front(), &last = path.samples.back();
                    // Beyond an end, the edge is the larger of the sideways excess and the
                    // distance past the end. A vertex 3 ft behind a start of half width 30, and 20
                    // ft to the side, gets max(-10, 3) = 3.
                    float behind = (first.x - px) * first.tx + (first.z - pz) * first.tz;
                    float past = (px - last.x) * last.tx + (pz - last.z) * last.tz;
                    if (behind > 0.0f)
                        edge = std::max(std::fabs((px - first.x) * first.tz - (pz - first.z) * first.tx) - first.half_width, behind);
                    else if (past > 0.0f)
                        edge = std::max(std::fabs((px - last.x) * last.tz - (pz - last.z) * last.tx) - last.half_width, past);
                }
                DgNearest &best = track.nearest[static_cast<size_t>(vz) * n + vx];
                // On a tie the earlier entry stays, so where lap and chute are equally near, the
                // path rastered first wins.
                if (edge >= best.edge)
                    continue;
                float tx = a.tx + (b.tx - a.tx) * t, tz = a.tz + (b.tz - a.tz) * t;
                float side = ex * -tz + ez * tx;  // dot with the right-hand normal (-tz, tx)
                best.edge = edge;
                best.s = a.s + (sb - a.s) * t;
                // Positive to the right of the riding direction and negative to the left, the same
                // convention as the sign of the berm.
                best.offset = side >= 0.0f ? distance : -distance;
                best.path = path_id;
            }
        }
    }
}

// Fills `raw` in three zones: untouched ground beyond the shoulder, the path's own height plus
// berm on the track, and a blend between the two across the shoulder. The paths' sample heights
// and track.nearest must be complete before this runs.
void build_heights(const DgTrackDesc *desc, DgTrack &track, std::vector<float> &raw)
{
    int n = track.size;
    raw.assign(static_cast<size_t>(n) * n, 0.0f);
    for (int z = 0; z < n; z++) {
        for (int x = 0; x < n; x++) {
            size_t index = static_cast<size_t>(z) * n + x;
            float px = static_cast<float>(x) * track.spacing, pz = static_cast<float>(z) * track.spacing;
            float natural = natural_height(desc, track.extent, px, pz);
            const DgNearest &near = track.nearest[index];
            // A vertex that no segment's box covered still has path -1 and gets the natural
            // ground.
            if (near.path < 0 || near.edge >= desc->shoulder_width) {
                raw[index] = natural;
                continue;
            }
            const DgPath &path = near.path == 0 ? track.main : track.chute;
            DgPathSample at = dg_path_at(path, near.s);
            // Runs from -1 at the left edge to 1 at the right edge of the track.
            float u = near.offset / at.half_width;
            float berm = std::fabs(at.berm);
            float outside = at.berm >= 0.0f ? u : -u;  // lateral position towards the berm's side
            if (near.edge <= 0.0f) {
                raw[index] = at.height + berm * berm_shape(outside);
                continue;
            }
            bool berm_side = outside > 0.0f;
            // The shoulder starts from the height that the track surface has at this edge, so the
            // two zones meet without a step.
            float edge_height = at.height + berm * berm_shape(berm_side ? 1.0f : -1.0f);
            // Small berms get a proportionally narrower crest: 3 ft for a berm of 1 ft or more,
            // 1.5 ft for one of 0.5 ft. The crest therefore appears gradually as the berm builds
            // up along the track.
            float top = berm_side ? BERM_TOP * std::min(1.0f, berm) : 0.0f;
            float t = dg_smoothstep(top, desc->shoulder_width, near.edge);
            float lip = 0.0f;
            if (near.edge < desc->bank_width) {
                // The squared sine is zero with no slope at the track's edge and at bank_width,
                // with its peak halfway between. The last factor fades the lip out as the berm
                // grows to 1 ft, where the berm takes over the edge.
                float q = std::sin(DG_PI * near.edge / desc->bank_width);
                lip = desc->lip_height * q * q * (1.0f - dg_clamp(berm, 0.0f, 1.0f));
            }
            raw[index] = edge_height + (natural - edge_height) * t + lip;
        }
    }
}

// Heights as the game will read them: 16-bit samples between the minimum and
// maximum that the header text carries.
void quantise_heights(DgTrack &track, const std::vector<float> &raw)
{
    // Needs at least one height, since both limits start from the first.
    float lo = raw[0], hi = raw[0];
    for (float h : raw) {
        lo = std::min(lo, h);
        hi = std::max(hi, h);
    }
    // The limits go through the same text form as the header, so every height computed from them
    // matches what a reader of that text will compute.
    track.min_height = std::strtof(dg_format("%f", lo).c_str(), nullptr);
    track.max_height = std::strtof(dg_format("%f", hi).c_str(), nullptr);
    float range = track.max_height - track.min_height;
    track.samples.resize(raw.size());
    track.heights.resize(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        int v = 0;
        if (range > 0.0f)
            v = static_cast<int>(std::lround((raw[i] - track.min_height) / range * 65535.0f));
        // Rounding the limits to text can leave the extreme heights just outside them. Without the
        // clamp, a value of -1 or 65536 would wrap round in 16 bits and put a spike or a pit in
        // the ground.
        v = std::clamp(v, 0, 65535);
        track.samples[i] = static_cast<uint16_t>(v);
        // Stores the decoded height, not the original, so that tiles and shadows are worked out on
        // the ground as it will be read back. With no range at all, v is 0 and the ground is flat
        // at min_height.
        track.heights[i] = track.min_height + static_cast<float>(v) * (track.max_height - track.min_height) / 65535.0f;
    }
}

// Bilinear height between the four surrounding vertices. Points off the grid take the height at
// its border.
float height_at(const DgTrack &track, float x, float z)
{
    int n = track.size;
    float fx = dg_clamp(x / track.spacing, 0.0f, static_cast<float>(n - 1));
    float fz = dg_clamp(z / track.spacing, 0.0f, static_cast<float>(n - 1));
    // Stopping at n - 2 keeps the neighbour at ix + 1 inside the grid; on the far border the
    // fraction simply becomes 1.
    int ix = std::min(n - 2, static_cast<int>(fx)), iz = std::min(n - 2, static_cast<int>(fz));
    float u = fx - static_cast<float>(ix), v = fz - static_cast<float>(iz);
    const float *h = track.heights.data();
    float a = h[iz * n + ix], b = h[iz * n + ix + 1], c = h[(iz + 1) * n + ix], d = h[(iz + 1) * n + ix + 1];
    return (a + (b - a) * u) * (1.0f - v) + (c + (d - c) * u) * v;
}

// Looks up the closest vertex without interpolating, so the answer can be off by up to half a
// vertex spacing along each axis.
const DgNearest &nearest_at(const DgTrack &track, float x, float z)
{
    int n = track.size;
    int ix = std::clamp(static_cast<int>(std::lround(x / track.spacing)), 0, n - 1);
    int iz = std::clamp(static_cast<int>(std::lround(z / track.spacing)), 0, n - 1);
    return track.nearest[static_cast<size_t>(iz) * n + ix];
}

// ---- tile map --------------------------------------------------------------------

void build_tilemap(const DgTrackDesc *desc, DgTrack &track)
{
    // A tile spans two vertex steps, so its corners lie on the even vertices. Materials are chosen
    // at the corners, which neighbouring tiles share, and each tile type then follows from its
    // four corners.
    int n = track.size, t = track.tiles;
    int c = t + 1;
    std::vector<int> material(static_cast<size_t>(c) * c);
    for (int j = 0; j < c; j++) {
        for (int i = 0; i < c; i++) {
            int vx = std::min(2 * i, n - 1), vz = std::min(2 * j, n - 1);
            const DgNearest &near = track.nearest[static_cast<size_t>(vz) * n + vx];
            int m = DG_GRASS;
            if (near.path >= 0 && near.edge <= 0.3f) {
                m = DG_DIRT;
            } else if (near.path >= 0 && near.edge <= desc->bank_width) {
                m = DG_BANK;
            } else if (near.path >= 0 && near.edge < desc->shoulder_width) {
                // Steep cuts and the backs of berms are bare earth.
                int x0 = std::max(vx - 1, 0), x1 = std::min(vx + 1, n - 1);
                int z0 = std::max(vz - 1, 0), z1 = std::min(vz + 1, n - 1);
                // The slope is taken across both neighbours, or towards the one inside at the
                // border; dividing by the actual span keeps the two cases comparable.
                float gx = (track.heights[vz * n + x1] - track.heights[vz * n + x0]) / (static_cast<float>(x1 - x0) * track.spacing);
                float gz = (track.heights[z1 * n + vx] - track.heights[z0 * n + vx]) / (static_cast<float>(z1 - z0) * track.spacing);
                // Both sides are squared to avoid a root. The limit is a grade of 0.55, such as
                // 5.5 ft of rise over 10 ft.
                if (gx * gx + gz * gz > 0.55f * 0.55f)
                    m = DG_BANK;
            }
            material[static_cast<size_t>(j) * c + i] = m;
        }
    }
    track.tilemap.resize(static_cast<size_t>(t) * t);
    for (int j = 0; j < t; j++) {
        for (int i = 0; i < t; i++) {
            int corners[4] = {material[j * c + i], material[j * c + i + 1], material[(j + 1) * c + i],
                              material[(j + 1) * c + i + 1]};
            // Depends only on the tile's position and the track's seed, so rebuilding the same
            // track gives the same tiles.
            uint32_t hash = dg_hash(static_cast<uint32_t>(i), static_cast<uint32_t>(j), desc->seed + 101);
            track.tilemap[static_cast<size_t>(j) * t + i] = static_cast<uint8_t>(dg_tile_type_for_corners(corners, hash));
        }
    }
}

// ---- checks of the layout ---------------------------------------------------------

bool check_separation(const DgTrackDesc *desc, const DgTrack &track)
{
    // Two parts of the lap that are far apart along it must also be far enough apart on the
    // ground, or their shoulders would cut into each other.
    const std::vector<DgPathSample> &samples = track.main.samples;
    // Measured between centre lines, with 6 ft of overlap tolerated: a 30 ft track with 20 ft
    // shoulders needs 30 + 40 - 6 = 64 ft.
    float need = desc->track_width + 2.0f * desc->shoulder_width - 6.0f;
    // Buckets of 32 ft.
    int cells = static_cast<int>(std::ceil(track.extent / 32.0f)) + 1;
    // The buckets spare a comparison of every sample with every other; samples outside the field
    // are clamped into the border buckets.
    std::vector<std::vector<int>> grid(static_cast<size_t>(cells) * cells);
    auto cell_of = [&](float v) { return std::clamp(static_cast<int>(v / 32.0f), 0, cells - 1); };
    for (int i = 0; i < static_cast<int>(samples.size()); i++)
        grid[static_cast<size_t>(cell_of(samples[i].z)) * cells + cell_of(samples[i].x)].push_back(i);
    // Rounded up so that no sample nearer than `need` is missed: 64 ft searches 2 buckets each
    // way, 65 ft searches 3.
    int reach = static_cast<int>(std::ceil(need / 32.0f));
    for (const DgPathSample &a : samples) {
        int cx = cell_of(a.x), cz = cell_of(a.z);
        for (int gz = std::max(0, cz - reach); gz <= std::min(cells - 1, cz + reach); gz++) {
            for (int gx = std::max(0, cx - reach); gx <= std::min(cells - 1, cx + reach); gx++) {
                for (int j : grid[static_cast<size_t>(gz) * cells + gx]) {
                    const DgPathSample &b = samples[j];
                    if (std::fabs(wrap_delta(a.s, b.s, track.main.length)) < SAME_SECTION)
                        continue;
                    if (std::hypot(a.x - b.x, a.z - b.z) < need) {
                        layout_fault(desc, dg_format("the lap at s=%.0f (%.0f, %.0f) runs too close to s=%.0f", a.s,
                                                     a.x, a.z, b.s).c_str());
                        return false;
                    }
                }
            }
        }
    }
    for (const DgPathSample &a : track.chute.samples) {
        // The chute ends on the lap, so its later part must come close to it; only the stretch up
        // to 80 ft past the gate line is tested. Samples are in order of s, which allows stopping
        // here.
        if (a.s > track.chute_gate_s + 80.0f)
            break;
        for (const DgPathSample &b : samples) {
            if (std::hypot(a.x - b.x, a.z - b.z) < a.half_width + b.half_width + desc->shoulder_width) {
                layout_fault(desc, dg_format("the start area at (%.0f, %.0f) runs into the lap at s=%.0f", a.x, a.z,
                                             b.s).c_str());
                return false;
            }
        }
    }
    return true;
}

// A gate's circle must not reach another part of the lap, where a rider passing by would also be
// inside it.
bool check_gates(const DgTrackDesc *desc, const DgTrack &track)
{
    for (size_t g = 0; g < track.gates.size(); g++) {
        const DgGate &gate = track.gates[g];
        for (const DgPathSample &b : track.main.samples) {
            // A lap gate does reach its own stretch, so that is left out. The gate on the chute
            // has no such exemption and is tested against the whole lap.
            if (gate.path == 0 && std::fabs(wrap_delta(gate.s, b.s, track.main.length)) < gate.radius + 60.0f)
                continue;
            if (std::hypot(gate.x - b.x, gate.z - b.z) - b.half_width < gate.radius) {
                layout_fault(desc, dg_format("timing gate %d reaches the lap at s=%.0f", static_cast<int>(g), b.s).c_str());
                return false;
            }
        }
    }
    return true;
}

// ---- objects --------------------------------------------------------------------

DgGate make_gate(const DgTrack &track, int path_id, float s)
{
    // Path 0 is the lap and any other number the chute. The path's heights must be final, because
    // the gate copies its y from them.
    const DgPath &path = path_id == 0 ? track.main : track.chute;
    DgPathSample at = dg_path_at(path, s);
    DgGate gate{};
    gate.x = at.x;
    gate.z = at.z;
    gate.y = at.height;
    gate.dx = at.tx;
    gate.dz = at.tz;
    // On a track 30 ft wide this gives 15 + 6 = 21 ft.
    gate.radius = at.half_width + GATE_MARGIN;
    gate.path = path_id;
    gate.s = s;
    return gate;
}

void place_gates(const DgTrackDesc *desc, DgTrack &track, const std::vector<float> &arc_start,
                 const std::vector<float> &arc_end, const std::vector<float> &straight_start,
                 const std::vector<float> &straight_end)
{
    // The holeshot line on the chute, then the lap in riding order, the finish last.
    track.gates.push_back(make_gate(track, 1, track.chute_gate_s + desc->chute_length * 0.55f));
    std::vector<float> positions;
    for (int i = 0; i < desc->corner_count; i++) {
        // The start corner lies between the finish and the start of the next lap, so it gets no
        // gate and the finish stays the last one.
        if (i == desc->start_corner)
            continue;
        positions.push_back((arc_start[i] + arc_end[i]) * 0.5f);
        float straight = straight_end[i] - straight_start[i];
        // Long straights get an extra gate in the middle, except the one into the start corner,
        // which already carries the finish line.
        if (straight > 380.0f && i != (desc->start_corner + desc->corner_count - 1) % desc->corner_count)
            positions.push_back((straight_start[i] + straight_end[i]) * 0.5f);
    }
    // The loop went by corner number, which differs from riding order unless the start corner is
    // the last one.
    std::sort(positions.begin(), positions.end());
    for (float s : positions)
        track.gates.push_back(make_gate(track, 0, s));
    track.gates.push_back(make_gate(track, 0, track.finish_s));
    // With 6 gates the first lap is 0 to 5 and later laps are 1 to 5: gate 0 is on the chute,
    // which riders pass just once.
    int count = static_cast<int>(track.gates.size());
    for (int g = 0; g < count; g++)
        track.first_lap.push_back(g);
    for (int g = 1; g < count; g++)
        track.normal_lap.push_back(g);
}

void place_start(const DgTrackDesc *desc, DgTrack &track)
{
    DgPathSample at = dg_path_at(track.chute, track.chute_gate_s);
    float rx = -at.tz, rz = at.tx;  // to the right of the riding direction
    // Taken from the reversed riding direction, so it is half a turn away from the angles used for
    // the decals.
    float angle = std::atan2(-at.tx, -at.tz);
    for (int k = 0; k < desc->start_slots; k++) {
        // From the middle outwards, alternating sides, so a small field lines up in the centre.
        float m = static_cast<float>(k / 2) + 0.5f;
        // With an odd number of slots one sits on the centre line: 0, -1, 1, -2, 2 spacings. With
        // an even number the line falls between two: 0.5, -0.5, 1.5, -1.5.
        if (desc->start_slots % 2 == 1)
            m = static_cast<float>((k + 1) / 2);
        float lateral = (k % 2 == 0 ? m : -m) * desc->slot_spacing;
        track.slots.push_back(DgSlot{at.x + rx * lateral, at.z + rz * lateral, angle});
    }
    float half = desc->chute_width * 0.5f;
    DgStartFlagger &f = track.start_flagger;
    f.from[0] = at.x + at.tx * 14.0f;
    f.from[1] = 0.0f;
    f.from[2] = at.z + at.tz * 14.0f;
    f.to[0] = f.from[0] + rx * (half + 12.0f);
    f.to[1] = 0.0f;
    f.to[2] = f.from[2] + rz * (half + 12.0f);
    f.height = 7.5f;
    f.aspect = 0.5f;
    f.walk_time = 2.5f;
}

// Rejects points within 8 ft of the field's border and those whose nearest track edge is within
// `clearance` feet. The chute counts as track here as well as the lap.
bool spot_is_clear(const DgTrack &track, float x, float z, float clearance)
{
    if (x < 8.0f || z < 8.0f || x > track.extent - 8.0f || z > track.extent - 8.0f)
        return false;
    const DgNearest &near = nearest_at(track, x, z);
    return near.path < 0 || near.edge > clearance;
}

// The gate of the lap nearest position s.
int lap_gate_near(const DgTrack &track, float s)
{
    // Distances are taken round the lap, so a gate just before the line can be nearest to a
    // position just after it. The result is -1 when the lap has no gates, and the earlier gate
    // wins a tie.
    int best = -1;
    float distance = 0.0f;
    for (int g = 0; g < static_cast<int>(track.gates.size()); g++) {
        if (track.gates[g].path != 0)
            continue;
        float d = std::fabs(wrap_delta(track.gates[g].s, s, track.main.length));
        if (best < 0 || d < distance) {
            best = g;
            distance = d;
        }
    }
    return best;
}

void place_flaggers(const DgTrackDesc *desc, DgTrack &track, const std::vector<float> &arc_start,
                    const std::vector<float> &arc_end)
{
    DgPathSample at = dg_path_at(track.main, track.finish_s);
    float side = desc->track_width * 0.5f + 5.0f;
    DgPlacedFlagger &finish = track.finish_flagger;
    // (-tz, tx) points to the right of the riding direction, so the flagger stands 5 ft past the
    // right-hand edge.
    finish.x = at.x - at.tz * side;
    finish.z = at.z + at.tx * side;
    finish.y = 0.0f;
    finish.height = 7.5f;
    finish.aspect = 0.5f;
    // -1 marks an entry that names no gate.
    for (int &g : finish.gates)
        g = -1;

    // Corner flaggers at the entries of the hardest corners (the most turn
    // for the least radius), on the outside where the riders coming in see
    // them. Each watches the corner's own gate and the gate after it, so it
    // warns of a rider down anywhere in the corner.
    std::vector<int> corners;
    for (int i = 0; i < desc->corner_count; i++)
        if (i != desc->start_corner)
            corners.push_back(i);
    // Turn angle over radius: 90 degrees at 30 ft gives 1.57 / 30 = 0.052, and the same turn at 60
    // ft half of that.
    auto hardness = [&](int i) { return std::fabs(corner_geometry(desc, i).turn) / desc->corners[i].radius; };
    // A stable sort keeps equally hard corners in their numbered order, so the choice does not
    // depend on the sort's internals.
    std::stable_sort(corners.begin(), corners.end(), [&](int a, int b) { return hardness(a) > hardness(b); });
    // Three at most, and fewer on small layouts: 4 corners allow two flaggers, 5 or more allow
    // three.
    size_t wanted = std::min<size_t>(3, desc->corner_count > 2 ? static_cast<size_t>(desc->corner_count - 2) : 1);
    int gate_count = static_cast<int>(track.gates.size());
    for (size_t k = 0; k < corners.size() && track.corner_flaggers.size() < wanted; k++) {
        int i = corners[k];
        // Uses the same midpoint as place_gates, so the gate found is the corner's own.
        // place_gates must have run first.
        int gate = lap_gate_near(track, (arc_start[i] + arc_end[i]) * 0.5f);
        if (gate < 0)
            continue;
        float outside = corner_geometry(desc, i).turn > 0.0f ? -1.0f : 1.0f;  // a right turn's outside is on the left
        auto place = [&](float before, float sign) {
            DgPathSample p = dg_path_at(track.main, arc_start[i] - before);
            float d = (desc->track_width * 0.5f + 9.0f) * sign;
            float x = p.x - p.tz * d, z = p.z + p.tx * d;
            if (!spot_is_clear(track, x, z, 4.0f))
                return false;
            DgPlacedFlagger flagger{};
            flagger.x = x;
            flagger.z = z;
            flagger.height = 7.5f;
            flagger.aspect = 0.5f;
            flagger.gates[0] = gate;
            // After the last gate comes gate 1, the first of the next lap; gate 0 is on the chute
            // and is not part of it.
            flagger.gates[1] = gate + 1 < gate_count ? gate + 1 : 1;
            flagger.gates[2] = -1;
            flagger.gates[3] = -1;
            track.corner_flaggers.push_back(flagger);
            return true;
        };
        // Once one spot works, the short circuit stops further attempts. The order is 12 ft before
        // the corner on the outside, then on the inside, then the same at 24 and 36 ft. A corner
        // with no clear spot is passed over and the next hardest is tried.
        bool placed = false;
        for (float before : {12.0f, 24.0f, 36.0f})
            for (float sign : {outside, -outside})
                placed = placed || place(before, sign);
    }
}

void place_objects(const DgTrackDesc *desc, DgTrack &track, const std::vector<float> &arc_start,
                   const std::vector<float> &arc_end, const std::vector<float> &straight_start)
{
    // A single generator, seeded from the track, feeds spectators and then trees. Adding, removing
    // or reordering a draw changes everything placed after it, even with the same seed.
    DgRandom random{desc->seed * 7919ull + 17};
    float half = desc->track_width * 0.5f;

    // Hay bales along the outside of every bermed turn, and ruts along its inside line.
    for (int i = 0; i < desc->corner_count && desc->hay_bales; i++) {
        if (desc->corners[i].berm <= 0.0f)
            continue;
        for (float s = arc_start[i]; s < arc_end[i]; s += 5.5f) {
            DgPathSample p = dg_path_at(track.main, s);
            float side = p.berm >= 0.0f ? 1.0f : -1.0f;
            float d = (half + BERM_TOP + 2.0f) * side;
            float x = p.x - p.tz * d, z = p.z + p.tx * d;
            const DgNearest &near = nearest_at(track, x, z);
            // Where the lap doubles back, a bale beside this turn could land next to another
            // stretch. A nearest point more than 30 ft away along the lap gives that away, and the
            // bale is dropped.
            if (near.path == 0 && std::fabs(wrap_delta(near.s, s, track.main.length)) > 30.0f)
                continue;
            track.billboards.push_back(DgBillboard{x, 0.0f, z, 2.5f, 2.0f, "@billboards/haybale.png"});
        }
        for (float s = arc_start[i] - 10.0f; s < arc_end[i] + 10.0f; s += 5.0f) {
            // The loop runs 10 ft past both ends of the arc; dg_path_at wraps positions beyond the
            // lap's end, as happens at the start corner.
            DgPathSample p = dg_path_at(track.main, s);
            float side = p.berm >= 0.0f ? 1.0f : -1.0f;
            float d = half * 0.45f * side;
            float angle = std::atan2(p.tx, p.tz);
            track.decals.push_back(DgDecal{p.x - p.tz * d, p.z + p.tx * d, angle, 7.0f, 0.35f, "@decals/rut.png"});
        }
    }

    // The finish line.
    {
        DgPathSample p = dg_path_at(track.main, track.finish_s);
        // The ratio is set so that 1.5 times it is the track's width plus 2 ft: 32 / 1.5 = 21.3 on
        // a 30 ft track.
        track.decals.push_back(
            DgDecal{p.x, p.z, std::atan2(p.tx, p.tz), 1.5f, (desc->track_width + 2.0f) / 1.5f, "@decals/line.png"});
    }

    // Banners: both sides of the finish line and along the start chute.
    static const char *const BANNER_COLORS[] = {"#e02020#", "#2050e0#", "#f0c020#", "#20a040#", "#ffffff#", "#f07010#"};
    int banner = 0;
    auto add_banner = [&](float x, float z) {
        // Returning before the counter advances keeps the colours in sequence when a spot is
        // refused.
        if (!spot_is_clear(track, x, z, 3.0f))
            return;
        std::string name = std::string(BANNER_COLORS[banner++ % 6]) + "@billboards/banner.png";
        // White needs no tint, so the plain image is used without a colour prefix.
        if (name.compare(0, 8, "#ffffff#") == 0)
            name = "@billboards/banner.png";
        track.billboards.push_back(DgBillboard{x, 0.0f, z, 3.5f, 4.0f, name});
    };
    {
        DgPathSample p = dg_path_at(track.main, track.finish_s);
        for (float along : {-30.0f, -14.0f, 14.0f, 30.0f})
            for (float sign : {1.0f, -1.0f}) {
                float d = (half + 9.0f) * sign;
                add_banner(p.x + p.tx * along - p.tz * d, p.z + p.tz * along + p.tx * d);
            }
        // Stops 90 ft short of the join, where the chute narrows and merges with the lap.
        for (float s = track.chute_gate_s + 30.0f; s < track.chute.length - 90.0f; s += 22.0f) {
            DgPathSample c = dg_path_at(track.chute, s);
            for (float sign : {1.0f, -1.0f}) {
                float d = (c.half_width + 8.0f) * sign;
                add_banner(c.x - c.tz * d, c.z + c.tx * d);
            }
        }
    }

    // Spectators: near the finish line and around the jumps, beyond the banners.
    std::vector<float> crowd_spots{track.finish_s};
    for (int i = 0; i < desc->feature_count; i++) {
        const DgFeature &f = desc->features[i];
        // The middle of the jump section. Indexing by f.straight relies on dg_track_build having
        // already rejected features that name no straight.
        crowd_spots.push_back(straight_start[f.straight] + f.offset + feature_length(f) * 0.5f);
    }
    for (int k = 0; k < desc->crowd_count; k++) {
        // Spectators are dealt to the spots in turn and then scattered by up to 25 ft either way
        // along the lap.
        float s = crowd_spots[static_cast<size_t>(k) % crowd_spots.size()] + dg_random_range(&random, -25.0f, 25.0f);
        DgPathSample p = dg_path_at(track.main, s);
        float sign = (dg_random_next(&random) & 1) ? 1.0f : -1.0f;
        float d = (half + dg_random_range(&random, 15.0f, 24.0f)) * sign;
        float x = p.x - p.tz * d, z = p.z + p.tx * d;
        // A refused spectator is not tried elsewhere, so crowd_count is an upper limit.
        if (!spot_is_clear(track, x, z, 10.0f))
            continue;
        int look = static_cast<int>(dg_random_next(&random) % 3);
        track.billboards.push_back(
            DgBillboard{x, 0.0f, z, dg_random_range(&random, 6.9f, 7.7f), 0.5f, dg_format("@billboards/spectator-%d.png", look)});
    }

    // The tower by the finish line, away from the track.
    {
        DgPathSample p = dg_path_at(track.main, track.finish_s - 20.0f);
        // Tries the right side first and then the left, and stops after one tower. If neither side
        // is clear there is none.
        for (float sign : {1.0f, -1.0f}) {
            float d = (half + 32.0f) * sign;
            float x = p.x - p.tz * d, z = p.z + p.tx * d;
            if (!spot_is_clear(track, x, z, 20.0f))
                continue;
            // Upright, its front towards the track.
            float yaw = std::atan2(p.tz * sign, -p.tx * sign);
            // Subtracting two full turns leaves the heading as it was but makes the number
            // negative; the trees get the same shift, the hay bale stacks do not.
            track.statues.push_back(DgStatue{x, 0.0f, z, yaw - 4.0f * DG_PI, "@tower.zm", "@tower.png", "@tower.shp"});
            break;
        }
    }

    // Hay bale stacks at the back corners of the start area.
    {
        // 20 ft behind the gate line is still on the chute, which extends 30 ft behind it. Both
        // sides are used when they are clear.
        DgPathSample p = dg_path_at(track.chute, track.chute_gate_s - 20.0f);
        for (float sign : {1.0f, -1.0f}) {
            float d = (desc->chute_width * 0.5f + 8.0f) * sign;
            float x = p.x - p.tz * d, z = p.z + p.tx * d;
            if (!spot_is_clear(track, x, z, 4.0f))
                continue;
            float yaw = std::atan2(p.tx, p.tz);
            track.statues.push_back(DgStatue{x, 0.0f, z, yaw, "@haybale.zm", "@haybale.png", "@haybale.shp"});
        }
    }

    // Trees on the grass, in loose clusters, clear of the track and the start.
    DgPathSample gate = dg_path_at(track.chute, track.chute_gate_s);
    int placed = 0;
    // The limit of 60 attempts per tree ends the search on a crowded field, where fewer trees than
    // asked for are placed.
    for (int attempt = 0; attempt < desc->tree_count * 60 && placed < desc->tree_count; attempt++) {
        float x = dg_random_range(&random, 20.0f, track.extent - 20.0f);
        float z = dg_random_range(&random, 20.0f, track.extent - 20.0f);
        // Slow noise decides where trees may stand at all, and this is what gathers them into
        // clusters instead of an even scatter.
        if (dg_fbm(x / 260.0f, z / 260.0f, desc->seed + 501, 2, 0) < 0.05f)
            continue;
        if (!spot_is_clear(track, x, z, 26.0f))
            continue;
        if (std::hypot(x - gate.x, z - gate.z) < desc->chute_width * 0.5f + 60.0f)
            continue;
        bool crowded = false;
        // The statues include the trees placed so far, so trees keep 18 ft from each other as well
        // as from the tower and the stacks. This is why trees come last.
        for (const DgStatue &other : track.statues)
            if (std::hypot(other.x - x, other.z - z) < 18.0f)
                crowded = true;
        for (const DgBillboard &b : track.billboards)
            if (std::hypot(b.x - x, b.z - z) < 8.0f)
                crowded = true;
        if (crowded)
            continue;
        float yaw = dg_random_range(&random, 0.0f, 2.0f * DG_PI);
        track.statues.push_back(DgStatue{x, 0.0f, z, yaw - 4.0f * DG_PI, "@tree.zm", "@tree.png", "@tree.shp"});
        placed++;
    }
}

// ---- shadows and shading ---------------------------------------------------------

// Shadows the ground casts on itself: a ray from each vertex towards the sun,
// with an edge that softens with the distance to what casts it.
void cast_terrain_shadows(DgTrack &track)
{
    // Writes into track.shadows, which must already have one entry per vertex. The heights must be
    // the quantised ones, since max_height ends the rays.
    int n = track.size;
    const float *sun = track.light.sun_vector;
    float horizontal = std::sqrt(sun[0] * sun[0] + sun[2] * sun[2]);
    // Level ground, or a sun overhead or below the horizon, casts nothing.
    if (sun[1] <= 0.0f || horizontal <= 0.0f || track.max_height <= track.min_height)
        return;
    // The ray advances one vertex spacing over the ground per step and climbs by the sun's slope
    // over that distance.
    float step = track.spacing;
    float dx = sun[0] / horizontal * step, dz = sun[2] / horizontal * step;
    float rise = sun[1] / horizontal * step;
    for (int z = 0; z < n; z++) {
        for (int x = 0; x < n; x++) {
            float px = static_cast<float>(x) * track.spacing, pz = static_cast<float>(z) * track.spacing;
            // Starts slightly above the ground, so the vertex's own surface weighs less on the
            // first step.
            float ray = track.heights[static_cast<size_t>(z) * n + x] + 0.05f;
            float shade = 0.0f;
            for (int k = 1; k < 400 && shade < 1.0f; k++) {
                px += dx;
                pz += dz;
                ray += rise;
                // Above the highest ground, or off the field, nothing more can block the ray.
                if (ray > track.max_height || px < 0.0f || pz < 0.0f || px > track.extent || pz > track.extent)
                    break;
                float above = height_at(track, px, pz) - ray;
                // The shade is one half where the ray just grazes the ground, full once the ground
                // stands soft / 2 above it, and none at soft / 2 below. With 4 ft steps, k = 10
                // gives soft = 0.2 + 0.6 = 0.8 ft, so full shade needs 0.4 ft.
                float soft = 0.2f + 0.015f * static_cast<float>(k) * step;
                shade = std::max(shade, dg_clamp(above / soft + 0.5f, 0.0f, 1.0f));
            }
            // Full shade is stored as 230 rather than 255, so ground shadows are not completely
            // black.
            track.shadows[static_cast<size_t>(z) * n + x] = static_cast<uint8_t>(std::lround(shade * 230.0f));
        }
    }
}

// Clears the map, casts the terrain's shadows, then lays soft blobs over them. Statues must
// already be placed; models other than the tree and the tower add nothing here.
void build_shadows(DgTrack &track)
{
    int n = track.size;
    track.shadows.assign(static_cast<size_t>(n) * n, 0);
    cast_terrain_shadows(track);
    const float *sun = track.light.sun_vector;
    float horizontal = std::sqrt(sun[0] * sun[0] + sun[2] * sun[2]);

    // Blobs under the statues: a tree's crown, the tower.
    for (const DgStatue &statue : track.statues) {
        float crown_height = 0.0f, radius = 0.0f, strength = 0.0f;
        if (statue.model == "@tree.zm") {
            crown_height = 16.0f;
            radius = 9.0f;
            strength = 190.0f;
        } else if (statue.model == "@tower.zm") {
            crown_height = 10.0f;
            radius = 6.0f;
            strength = 210.0f;
        } else {
            continue;
        }
        // How far to follow the sun's direction from the crown down to the ground. With a vertical
        // component of 0.5, a crown at 16 ft gives 32, and the blob moves away from the sun by 32
        // times the horizontal part. A sun near or below the horizon leaves the blob at the
        // statue's foot.
        float lift = sun[1] > 0.05f ? crown_height / sun[1] : 0.0f;
        float cx = statue.x - sun[0] * lift, cz = statue.z - sun[2] * lift;
        // Stretched along the sun's direction on the ground.
        float ax = horizontal > 0.0f ? sun[0] / horizontal : 1.0f, az = horizontal > 0.0f ? sun[2] / horizontal : 0.0f;
        // A lower sun draws the blob out longer, up to 1 / 0.35, or about 2.9 times; overhead it
        // stays round.
        float stretch = 1.0f / std::max(0.35f, sun[1]);
        float reach = radius * stretch + lift * horizontal + 2.0f;
        int x0 = std::max(0, static_cast<int>((std::min(cx, statue.x) - reach) / track.spacing));
        int x1 = std::min(n - 1, static_cast<int>((std::max(cx, statue.x) + reach) / track.spacing) + 1);
        int z0 = std::max(0, static_cast<int>((std::min(cz, statue.z) - reach) / track.spacing));
        int z1 = std::min(n - 1, static_cast<int>((std::max(cz, statue.z) + reach) / track.spacing) + 1);
        for (int z = z0; z <= z1; z++) {
            for (int x = x0; x <= x1; x++) {
                float px = static_cast<float>(x) * track.spacing - cx, pz = static_cast<float>(z) * track.spacing - cz;
                // Turns the offset into the sun's ground direction and divides the long axis by
                // the stretch, so the ellipse can be tested as a circle.
                float along = (px * ax + pz * az) / stretch, across = -px * az + pz * ax;
                float q = std::sqrt(along * along + across * across) / radius;
                // Full strength within 55% of the radius, fading to nothing at the rim.
                float amount = strength * dg_smoothstep(1.0f, 0.55f, q);
                uint8_t &cell = track.shadows[static_cast<size_t>(z) * n + x];
                // The darker of the two wins. Adding them would make overlaps too dark and could
                // overflow the byte.
                cell = static_cast<uint8_t>(std::max<float>(cell, amount));
            }
        }
    }
}

void build_shading(DgTrack &track)
{
    // Must run after build_shadows. The field only points at the height and shadow arrays, so they
    // must not be resized while it is in use.
    int n = track.size;
    // The game reads the shadows back from a file that stores 255 - shadow,
    // so the bytes it lights with are exactly these.
    TerrainLightField field{track.heights.data(), track.shadows.data(), n, track.spacing};
    // Three bytes for each vertex, row by row.
    track.shading.resize(static_cast<size_t>(n) * n * 3);
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++)
            terrain_light_shade(&field, &track.light, x, z, &track.shading[(static_cast<size_t>(z) * n + x) * 3]);
}

}  // namespace

float dg_feature_length(const DgFeature &f)
{
    return feature_length(f);
}

// Gives the lip and the landing point in feet from the start of the section. For whoops and rhythm
// sections it returns false and leaves both outputs untouched.
bool dg_feature_jump(const DgFeature &f, float *lip, float *landing)
{
    // The landing aimed at: a third of the way down the landing face.
    switch (f.kind) {
    // A double aims from 16 ft to 53 + 7 + 3 + 7.2 = 70.2 ft, and a tabletop from 16 ft to 16 + 40
    // + 6.6 = 62.6 ft.
    case DG_DOUBLE:
        *lip = TAKEOFF_FACE;
        *landing = DOUBLE_LANDING_START + DOUBLE_LANDING_UP + DOUBLE_LANDING_TOP + DOUBLE_LANDING_FACE * 0.3f;
        return true;
    case DG_TABLETOP:
        *lip = TAKEOFF_FACE;
        *landing = TAKEOFF_FACE + TABLE_TOP + TABLE_LANDING_FACE * 0.3f;
        return true;
    case DG_WHOOPS:
    case DG_RHYTHM:
        break;
    }
    return false;
}

// Finds the first sample that carries the straight's number and returns its distance along the
// lap, or -1 if no sample does.
float dg_straight_start(const DgTrack &t, int straight)
{
    const std::vector<DgPathSample> &samples = t.main.samples;
    for (size_t k = 0; k < samples.size(); k++)
        if (samples[k].straight == straight && (k == 0 || samples[k - 1].straight != straight))
            return samples[k].s;
    return -1.0f;
}

// ---- public ------------------------------------------------------------------------

std::string dg_track_report(const DgTrack &track)
{
    const DgTrackDesc *desc = track.desc;
    std::string text = dg_format("%s (%s): level %d, %d x %d vertices %.2f ft apart, %.0f ft a side\n", desc->name,
                                 desc->title, track.levels, track.size, track.size, track.spacing, track.extent);
    text += dg_format("lap %.0f ft, start chute %.0f ft, heights %.1f..%.1f ft\n", track.main.length,
                      track.chute.length, track.min_height, track.max_height);
    float steepest = 0.0f, at = 0.0f;
    for (size_t k = 1; k < track.main.samples.size(); k++) {
        const DgPathSample &a = track.main.samples[k - 1], &b = track.main.samples[k];
        // The floor on the distance avoids dividing by zero where a piece without length leaves
        // two samples at the same s.
        float grade = std::fabs(b.height - a.height) / std::max(0.01f, b.s - a.s);
        if (grade > steepest) {
            steepest = grade;
            at = a.s;
        }
    }
    text += dg_format("steepest grade %.2f at s=%.0f\n", steepest, at);
    for (size_t g = 0; g < track.gates.size(); g++)
        text += dg_format("gate %d: %s s=%.0f (%.0f, %.0f) radius %.1f\n", static_cast<int>(g),
                          track.gates[g].path ? "chute" : "lap", track.gates[g].s, track.gates[g].x, track.gates[g].z,
                          track.gates[g].radius);
    text += dg_format("finish at s=%.0f; %d start slots, %d billboards, %d statues, %d decals, %d corner flaggers\n",
                      track.finish_s, static_cast<int>(track.slots.size()), static_cast<int>(track.billboards.size()),
                      static_cast<int>(track.statues.size()), static_cast<int>(track.decals.size()),
                      static_cast<int>(track.corner_flaggers.size()));
    return text;
}

TerrainLight dg_track_light(const DgTrackDesc *desc)
{
    // Each number as the lighting file's "%f" text gives it back.
    auto as_read = [](float v) { return std::strtof(dg_format("%f", v).c_str(), nullptr); };
    TerrainLight light{};
    for (int c = 0; c < 3; c++) {
        light.sun_vector[c] = as_read(desc->sun_vector[c]);
        light.sun_color[c] = as_read(desc->sun_color[c]);
        light.ambient[c] = as_read(desc->ambient[c]);
    }
    // Normalised after the rounding, so the vector's length is corrected for the digits lost in
    // the text.
    lighting_normalise_sun(light.sun_vector);
    return light;
}

// Interpolates position, direction, width, berm and height at distance s. The path needs at least
// one sample, with samples in order of s. `corner` and `straight` are copied from the sample at or
// before s.
DgPathSample dg_path_at(const DgPath &path, float s)
{
    int count = static_cast<int>(path.samples.size());
    if (path.closed) {
        // fmod keeps a negative sign, hence the correction: -10 on a 1000 ft lap becomes 990.
        // Callers can therefore step past either end of the lap.
        s = std::fmod(s, path.length);
        if (s < 0.0f)
            s += path.length;
    } else {
        // An open path has nothing beyond its ends, so s stops there.
        s = dg_clamp(s, 0.0f, path.length);
    }
    // Samples are evenly spread within each piece; search by bisection.
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        // Finds the last sample at or before s. Rounding the middle up is needed: with hi = lo +
        // 1, rounding down would give lo again and the loop would not end.
        int mid = (lo + hi + 1) / 2;
        if (path.samples[mid].s <= s)
            lo = mid;
        else
            hi = mid - 1;
    }
    const DgPathSample &a = path.samples[lo];
    int next = lo + 1;
    if (next >= count) {
        if (!path.closed)
            return a;
        next = 0;
    }
    const DgPathSample &b = path.samples[next];
    // Between the last sample and the first, the far end is the lap length, not the first sample's
    // s of 0.
    float sb = next == 0 ? path.length : b.s;
    float t = sb > a.s ? (s - a.s) / (sb - a.s) : 0.0f;
    DgPathSample out = a;
    out.x = a.x + (b.x - a.x) * t;
    out.z = a.z + (b.z - a.z) * t;
    float tx = a.tx + (b.tx - a.tx) * t, tz = a.tz + (b.tz - a.tz) * t;
    // A blend of two unit directions is shorter than 1 on a curve, and callers multiply it by
    // offsets in feet.
    float length = std::sqrt(tx * tx + tz * tz);
    out.tx = tx / length;
    out.tz = tz / length;
    out.s = s;
    out.half_width = a.half_width + (b.half_width - a.half_width) * t;
    out.berm = a.berm + (b.berm - a.berm) * t;
    out.height = a.height + (b.height - a.height) * t;
    return out;
}

// Returns null after printing the reason when the layout does not fit. The track keeps the `desc`
// pointer, so the description must outlive it.
std::unique_ptr<DgTrack> dg_track_build(const DgTrackDesc *desc)
{
    auto track = std::make_unique<DgTrack>();
    track->desc = desc;
    track->levels = desc->levels;
    track->tiles = 1 << desc->levels;
    // Two vertex steps per tile plus the closing row: 6 levels give 64 tiles and 129 vertices a
    // side, 128 spacings across.
    track->size = 2 * track->tiles + 1;
    track->spacing = desc->spacing;
    track->extent = static_cast<float>(2 * track->tiles) * desc->spacing;

    track->light = dg_track_light(desc);

    std::vector<float> arc_start, arc_end, straight_start, straight_end;
    if (!build_lap(desc, *track, arc_start, arc_end, straight_start, straight_end))
        return nullptr;
    DgTrack &t = *track;
    float lap = t.main.length;
    t.finish_s = arc_start[desc->start_corner] - desc->finish_offset;
    // The finish is measured back from the start corner, so it must land on the straight leading
    // there, at least 20 ft past that straight's beginning.
    if (t.finish_s <= straight_start[(desc->start_corner + desc->corner_count - 1) % desc->corner_count] + 20.0f) {
        layout_fault(desc, "the finish line does not fit on its straight");
        return nullptr;
    }

    // The chute: straight along the first straight of the lap, backwards from the join.
    CornerGeometry start = corner_geometry(desc, desc->start_corner);
    // The join is where the start corner's arc ends, which is s = 0 on the lap.
    float join_x = start.px + start.out_x * start.tangent, join_z = start.pz + start.out_z * start.tangent;
    // The tangent is added because the chute runs on through the corner's vertex to the join. With
    // a chute of 200 ft and a tangent of 50 ft it is 30 + 200 + 50 = 280 ft long.
    float chute_length = START_BEHIND + desc->chute_length + start.tangent;
    append_straight(t.chute, join_x - start.out_x * chute_length, join_z - start.out_z * chute_length, start.out_x,
                    start.out_z, chute_length, -1);
    // End the chute exactly at the join.
    DgPathSample last = t.chute.samples.back();
    // append_straight leaves the end point out, and an open path has no next piece to supply it.
    last.x = join_x;
    last.z = join_z;
    last.s = chute_length;
    t.chute.samples.push_back(last);
    t.chute_gate_s = START_BEHIND;
    float gate_x = join_x - start.out_x * (chute_length - START_BEHIND);
    float gate_z = join_z - start.out_z * (chute_length - START_BEHIND);
    float level = natural_height(desc, t.extent, gate_x, gate_z);
    for (DgPathSample &sample : t.chute.samples) {
        // The chute is full width until 40 ft past the gate line, then narrows to the track's own
        // width by 20 ft before the join.
        float taper = dg_smoothstep(START_BEHIND + 40.0f, chute_length - 20.0f, sample.s);
        sample.half_width = dg_lerp(desc->chute_width * 0.5f + 4.0f, desc->track_width * 0.5f, taper);
        sample.berm = 0.0f;
        // The whole chute lies at one height, taken at the gate line. The start of the lap is
        // levelled to the same value below, so the two meet flush.
        sample.height = level + desc->track_cut;
    }

    // Heights of the lap: the natural ground smoothed along it, level through
    // the start and the finish, with the jump sections on top.
    std::vector<float> profile(t.main.samples.size());
    for (size_t k = 0; k < profile.size(); k++)
        profile[k] = natural_height(desc, t.extent, t.main.samples[k].x, t.main.samples[k].z);
    // Smoothing has to come before the jumps are added, or it would flatten them too.
    smooth_closed(profile, static_cast<int>(40.0f / SAMPLE_STEP));
    // The level stretch reaches from 40 ft before the finish to the end of the lap. With a lap of
    // 3000 ft and a finish at 2900 it begins at 2860, and the blend into it at 2780.
    float zone_before = lap - t.finish_s + 40.0f;
    for (size_t k = 0; k < profile.size(); k++) {
        float s = t.main.samples[k].s;
        float inside_after = 1.0f - dg_smoothstep(START_ZONE_AFTER, START_ZONE_AFTER + START_ZONE_BLEND, s);
        float inside_before = dg_smoothstep(lap - zone_before - START_ZONE_BLEND, lap - zone_before, s);
        // The larger weight wins. At s = 0 and at the lap's end it is 1, so the profile closes
        // without a step.
        float w = std::max(inside_after, inside_before);
        profile[k] = dg_lerp(profile[k] + desc->track_cut, level + desc->track_cut, w);
    }
    for (int i = 0; i < desc->feature_count; i++) {
        const DgFeature &f = desc->features[i];
        if (f.straight < 0 || f.straight >= desc->corner_count) {
            layout_fault(desc, dg_format("feature %d names no straight", i).c_str());
            return nullptr;
        }
        float s0 = straight_start[f.straight] + f.offset;
        float s1 = s0 + feature_length(f);
        // A section keeps 10 ft from both ends of its straight and stays out of the levelled start
        // and finish zones with their blends.
        if (f.offset < 10.0f || s1 > straight_end[f.straight] - 10.0f || s0 < START_ZONE_AFTER + START_ZONE_BLEND ||
            s1 > lap - zone_before - START_ZONE_BLEND) {
            layout_fault(desc, dg_format("feature %d (%.0f ft from %.0f ft on) does not fit on straight %d (%.0f ft)", i,
                                         s1 - s0, f.offset, f.straight, straight_end[f.straight] - straight_start[f.straight]).c_str());
            return nullptr;
        }
        for (size_t k = 0; k < profile.size(); k++)
            profile[k] += feature_profile(f, t.main.samples[k].s - s0);
    }
    for (size_t k = 0; k < profile.size(); k++)
        t.main.samples[k].height = profile[k];

    // Checked before the grid work, so a bad layout fails early.
    if (!check_separation(desc, t))
        return nullptr;

    // Nearest track for every vertex, then the heights.
    t.nearest.assign(static_cast<size_t>(t.size) * t.size, DgNearest{1e30f, 0.0f, 0.0f, -1});
    // Goes a little beyond the shoulder, so that vertices right up to its outer limit are covered.
    float reach = desc->shoulder_width + 2.0f;
    raster_path(t, t.main, 0, reach);
    raster_path(t, t.chute, 1, reach);
    std::vector<float> raw;
    build_heights(desc, t, raw);
    // From here on the steps use the quantised heights, so this has to come before the tile map
    // and the shadows.
    quantise_heights(t, raw);
    build_tilemap(desc, t);

    place_gates(desc, t, arc_start, arc_end, straight_start, straight_end);
    if (!check_gates(desc, t))
        return nullptr;
    place_start(desc, t);
    // Needs the gates from above, since each corner flagger is tied to them by index.
    place_flaggers(desc, t, arc_start, arc_end);
    place_objects(desc, t, arc_start, arc_end, straight_start);
    build_shadows(t);
    build_shading(t);
    return track;
}
