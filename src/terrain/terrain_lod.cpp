#include "terrain/terrain_lod.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "resources/gl_ext.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"
#include "terrain/terrain_ground.h"

const TerrainFanWatcher *terrain_fan_watcher = nullptr;
const TerrainFanWatcher *terrain_skirt_watcher = nullptr;
int terrain_draw_calls;

namespace {

// ---------------------------------------------------------------------------
// Threshold rebuild

// Cost of starting (or resuming) one phase of a node.
constexpr int64_t PHASE_COST = 10;

// Half the side of a node of `level`, in vertex steps.
inline int half_side(const Terrain *t, int level)
{
    return (t->size - 1) >> (level + 1);
}

inline float node_threshold(const Terrain *t, int level, int x, int z)
{
    return t->lod_thresholds[terrain_node_index(level, x, z)];
}

// The right-angle corner of a phase's triangle and the steps along its rows
// (dx) and from row to row (dz). Node squares whose x and z have the same
// parity are split along the diagonal from (x1, z0) to (x0, z1), the others
// along the one from (x0, z0) to (x1, z1).
struct PhaseTriangle {
    int cx, cz, dx, dz;
};

PhaseTriangle phase_triangle(int x, int z, int n, int phase)
{
    const int x0 = x * n, z0 = z * n, x1 = x0 + n, z1 = z0 + n;
    if (((x ^ z) & 1) == 0)
        return phase == 0 ? PhaseTriangle{x0, z0, 1, 1} : PhaseTriangle{x1, z1, -1, -1};
    return phase == 0 ? PhaseTriangle{x0, z1, 1, -1} : PhaseTriangle{x1, z0, -1, 1};
}

// The largest distance of the samples of row r from the triangle's plane.
// Each value depends only on the sample's place, so a rebuild paused and
// resumed at any row ends with the same error as one that never paused.
float row_error(const Terrain *t, const PhaseTriangle &tri, int n, int r)
{
    const float *h = t->heights;
    const ptrdiff_t size = t->size;
    const float h0 = h[tri.cx + tri.cz * size];
    const float ha = h[tri.cx + tri.dx * n + tri.cz * size];
    const float hb = h[tri.cx + (tri.cz + tri.dz * n) * size];
    const float step_a = (ha - h0) / static_cast<float>(n);
    const float step_b = (hb - h0) / static_cast<float>(n);
    const float base = h0 + static_cast<float>(r) * step_b;
    const float *row = h + tri.cx + (tri.cz + tri.dz * r) * size;
    float worst = 0.0f;
    for (int i = 0; i <= n - r; i++) {
        float plane = base + static_cast<float>(i) * step_a;
        worst = std::max(worst, std::fabs(row[i * tri.dx] - plane));
    }
    return worst;
}

// Neighbours of the block of the four children (2x, 2z) .. (2x + 1, 2z + 1)
// that share an edge with it, relative to the first child.
constexpr int NEIGHBOUR_DX[8] = {0, 1, 2, 2, 1, 0, -1, -1};
constexpr int NEIGHBOUR_DZ[8] = {-1, -1, 0, 1, 2, 2, 1, 0};

// The threshold of a node whose height error is known; its children and
// their neighbours are already in lod_thresholds_next.
float threshold_of(const Terrain *t, int level, int x, int z, float error)
{
    const float side = std::ldexp(t->extent, -level);
    const float own_distance = error / terrain_lod_detail(t->lod_detail) + side * 0.70710678f;
    float result = own_distance * own_distance;
    if (level == t->levels)
        return result;
    const float *next = t->lod_thresholds_next;
    const int child_level = level + 1, child_side = 1 << child_level;
    float m = 0.0f;
    for (int i = 0; i < 8; i++) {
        int nx = 2 * x + NEIGHBOUR_DX[i], nz = 2 * z + NEIGHBOUR_DZ[i];
        if (nx >= 0 && nz >= 0 && nx < child_side && nz < child_side)
            m = std::max(m, next[terrain_node_index(child_level, nx, nz)]);
    }
    // The neighbour's threshold distance carried over the distance between
    // the centres (sqrt 10 / 2 child sides, enlarged by 1/1024).
    const float carried = std::sqrt(m) + side * 0.5f * 3.1622777f * 0.50048828125f;
    result = std::max(result, carried * carried);
    for (int c = 0; c < 4; c++)
        result = std::max(result, next[terrain_node_index(child_level, 2 * x + (c & 1), 2 * z + (c >> 1))]);
    return result;
}

// ---------------------------------------------------------------------------
// Drawing

// Ring positions around a fan's centre in units of half a node side: odd
// positions are corners, even ones edge midpoints.
constexpr int FAN_RING[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};

// Children from nearest to farthest for camera quadrant q (bit 0: camera at
// or right of the centre column, bit 1: at or below the centre row), and the
// ring position where the nearest child's quadrant begins.
constexpr int CHILD_ORDER[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
constexpr int CHILD_RING_START[4] = {0, 6, 2, 4};

// One step of a node's drawing: a fan run (ring offset from s, positions) or
// a child (0 nearest, 1 second, 2 third, 3 farthest).
struct DrawStep {
    int child;  // -1 for a fan run
    int start;
    int count;
};

constexpr DrawStep FAN(int start, int count)
{
    return {-1, start, count};
}
constexpr DrawStep CHILD(int which)
{
    return {which, 0, 0};
}
constexpr DrawStep END{-2, 0, 0};

enum : int { NEAREST = 0, SECOND = 1, THIRD = 2, FARTHEST = 3 };

// By activity mask (bit 0 nearest child .. bit 3 farthest), far to near: the
// fan runs cover exactly the quadrants of the inactive children. Mask 0 (the
// whole node from ring position 1) and 15 (children only) are handled apart.
constexpr DrawStep DRAW_SEQUENCE[16][5] = {
    {END},
    {FAN(2, 7), CHILD(NEAREST), END},
    {FAN(3, 4), CHILD(SECOND), FAN(0, 4), END},
    {FAN(2, 5), CHILD(SECOND), CHILD(NEAREST), END},
    {FAN(4, 4), CHILD(THIRD), FAN(7, 4), END},
    {FAN(4, 5), CHILD(THIRD), CHILD(NEAREST), END},
    {FAN(4, 3), CHILD(SECOND), CHILD(THIRD), FAN(0, 3), END},
    {FAN(4, 3), CHILD(THIRD), CHILD(SECOND), CHILD(NEAREST), END},
    {CHILD(FARTHEST), FAN(6, 7), END},
    {CHILD(FARTHEST), FAN(6, 3), FAN(2, 3), CHILD(NEAREST), END},
    {CHILD(FARTHEST), CHILD(SECOND), FAN(0, 5), END},
    {CHILD(FARTHEST), CHILD(SECOND), FAN(2, 3), CHILD(NEAREST), END},
    {CHILD(FARTHEST), CHILD(THIRD), FAN(6, 5), END},
    {CHILD(FARTHEST), CHILD(THIRD), FAN(6, 3), CHILD(NEAREST), END},
    {CHILD(FARTHEST), CHILD(THIRD), CHILD(SECOND), FAN(0, 3), END},
    {END},
};

constexpr int COARSE_LEVEL = TERRAIN_WINDOW_LEVELS;  // texture level of the coarse textures

// The sides of the field, named after the sky box's faces: west at x = 0,
// east at the last vertex column, north at z = 0, south at the last row.
enum : int { WEST = 0, EAST = 1, NORTH = 2, SOUTH = 3 };

// One stretch of the field's border between neighbouring vertices of the
// fans drawn along it, in vertex steps along the side, with the node whose
// fan holds it.
struct BorderPiece {
    int from, to;
    int level, x, z;
};

// What one terrain_draw works with.
struct DrawFrame {
    Terrain *t;
    int levels;
    int size;
    int skip;  // first window level used
    bool arrays;
    int origins[TERRAIN_WINDOW_LEVELS][2];
    unsigned bound_texture;  // bind memory
    int bound_level;
    float positions[10 * 3];
    float texcoords[10 * 2];
    std::vector<BorderPiece> border[4];  // by side, along it
    float rim[4];                        // where the ground beyond each side ends, feet
    // The array path's fans since the last change of ground texture, as
    // triangles: one indexed draw a run of fans with the same texture, in
    // the order the fans came, so back to front still.
    std::vector<float> batch_positions, batch_texcoords;
    std::vector<GLuint> batch_indices;
};

// Draws the fans gathered since the last change of texture, and starts anew.
void flush_batch(DrawFrame &f)
{
    if (f.batch_indices.empty())
        return;
    glVertexPointer(3, GL_FLOAT, 0, f.batch_positions.data());
    glTexCoordPointer(2, GL_FLOAT, 0, f.batch_texcoords.data());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(f.batch_indices.size()), GL_UNSIGNED_INT,
                   f.batch_indices.data());
    terrain_draw_calls++;
    f.batch_positions.clear();
    f.batch_texcoords.clear();
    f.batch_indices.clear();
}

inline bool active(const Terrain *t, int level, int x, int z)
{
    return terrain_bit(t->lod_nodes, terrain_node_index(level, x, z));
}

inline void mark_active(Terrain *t, int level, int x, int z)
{
    terrain_bit_set(t->lod_nodes, terrain_node_index(level, x, z));
}

// Nodes of levels 0 .. levels - 6 are always active: one node of level
// levels - 6 covers one coarse texture, and a coarser one would span several.
void mark_coarse_levels(Terrain *t)
{
    const size_t count = terrain_node_index(t->levels - 5, 0, 0);
    std::memset(t->lod_nodes, 0xff, count >> 3);
    for (size_t k = count & ~size_t{7}; k < count; k++)
        terrain_bit_set(t->lod_nodes, k);
}

// The nodes under every window texture are active, so each window is drawn
// with nodes no coarser than its own level; where a finer window's border
// lies on the coarser window's border the coarser range gets a margin of one
// node, so the levels of neighbouring nodes never differ by more than one.
void mark_window_nodes(DrawFrame &f)
{
    int previous[4] = {-1, -1, -1, -1};  // x0, x1, z0, z1 of the finer level
    for (int level = f.levels; level >= f.levels - (TERRAIN_WINDOW_LEVELS - 1); level--) {
        const int t = f.levels - level, count = 1 << level;
        int range[4];
        for (int axis = 0; axis < 2; axis++) {
            const int origin = f.origins[t][axis];
            int low = 2 * origin == previous[2 * axis] ? origin - 1 : origin;
            int high = 2 * (origin + 4) == previous[2 * axis + 1] ? origin + 5 : origin + 4;
            range[2 * axis] = std::max(low, 0);
            range[2 * axis + 1] = std::min(high, count);
        }
        for (int z = range[2]; z < range[3]; z++)
            for (int x = range[0]; x < range[1]; x++)
                mark_active(f.t, level, x, z);
        std::copy(range, range + 4, previous);
    }
}

// Marks every node whose threshold exceeds its squared horizontal distance
// from the camera, from the root down while they do.
void select_nodes(Terrain *t, int level, int x, int z)
{
    const int h = half_side(t, level);
    const float cx = static_cast<float>((2 * x + 1) * h) * t->spacing - t->camera_pos[0];
    const float cz = static_cast<float>((2 * z + 1) * h) * t->spacing - t->camera_pos[2];
    if (!(node_threshold(t, level, x, z) > cx * cx + cz * cz))
        return;
    mark_active(t, level, x, z);
    if (level < t->levels)
        for (int c = 0; c < 4; c++)
            select_nodes(t, level + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
}

// The finest ground texture that holds the node: a window level from the
// node's own level up whose window contains it and whose texture there is
// valid, else the coarse texture.
int texture_level(const DrawFrame &f, int level, int x, int z)
{
    const int tx = x << (f.levels - level), tz = z << (f.levels - level);
    for (int t = std::max(f.levels - level, f.skip); t < TERRAIN_WINDOW_LEVELS; t++) {
        const int col = (tx >> t) - f.origins[t][0], row = (tz >> t) - f.origins[t][1];
        if (col >= 0 && col < 4 && row >= 0 && row < 4 && f.t->window_valid[t][col + 4 * row])
            return t;
    }
    return COARSE_LEVEL;
}

unsigned ground_texture(const DrawFrame &f, int level, int x, int z, int t)
{
    const int tx = x << (f.levels - level), tz = z << (f.levels - level);
    if (t < COARSE_LEVEL) {
        const int col = (tx >> t) - f.origins[t][0], row = (tz >> t) - f.origins[t][1];
        return f.t->window_textures[t][col + 4 * row];
    }
    return f.t->coarse_textures[(static_cast<size_t>(tz >> 6) << (f.levels - 6)) + (tx >> 6)];
}

void bind_ground_texture(DrawFrame &f, int level, int x, int z, int t)
{
    const unsigned id = ground_texture(f, level, x, z, t);
    if (id == f.bound_texture && t == f.bound_level)
        return;
    flush_batch(f);
    f.bound_texture = id;
    f.bound_level = t;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
}

// Where the ground texture of level t in a fan of node (x, z) of `level`
// starts, in vertices, and its span: the centre vertex rounded down to a
// multiple of the span.
struct FanTexture {
    int ox, oz;
    float inv_span;
};

FanTexture fan_texture(const Terrain *terrain, int level, int x, int z, int t)
{
    const int h = half_side(terrain, level), span = 2 << t;
    const int cx = (2 * x + 1) * h, cz = (2 * z + 1) * h;
    return {cx & ~(span - 1), cz & ~(span - 1), 1.0f / static_cast<float>(span)};
}

// Writes vertex (vx, vz) as vertex k of the scratch arrays, at (px, pz)
// feet (its own place, or a place beyond the field it is carried out to).
void put_vertex(DrawFrame &f, const FanTexture &tex, int k, int vx, int vz, float px, float pz)
{
    float *p = f.positions + 3 * k;
    float *tc = f.texcoords + 2 * k;
    p[0] = px;
    p[1] = f.t->heights[vx + static_cast<size_t>(vz) * f.size];
    p[2] = pz;
    tc[0] = static_cast<float>(vx - tex.ox) * tex.inv_span;
    tc[1] = static_cast<float>(vz - tex.oz) * tex.inv_span;
}

// Sends the first `count` vertices of the scratch arrays as one fan.
// On the array path it joins the batch of its texture as the fan's
// triangles (the same triangles, wound the same way).
void send_fan(DrawFrame &f, int count, const TerrainFanWatcher *watcher)
{
    if (f.arrays) {
        const auto base = static_cast<GLuint>(f.batch_positions.size() / 3);
        f.batch_positions.insert(f.batch_positions.end(), f.positions, f.positions + 3 * count);
        f.batch_texcoords.insert(f.batch_texcoords.end(), f.texcoords, f.texcoords + 2 * count);
        for (int i = 1; i + 1 < count; i++) {
            f.batch_indices.push_back(base);
            f.batch_indices.push_back(base + static_cast<GLuint>(i));
            f.batch_indices.push_back(base + static_cast<GLuint>(i + 1));
        }
    } else {
        glBegin(GL_TRIANGLE_FAN);
        glColor3f(1.0f, 1.0f, 1.0f);
        for (int i = 0; i < count; i++) {
            glTexCoord2fv(f.texcoords + 2 * i);
            glVertex3fv(f.positions + 3 * i);
        }
        glEnd();
        terrain_draw_calls++;
    }
    if (watcher)
        watcher->fan(watcher->context, f.positions, f.texcoords, count, f.bound_texture);
}

// One fan run around the node's centre: `count` ring positions from `start`.
// An edge midpoint is left out when the neighbour across that edge lies in
// the field and is not active: that neighbour is drawn by a coarser fan
// whose edge has no vertex there.
void draw_fan(DrawFrame &f, int level, int x, int z, int start, int count, int t)
{
    if (count <= 0)
        return;
    Terrain *terrain = f.t;
    const int h = half_side(terrain, level), nodes = 1 << level;
    const int cx = (2 * x + 1) * h, cz = (2 * z + 1) * h;
    const FanTexture tex = fan_texture(terrain, level, x, z, t);
    int emitted = 0;
    auto emit = [&](int vx, int vz) {
        put_vertex(f, tex, emitted++, vx, vz, static_cast<float>(vx) * terrain->spacing,
                   static_cast<float>(vz) * terrain->spacing);
    };
    emit(cx, cz);
    for (int i = 0; i < count; i++) {
        const int *d = FAN_RING[(start + i) & 7];
        if (d[0] == 0 || d[1] == 0) {
            const int nx = x + d[0], nz = z + d[1];
            if (nx >= 0 && nz >= 0 && nx < nodes && nz < nodes && !active(terrain, level, nx, nz))
                continue;
        }
        emit(cx + d[0] * h, cz + d[1] * h);
        terrain->stat_ground_polygons++;
    }
    send_fan(f, emitted, terrain_fan_watcher);
}

// True when the box x0..x1, z0..z1 (feet) from the lowest to the highest
// ground lies wholly behind the camera: even its corner farthest along the
// view is behind the eye.
bool box_behind_camera(const Terrain *t, float x0, float x1, float z0, float z1)
{
    const int octant = t->camera_octant;
    const float corner[3] = {octant & 1 ? x1 : x0, octant & 2 ? t->max_height : t->min_height, octant & 4 ? z1 : z0};
    float to_corner[3];
    v3_sub(to_corner, corner, t->camera_pos);
    return v3_dot(to_corner, t->camera_dir) < 0.0f;
}

// Draws the node's area back to front: nothing when its box lies wholly
// behind the camera, its own fans where its children are inactive, the
// active children in between.
void draw_node(DrawFrame &f, int level, int x, int z)
{
    Terrain *t = f.t;
    const int h = half_side(t, level);
    auto feet = [t](int vertex) { return static_cast<float>(vertex) * t->spacing; };
    if (box_behind_camera(t, feet(2 * x * h), feet((2 * x + 2) * h), feet(2 * z * h), feet((2 * z + 2) * h)))
        return;

    if (level == f.levels) {
        int tl = texture_level(f, level, x, z);
        bind_ground_texture(f, level, x, z, tl);
        draw_fan(f, level, x, z, 1, 9, tl);
        return;
    }

    const int cx = (2 * x + 1) * h, cz = (2 * z + 1) * h;
    const int q = (t->camera_cell[0] >= cx ? 1 : 0) | (t->camera_cell[1] >= cz ? 2 : 0);
    const int *order = CHILD_ORDER[q];
    const int s = CHILD_RING_START[q];
    int mask = 0;
    for (int i = 0; i < 4; i++)
        if (active(t, level + 1, 2 * x + (order[i] & 1), 2 * z + (order[i] >> 1)))
            mask |= 1 << i;
    auto child = [&](int which) {
        draw_node(f, level + 1, 2 * x + (order[which] & 1), 2 * z + (order[which] >> 1));
    };
    if (mask == 15) {
        child(FARTHEST);
        child(THIRD);
        child(SECOND);
        child(NEAREST);
        return;
    }
    const int tl = texture_level(f, level, x, z);
    if (mask == 0) {
        bind_ground_texture(f, level, x, z, tl);
        draw_fan(f, level, x, z, 1, 9, tl);
        return;
    }
    for (const DrawStep *step = DRAW_SEQUENCE[mask]; step->child != END.child; step++) {
        if (step->child >= 0) {
            child(step->child);
        } else {
            bind_ground_texture(f, level, x, z, tl);
            draw_fan(f, level, x, z, s + step->start, step->count, tl);
        }
    }
}

// ---------------------------------------------------------------------------
// The ground beyond the field

// How far past the camera, or past the field's edge when the camera is over
// the field, the ground beyond the field reaches: beyond the far plane of
// every view, so no view ever looks past its end.
constexpr float SKIRT_REACH = 8192.0f;

// The stretches of one side of the field as the fans along it draw it, in
// order along the side: where a child of a node on the side is active it
// draws its part, otherwise the node's own fan does, with one vertex at the
// child's end and one at the midpoint (midpoints on the field's border are
// always drawn).
void collect_border(DrawFrame &f, int side, int level, int x, int z)
{
    const int h = half_side(f.t, level);
    const bool along_z = side == WEST || side == EAST;
    const int start = (along_z ? z : x) * 2 * h;
    for (int k = 0; k < 2; k++) {
        int cx = 2 * x, cz = 2 * z;
        if (along_z) {
            cx += side == EAST;
            cz += k;
        } else {
            cx += k;
            cz += side == SOUTH;
        }
        if (level < f.levels && active(f.t, level + 1, cx, cz))
            collect_border(f, side, level + 1, cx, cz);
        else
            f.border[side].push_back({start + k * h, start + (k + 1) * h, level, x, z});
    }
}

// Vertex (column, row) of the field at `along` steps along a side.
void border_vertex(const DrawFrame &f, int side, int along, int *vx, int *vz)
{
    const int last = f.size - 1;
    *vx = side == WEST ? 0 : side == EAST ? last : along;
    *vz = side == NORTH ? 0 : side == SOUTH ? last : along;
}

// Sends the quad of the scratch arrays' first four vertices, turned to the
// fans' winding (seen from above) when it is the other way round.
void send_quad(DrawFrame &f)
{
    const float *p = f.positions;
    const float area = (p[3] - p[0]) * (p[8] - p[2]) - (p[5] - p[2]) * (p[6] - p[0]);
    if (area > 0.0f) {
        for (int k = 0; k < 3; k++)
            std::swap(f.positions[3 + k], f.positions[9 + k]);
        for (int k = 0; k < 2; k++)
            std::swap(f.texcoords[2 + k], f.texcoords[6 + k]);
    }
    f.t->stat_ground_polygons += 2;
    send_fan(f, 4, terrain_skirt_watcher);
}

// The border's stretch carried flat out to the side's rim, as the height
// queries continue the border heights beyond the field; each vertex keeps
// the texture coordinates of its border vertex, so the ground texture's
// edge is drawn on outwards.
void draw_skirt_piece(DrawFrame &f, int side, const BorderPiece &piece)
{
    Terrain *t = f.t;
    int ax, az, bx, bz;
    border_vertex(f, side, piece.from, &ax, &az);
    border_vertex(f, side, piece.to, &bx, &bz);
    auto feet = [t](int vertex) { return static_cast<float>(vertex) * t->spacing; };
    const bool along_z = side == WEST || side == EAST;
    const float edge = along_z ? feet(ax) : feet(az), rim = f.rim[side];
    const float a = along_z ? feet(az) : feet(ax), b = along_z ? feet(bz) : feet(bx);
    const float lo = std::min(edge, rim), hi = std::max(edge, rim);
    if (along_z ? box_behind_camera(t, lo, hi, a, b) : box_behind_camera(t, a, b, lo, hi))
        return;
    const int tl = texture_level(f, piece.level, piece.x, piece.z);
    bind_ground_texture(f, piece.level, piece.x, piece.z, tl);
    const FanTexture tex = fan_texture(t, piece.level, piece.x, piece.z, tl);
    put_vertex(f, tex, 0, ax, az, feet(ax), feet(az));
    put_vertex(f, tex, 1, bx, bz, feet(bx), feet(bz));
    put_vertex(f, tex, 2, bx, bz, along_z ? rim : feet(bx), along_z ? feet(bz) : rim);
    put_vertex(f, tex, 3, ax, az, along_z ? rim : feet(ax), along_z ? feet(az) : rim);
    send_quad(f);
}

// A side's stretches back to front: from both ends towards the camera.
void draw_skirt_side(DrawFrame &f, int side)
{
    const std::vector<BorderPiece> &pieces = f.border[side];
    const float camera = (side == WEST || side == EAST ? f.t->camera_pos[2] : f.t->camera_pos[0]) / f.t->spacing;
    size_t k = 0;
    while (k < pieces.size() && !(static_cast<float>(pieces[k].to) > camera))
        k++;
    for (size_t i = 0; i < k; i++)
        draw_skirt_piece(f, side, pieces[i]);
    for (size_t i = pieces.size(); i-- > k + 1;)
        draw_skirt_piece(f, side, pieces[i]);
    if (k < pieces.size())
        draw_skirt_piece(f, side, pieces[k]);
}

// The ground beyond a corner of the field: the corner's height out to both
// rims, coloured by the corner's texel.
void draw_skirt_corner(DrawFrame &f, int column, int row)
{
    Terrain *t = f.t;
    const int side = column == 0 ? WEST : EAST;
    const std::vector<BorderPiece> &pieces = f.border[side];
    if (pieces.empty())
        return;
    const BorderPiece &piece = row == 0 ? pieces.front() : pieces.back();
    int vx, vz;
    border_vertex(f, side, row == 0 ? piece.from : piece.to, &vx, &vz);
    const float cx = static_cast<float>(vx) * t->spacing, cz = static_cast<float>(vz) * t->spacing;
    const float rx = f.rim[side], rz = f.rim[row == 0 ? NORTH : SOUTH];
    if (box_behind_camera(t, std::min(cx, rx), std::max(cx, rx), std::min(cz, rz), std::max(cz, rz)))
        return;
    const int tl = texture_level(f, piece.level, piece.x, piece.z);
    bind_ground_texture(f, piece.level, piece.x, piece.z, tl);
    const FanTexture tex = fan_texture(t, piece.level, piece.x, piece.z, tl);
    put_vertex(f, tex, 0, vx, vz, cx, cz);
    put_vertex(f, tex, 1, vx, vz, rx, cz);
    put_vertex(f, tex, 2, vx, vz, rx, rz);
    put_vertex(f, tex, 3, vx, vz, cx, rz);
    send_quad(f);
}

// Which of the three bands along an axis (before the field, over it, past
// it) a camera coordinate lies in, and the bands from the farthest to the
// one holding the camera.
int band_of(float v, float extent)
{
    return v < 0.0f ? 0 : v > extent ? 2 : 1;
}

constexpr int BAND_ORDER[3][3] = {{2, 1, 0}, {0, 2, 1}, {0, 1, 2}};

// The field and the ground around it as a 3 x 3 grid of areas split by the
// lines through the field's sides, drawn back to front: columns from the
// farthest to the camera's, and in each column the rows likewise. The field
// is the middle area. Nothing beyond the field without a direction of view
// (the editor's map) or with a camera off every map.
void draw_field_and_skirt(DrawFrame &f)
{
    Terrain *t = f.t;
    const float *eye = t->camera_pos, *dir = t->camera_dir;
    const bool skirt = (dir[0] != 0.0f || dir[1] != 0.0f || dir[2] != 0.0f) && std::isfinite(eye[0]) &&
                       std::isfinite(eye[1]) && std::isfinite(eye[2]);
    if (!skirt) {
        draw_node(f, 0, 0, 0);
        return;
    }
    const float extent = static_cast<float>(f.size - 1) * t->spacing;
    f.rim[WEST] = std::min(eye[0], 0.0f) - SKIRT_REACH;
    f.rim[EAST] = std::max(eye[0], extent) + SKIRT_REACH;
    f.rim[NORTH] = std::min(eye[2], 0.0f) - SKIRT_REACH;
    f.rim[SOUTH] = std::max(eye[2], extent) + SKIRT_REACH;
    for (int side = 0; side < 4; side++) {
        f.border[side].clear();
        collect_border(f, side, 0, 0, 0);
    }
    for (int column : BAND_ORDER[band_of(eye[0], extent)])
        for (int row : BAND_ORDER[band_of(eye[2], extent)]) {
            if (column == 1 && row == 1)
                draw_node(f, 0, 0, 0);
            else if (column == 1)
                draw_skirt_side(f, row == 0 ? NORTH : SOUTH);
            else if (row == 1)
                draw_skirt_side(f, column == 0 ? WEST : EAST);
            else
                draw_skirt_corner(f, column, row);
        }
}

bool loaded(const Terrain *t)
{
    return t && t->heights && t->lod_thresholds && t->lod_thresholds_next && t->lod_nodes;
}

}  // namespace

float terrain_lod_detail(float ground_detail)
{
    return ground_detail >= TERRAIN_MIN_LOD_DETAIL ? ground_detail : TERRAIN_MIN_LOD_DETAIL;
}

int terrain_rebuild_thresholds(Terrain *t, int budget)
{
    if (!loaded(t))
        return 1;
    if (t->lod_pass_generation >= 0) {
        if (t->lod_pass_generation == t->edit_generation)
            return 1;
        // A negative generation marks a rebuild under way and remembers its
        // target; the rebuild finishes for it even if the terrain is edited
        // again meanwhile.
        t->lod_pass_generation = -t->edit_generation;
        t->lod_pass_level = t->levels;
        t->lod_pass_x = t->lod_pass_z = t->lod_pass_phase = t->lod_pass_row = 0;
        t->lod_pass_error = 0.0f;
    }
    const bool unlimited = budget == TERRAIN_UNLIMITED_BUDGET;
    int64_t left = budget;
    for (int level = t->lod_pass_level; level >= 0; level--) {
        const int nodes = 1 << level, n = 2 * half_side(t, level);
        for (int z = t->lod_pass_z; z < nodes; z++) {
            for (int x = t->lod_pass_x; x < nodes; x++) {
                for (int phase = t->lod_pass_phase; phase < 2; phase++) {
                    const PhaseTriangle tri = phase_triangle(x, z, n, phase);
                    left -= PHASE_COST;
                    for (int r = t->lod_pass_row; r <= n; r++) {
                        t->lod_pass_error = std::max(t->lod_pass_error, row_error(t, tri, n, r));
                        left -= n - r + 1;
                        if (!unlimited && left < 0) {
                            t->lod_pass_level = level;
                            t->lod_pass_x = x;
                            t->lod_pass_z = z;
                            t->lod_pass_phase = phase;
                            t->lod_pass_row = r + 1;
                            t->lod_pass_budget = 0;
                            return 0;
                        }
                    }
                    t->lod_pass_row = 0;
                }
                t->lod_pass_phase = 0;
                t->lod_thresholds_next[terrain_node_index(level, x, z)] =
                    threshold_of(t, level, x, z, t->lod_pass_error);
                t->lod_pass_error = 0.0f;
            }
            t->lod_pass_x = 0;
        }
        t->lod_pass_z = 0;
    }
    std::swap(t->lod_thresholds, t->lod_thresholds_next);
    t->lod_pass_level = t->levels;
    t->lod_pass_x = t->lod_pass_z = t->lod_pass_phase = t->lod_pass_row = 0;
    t->lod_pass_budget = unlimited ? budget : static_cast<int>(std::max<int64_t>(left, 0));
    t->lod_pass_generation = -t->lod_pass_generation;
    return 1;
}

void terrain_refresh_step(Terrain *t)
{
    if (!loaded(t))
        return;
    terrain_rebuild_thresholds(t, TERRAIN_REFRESH_BUDGET);
    terrain_upload_lowdetail(t, 1);
}

void terrain_refresh_all(Terrain *t)
{
    if (!loaded(t))
        return;
    terrain_rebuild_thresholds(t, TERRAIN_UNLIMITED_BUDGET);
    terrain_upload_lowdetail(t, 1);
    t->camera_cell[0] = TERRAIN_NO_CAMERA_CELL;
}

int terrain_node_active(const Terrain *t, int level, int x, int z)
{
    if (!loaded(t) || level < 0 || level > t->levels || x < 0 || z < 0 || x >= (1 << level) || z >= (1 << level))
        return 0;
    return active(t, level, x, z) ? 1 : 0;
}

void terrain_draw(Terrain *t)
{
    if (!loaded(t) || !t->coarse_textures)
        return;
    static DrawFrame f;
    f.t = t;
    f.levels = t->levels;
    f.size = t->size;
    f.skip = std::clamp(options.ground_texture_skip, 0, TERRAIN_WINDOW_LEVELS);
    f.arrays = !options.no_vertex_arrays;
    f.bound_texture = 0;
    f.bound_level = -1;

    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glColor3f(1.0f, 1.0f, 1.0f);
    terrain_draw_calls = 0;
    if (f.arrays) {
        glDisableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }

    terrain_camera_cell(t, t->camera_pos, t->camera_cell);
    t->stat_ground_polygons = 0;
    t->camera_octant = (t->camera_dir[0] >= 0.0f ? 1 : 0) | (t->camera_dir[1] >= 0.0f ? 2 : 0) |
                       (t->camera_dir[2] >= 0.0f ? 4 : 0);
    for (int level = 0; level < TERRAIN_WINDOW_LEVELS; level++)
        terrain_window_origin(t, level, t->camera_cell, f.origins[level]);

    const size_t nodes = terrain_node_index(t->levels + 1, 0, 0);
    std::memset(t->lod_nodes, 0, (nodes + 7) >> 3);
    mark_coarse_levels(t);
    mark_window_nodes(f);
    select_nodes(t, 0, 0, 0);
    draw_field_and_skirt(f);
    flush_batch(f);

    glPopClientAttrib();
    glPopAttrib();
    t->frame_counter = t->frame_counter >= INT_MAX ? 1 : t->frame_counter + 1;
}
