// Wheel and sphere contacts with the ground: the contact geometry over the
// terrain triangles under a solid, and a wheel's one contact joint a tick.
#include "bike/ground_contact.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bike/contact_geometry.h"
#include "bike/physics_world.h"
#include "resources/helpers.h"
#include "resources/shape.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"

namespace {

// Cell indices a contact search may reach: far enough past the field for
// any solid that has left it, and well inside an int whatever position the
// physics hands over.
constexpr float CELL_INDEX_LIMIT = 16777216.0f;  // 2^24
// A solid wider than this many cells a side finds nothing: no wheel, body
// part or object comes near it, and the search stays bounded.
constexpr int MAX_CELLS_PER_SIDE = 1024;

// How far (ft) a distance found in single precision may fall short of the
// true one where a triangle is passed over because it is too far away.
constexpr float SLAB_MARGIN = 0.00390625f;  // 2^-8

constexpr float FDIR_MIN_SQ = 0.0009765625f;  // 2^-10
const float UP[3] = {0.0f, 1.0f, 0.0f};

// Height of vertex (x, z), the indices clamped to the field.
float vertex_height(const Terrain *terrain, int x, int z)
{
    const int n = terrain->size;
    x = std::clamp(x, 0, n - 1);
    z = std::clamp(z, 0, n - 1);
    return terrain->heights[static_cast<size_t>(x) + static_cast<size_t>(z) * static_cast<size_t>(n)];
}

void vertex_position(const Terrain *terrain, int x, int z, float out[3])
{
    out[0] = static_cast<float>(x) * terrain->spacing;
    out[1] = vertex_height(terrain, x, z);
    out[2] = static_cast<float>(z) * terrain->spacing;
}

// The cells a solid of half-width h about (x, z) covers: x0..x1 - 1 and
// z0..z1 - 1. false when there is nothing to search.
struct CellRange {
    int x0, x1, z0, z1;
};

bool cell_range(const Terrain *terrain, float x, float z, float h, CellRange &out)
{
    if (!terrain || !terrain->heights || terrain->size < 1 || !(terrain->spacing > 0.0f))
        return false;
    const float s = terrain->spacing;
    const float fx0 = std::floor((x - h) / s), fx1 = std::ceil((x + h) / s);
    const float fz0 = std::floor((z - h) / s), fz1 = std::ceil((z + h) / s);
    // Written so that NaN fails too.
    if (!(fx0 >= -CELL_INDEX_LIMIT && fx1 <= CELL_INDEX_LIMIT && fz0 >= -CELL_INDEX_LIMIT &&
          fz1 <= CELL_INDEX_LIMIT))
        return false;
    out = {static_cast<int>(fx0), static_cast<int>(fx1), static_cast<int>(fz0), static_cast<int>(fz1)};
    return out.x1 - out.x0 <= MAX_CELLS_PER_SIDE && out.z1 - out.z0 <= MAX_CELLS_PER_SIDE;
}

// min(depth / tube radius, 1): how far into the tube the ground reaches.
float depth_fraction(float depth, float tube_radius)
{
    if (!(tube_radius > 0.0f))
        return 1.0f;
    float d = depth / tube_radius;
    if (!(d > 0.0f))
        return 0.0f;
    return d < 1.0f ? d : 1.0f;
}

// fmin and fmax without the library call; a NaN operand goes the same way
// (the other operand comes back).
float lesser(float a, float b)
{
    return (b < a || a != a) ? b : a;
}

float greater(float a, float b)
{
    return (b > a || a != a) ? b : a;
}

// The cell of the range lo..hi - 1 that holds coordinate c (the nearest one
// when c lies outside the range or is not a number).
int lowest_cell(float c, float spacing, int lo, int hi)
{
    const float f = std::floor(c / spacing);
    if (!(f >= static_cast<float>(lo)))
        return lo;
    if (f >= static_cast<float>(hi - 1))
        return hi - 1;
    return static_cast<int>(f);
}

int clamp_tile_type(int type)
{
    return std::clamp(type, 0, MAX_TILE_TYPES - 1);
}

// The planes of a cell's two triangles (index 1 the first, 0 the second)
// with the box of each, kept until the ground under the cell changes: an
// entry is used only while the cell's four corner heights, the spacing and
// the field's size are bit for bit those it was made from, so the ground
// may change in any way (the editor, thrown dirt) without telling it.
struct CellPlanes {
    const Terrain *terrain;  // NULL: empty
    int u, v;
    int size;
    float spacing;
    float corners[4];  // H(u, v), H(u + 1, v), H(u, v + 1), H(u + 1, v + 1)
    TrianglePlanes triangles[2];
    float lo[2][3], hi[2][3];
};

// Forty bikes' wheels cover some nine hundred cells from one tick to the
// next. A cell's entry is chosen by its place in a window of 64 x 64 cells,
// so the cells under one wheel never take each other's entries, and two
// wheels only when they stand a multiple of 64 cells apart both ways. Each
// thread keeps its own, so the searches share nothing.
// The entries live on the heap, made on a thread's first search: a large
// thread-local array would be carved out of every thread's stack, and
// threads with small stacks (the audio driver's) could not start.
constexpr int CELL_PLANES_WINDOW = 64;

struct FreeCells {
    void operator()(CellPlanes *cells) const { std::free(cells); }
};

CellPlanes *kept_cells()
{
    thread_local std::unique_ptr<CellPlanes, FreeCells> kept;
    if (!kept)
        kept.reset(static_cast<CellPlanes *>(
            xcalloc(CELL_PLANES_WINDOW * CELL_PLANES_WINDOW, sizeof(CellPlanes))));  // all empty
    return kept.get();
}

// The planes of cell (u, v) as they are now.
const CellPlanes &cell_planes(const Terrain *terrain, int u, int v)
{
    const float corners[4] = {vertex_height(terrain, u, v), vertex_height(terrain, u + 1, v),
                              vertex_height(terrain, u, v + 1), vertex_height(terrain, u + 1, v + 1)};
    const unsigned slot = (static_cast<unsigned>(u) % CELL_PLANES_WINDOW) +
                          (static_cast<unsigned>(v) % CELL_PLANES_WINDOW) * CELL_PLANES_WINDOW;
    CellPlanes &cell = kept_cells()[slot];
    if (cell.terrain == terrain && cell.u == u && cell.v == v && cell.size == terrain->size &&
        std::memcmp(&cell.spacing, &terrain->spacing, sizeof cell.spacing) == 0 &&
        std::memcmp(cell.corners, corners, sizeof corners) == 0)
        return cell;
    cell.terrain = terrain;
    cell.u = u;
    cell.v = v;
    cell.size = terrain->size;
    cell.spacing = terrain->spacing;
    std::memcpy(cell.corners, corners, sizeof corners);
    for (int first = 0; first < 2; first++) {
        float triangle[9];
        terrain_cell_triangle(terrain, u, v, first, triangle);
        triangle_planes(cell.triangles[first], triangle);
        // Plain comparisons: a NaN height fails the contact test itself.
        for (int i = 0; i < 3; i++) {
            cell.lo[first][i] = lesser(triangle[i], lesser(triangle[3 + i], triangle[6 + i]));
            cell.hi[first][i] = greater(triangle[i], greater(triangle[3 + i], triangle[6 + i]));
        }
    }
    return cell;
}

// A search's answer: 0 without a contact (best depth 0 or less, or NaN),
// else 1 with the deepest contact's point, unit normal and depth.
int report_deepest(float best, const float best_point[3], float best_normal[3], float point[3], float normal[3],
                   float *depth)
{
    if (!(best > 0.0f))
        return 0;
    // The edge step may leave the normal unnormalised.
    if (v3_normalise(best_normal) == 0.0f)
        v3_copy(best_normal, UP);
    v3_copy(point, best_point);
    v3_copy(normal, best_normal);
    *depth = best;
    return 1;
}

// The deepest contact of one solid (of half-width h about centre) with the
// triangles of the cells it covers; the first of equal depths stays.
template <typename Test>
int deepest_contact(const Terrain *terrain, const float centre[3], float h, Test test, float point[3],
                    float normal[3], float *depth)
{
    CellRange cells;
    if (!cell_range(terrain, centre[0], centre[2], h, cells))
        return 0;
    float best = 0.0f, best_point[3] = {0.0f, 0.0f, 0.0f}, best_normal[3] = {0.0f, 1.0f, 0.0f};
    for (int z = cells.z0; z < cells.z1; z++)
        for (int x = cells.x0; x < cells.x1; x++)
            for (int first = 1; first >= 0; first--) {
                float triangle[9], P[3], N[3];
                terrain_cell_triangle(terrain, x, z, first, triangle);
                float d = test(P, N, triangle);
                if (d > best) {
                    best = d;
                    v3_copy(best_point, P);
                    v3_copy(best_normal, N);
                }
            }
    return report_deepest(best, best_point, best_normal, point, normal, depth);
}

}  // namespace

void terrain_cell_triangle(const Terrain *terrain, int u, int v, int first, float out[9])
{
    // The cell's diagonal joins (u, v) and (u + 1, v + 1) when u and v have
    // the same parity, else (u + 1, v) and (u, v + 1); both triangles are
    // wound so that their normals point up.
    const int w = ((u ^ v) & 1) == 0 ? 1 : 0;
    if (first) {
        vertex_position(terrain, u, v, out);
        vertex_position(terrain, u, v + 1, out + 3);
        vertex_position(terrain, u + 1, v + w, out + 6);
    } else {
        vertex_position(terrain, u + 1, v + 1, out);
        vertex_position(terrain, u + 1, v, out + 3);
        vertex_position(terrain, u, v + 1 - w, out + 6);
    }
}

namespace {

// The wheel's hub and axle in world coordinates, as the search takes them.
void wheel_hub_and_axle(const WheelContact *contact, float C[3], float A[3])
{
    const dReal *position = dBodyGetPosition(contact->body);
    dVector3 axle;
    dBodyVectorToWorld(contact->body, contact->axle[0], contact->axle[1], contact->axle[2], axle);
    v3_set(C, static_cast<float>(position[0]), static_cast<float>(position[1]), static_cast<float>(position[2]));
    v3_set(A, static_cast<float>(axle[0]), static_cast<float>(axle[1]), static_cast<float>(axle[2]));
}

// The searches made ahead that collide_torus_terrain may answer from.
WheelSearch *searches_ahead = nullptr;
int searches_ahead_count = 0;
// Where the next lookup starts: they come in order. One for each thread, as
// worlds make their contacts side by side (the lookup finds its search
// from any start).
thread_local int searches_ahead_next = 0;

const WheelSearch *take_search_ahead(const Terrain *terrain, const WheelContact *contact, const float C[3],
                                     const float A[3])
{
    for (int k = 0; k < searches_ahead_count; k++) {
        const int i = (searches_ahead_next + k) % searches_ahead_count;
        WheelSearch &s = searches_ahead[i];
        if (s.contact != contact)
            continue;
        s.contact = nullptr;  // answers once
        searches_ahead_next = (i + 1) % searches_ahead_count;
        if (s.terrain != terrain || s.tyre_radius != contact->tyre_radius || s.tube_radius != contact->tube_radius ||
            std::memcmp(s.hub, C, sizeof s.hub) != 0 || std::memcmp(s.axle, A, sizeof s.axle) != 0)
            return nullptr;
        return &s;
    }
    return nullptr;
}

int torus_terrain_search(const Terrain *terrain, const float C[3], const float A[3], float R, float r,
                         float point[3], float normal[3], float *depth);

}  // namespace

void wheel_search_ahead(const Terrain *terrain, const WheelContact *contact, WheelSearch *out)
{
    out->contact = contact;
    out->terrain = terrain;
    out->tyre_radius = contact->tyre_radius;
    out->tube_radius = contact->tube_radius;
    wheel_hub_and_axle(contact, out->hub, out->axle);
    out->found = torus_terrain_search(terrain, out->hub, out->axle, contact->tyre_radius, contact->tube_radius,
                                      out->point, out->normal, &out->depth);
}

void wheel_searches_use(WheelSearch *searches, int count)
{
    searches_ahead = count > 0 ? searches : nullptr;
    searches_ahead_count = count > 0 ? count : 0;
    searches_ahead_next = 0;
}

int collide_torus_terrain(const Terrain *terrain, const WheelContact *contact, float point[3], float normal[3],
                          float *depth)
{
    float C[3], A[3];
    wheel_hub_and_axle(contact, C, A);
    if (const WheelSearch *s = searches_ahead ? take_search_ahead(terrain, contact, C, A) : nullptr) {
        if (!s->found)
            return 0;
        v3_copy(point, s->point);
        v3_copy(normal, s->normal);
        *depth = s->depth;
        return 1;
    }
    return torus_terrain_search(terrain, C, A, contact->tyre_radius, contact->tube_radius, point, normal, depth);
}

namespace {

int torus_terrain_search(const Terrain *terrain, const float C[3], const float A[3], float R, float r,
                         float point[3], float normal[3], float *depth)
{
    // The torus lies in the box of half sides R sqrt(1 - a_i^2) + r about its
    // hub (a the unit axle). A triangle wholly beside that box, or wholly
    // below it, cannot touch the tyre; one above it still can (a wheel sunk
    // under the ground), so the box is not used upwards.
    float a[3] = {A[0], A[1], A[2]}, half[3];
    if (v3_normalise(a) == 0.0f)
        return 0;
    for (int i = 0; i < 3; i++)
        half[i] = R * std::sqrt(std::fmax(0.0f, 1 - a[i] * a[i])) + r;
    CellRange cells;
    if (!cell_range(terrain, C[0], C[2], R + r, cells) || cells.x1 <= cells.x0 || cells.z1 <= cells.z0)
        return 0;

    // The deepest contact, the first of equal depths in the order of the
    // cells (z outer, x inner) and of the two triangles of a cell. The cell
    // under the wheel's lowest point goes first: its depth is usually the
    // greatest, and the search of every other triangle then leaves out the
    // features that cannot beat it.
    float best = 0.0f, best_point[3] = {0.0f, 0.0f, 0.0f}, best_normal[3] = {0.0f, 1.0f, 0.0f};
    int best_order = 0;
    // Both triangles of a cell span the whole cell in x and z: a cell
    // beside the box is passed over before its triangles are built.
    auto cell_beside = [&](int x, int z) {
        const float s = terrain->spacing;
        return static_cast<float>(x + 1) * s < C[0] - half[0] || static_cast<float>(x) * s > C[0] + half[0] ||
               static_cast<float>(z + 1) * s < C[2] - half[2] || static_cast<float>(z) * s > C[2] + half[2];
    };
    auto consider = [&](const CellPlanes &cell, int x, int z, int first) {
        const TrianglePlanes &planes = cell.triangles[first];
        const float *triangle = &planes.v[0][0];
        const float *lo = cell.lo[first], *hi = cell.hi[first];
        if (hi[0] < C[0] - half[0] || lo[0] > C[0] + half[0] || hi[2] < C[2] - half[2] || lo[2] > C[2] + half[2] ||
            hi[1] < C[1] - half[1])
            return;
        // The two tests below measure distances, which is what the contact
        // test does while the hub lies above the triangle's plane; below it
        // a centre circle sunk under the plane reports its own depth.
        const float *n = planes.n;
        float w[3];
        v3_sub(w, C, triangle);
        const float height = v3_dot(w, n);
        const bool above = height > 0.0f && height * height > SLAB_MARGIN * SLAB_MARGIN * v3_dot(n, n);
        // The centre circle lies in the wheel's plane: a triangle wholly on
        // one side of it, farther than a contact deeper than the best needs
        // (r - best), cannot beat the best.
        const float slab = (best > 0.0f ? std::fmin(r, r - best) : r) + SLAB_MARGIN;
        float side[3];
        for (int j = 0; j < 3; j++) {
            float d[3];
            v3_sub(d, triangle + 3 * j, C);
            side[j] = v3_dot(d, a);
        }
        if (above && ((side[0] > slab && side[1] > slab && side[2] > slab) ||
                      (side[0] < -slab && side[1] < -slab && side[2] < -slab)))
            return;
        // No point of the circle is nearer to a point than that point's
        // distance from the hub less R; the triangle lies in its box.
        float gap_sq = 0.0f;
        for (int i = 0; i < 3; i++) {
            const float gap = greater(lo[i] - C[i], C[i] - hi[i]);
            if (gap > 0.0f)
                gap_sq += gap * gap;
        }
        if (above && gap_sq > (R + slab) * (R + slab))
            return;
        float P[3], N[3];
        const float d = collide_torus_planes_contact(P, N, C, A, R, r, planes, best);
        const int order = (((z - cells.z0) * (cells.x1 - cells.x0) + (x - cells.x0)) << 1) + (1 - first);
        if (d > best || (d == best && d > 0.0f && order < best_order)) {
            best = d;
            best_order = order;
            v3_copy(best_point, P);
            v3_copy(best_normal, N);
        }
    };
    float down[3], low[3];
    v3_cross(down, UP, a);
    v3_cross(down, down, a);
    if (v3_dot(down, UP) > 0.0f)
        v3_scale(down, down, -1.0f);
    v3_copy(low, C);
    if (v3_normalise(down) > 0.0f)
        v3_add_scaled(low, C, down, R);
    const int lead_x = lowest_cell(low[0], terrain->spacing, cells.x0, cells.x1);
    const int lead_z = lowest_cell(low[2], terrain->spacing, cells.z0, cells.z1);
    if (!cell_beside(lead_x, lead_z)) {
        const CellPlanes &cell = cell_planes(terrain, lead_x, lead_z);
        consider(cell, lead_x, lead_z, 1);
        consider(cell, lead_x, lead_z, 0);
    }
    for (int z = cells.z0; z < cells.z1; z++)
        for (int x = cells.x0; x < cells.x1; x++)
            if ((x != lead_x || z != lead_z) && !cell_beside(x, z)) {
                const CellPlanes &cell = cell_planes(terrain, x, z);
                consider(cell, x, z, 1);
                consider(cell, x, z, 0);
            }
    return report_deepest(best, best_point, best_normal, point, normal, depth);
}

}  // namespace

int collide_sphere_terrain(const Terrain *terrain, const float centre[3], float radius, float point[3],
                           float normal[3], float *depth)
{
    // A sphere whose lowest point is above every vertex of the cells it
    // covers is clear of all their triangles: most body parts of a riding
    // bike, found with a glance at the heights.
    CellRange cells;
    if (cell_range(terrain, centre[0], centre[2], radius, cells) && (cells.x1 - cells.x0) * (cells.z1 - cells.z0) <= 64) {
        float highest = -INFINITY;
        for (int z = cells.z0; z <= cells.z1; z++)
            for (int x = cells.x0; x <= cells.x1; x++)
                highest = greater(highest, vertex_height(terrain, x, z));
        if (centre[1] - radius > highest)
            return 0;
    }
    return deepest_contact(
        terrain, centre, radius,
        [&](float P[3], float N[3], const float triangle[9]) {
            return collide_sphere_triangle(P, N, centre, radius, triangle);
        },
        point, normal, depth);
}

int spheres_clear_of_terrain(const Terrain *terrain, const ShapeSphere *spheres, int count)
{
    // The glance of collide_sphere_terrain over the square that holds all
    // the spheres' squares: a sphere whose bottom is above the highest
    // vertex there is above the highest vertex of its own square too.
    if (count <= 0)
        return 1;
    float x0 = INFINITY, x1 = -INFINITY, z0 = INFINITY, z1 = -INFINITY, bottom = INFINITY;
    for (int i = 0; i < count; i++) {
        const ShapeSphere &s = spheres[i];
        if (!v3_finite(s.centre) || !std::isfinite(s.radius) || !(s.radius >= 0.0f))
            return 0;
        x0 = std::min(x0, s.centre[0] - s.radius);
        x1 = std::max(x1, s.centre[0] + s.radius);
        z0 = std::min(z0, s.centre[2] - s.radius);
        z1 = std::max(z1, s.centre[2] + s.radius);
        bottom = std::min(bottom, s.centre[1] - s.radius);
    }
    if (!terrain || !terrain->heights || terrain->size < 1 || !(terrain->spacing > 0.0f))
        return 0;
    const float sp = terrain->spacing;
    const float fx0 = std::floor(x0 / sp), fx1 = std::ceil(x1 / sp);
    const float fz0 = std::floor(z0 / sp), fz1 = std::ceil(z1 / sp);
    if (!(fx0 >= -CELL_INDEX_LIMIT && fx1 <= CELL_INDEX_LIMIT && fz0 >= -CELL_INDEX_LIMIT && fz1 <= CELL_INDEX_LIMIT))
        return 0;
    const CellRange cells = {static_cast<int>(fx0), static_cast<int>(fx1), static_cast<int>(fz0),
                             static_cast<int>(fz1)};
    if ((cells.x1 - cells.x0) * (cells.z1 - cells.z0) > 64)
        return 0;
    for (int z = cells.z0; z <= cells.z1; z++)
        for (int x = cells.x0; x <= cells.x1; x++)
            if (!(bottom > vertex_height(terrain, x, z)))
                return 0;
    return 1;
}

ContactSoftness wheel_contact_softness(float depth, float tube_radius)
{
    const float d = depth_fraction(depth, tube_radius);
    const float d3 = d * d * d;
    ContactSoftness s;
    s.k = 24000.0f * d3 + 1000.0f;
    s.c = 2300.0f * d3 + 200.0f;
    const float dtk = PHYSICS_DT * s.k;
    s.erp = dtk / (dtk + s.c);
    s.cfm = 1.0f / (dtk + s.c);
    return s;
}

float tile_friction_at(const Terrain *terrain, int type, float speed_sq)
{
    type = clamp_tile_type(type);
    const float *keys = terrain->tile_friction_keys[type];
    const float *values = terrain->tile_friction[type];
    // Blended in squared speed between the keys around it.
    int i = 0;
    while (i < TILE_CURVE_POINTS && keys[i] != 0.0f && !(keys[i] * keys[i] > speed_sq))
        i++;
    if (i == 0)
        return values[0];
    if (i == TILE_CURVE_POINTS || keys[i] == 0.0f)
        return values[i - 1];
    const float k0 = keys[i - 1] * keys[i - 1], k1 = keys[i] * keys[i];
    const float f = clampf((speed_sq - k0) / (k1 - k0), 0.0f, 1.0f);
    return values[i - 1] + (values[i] - values[i - 1]) * f;
}

void tile_roll_resist_at(const Terrain *terrain, int type, float speed, float out[2])
{
    type = clamp_tile_type(type);
    const float *keys = terrain->tile_roll_resist_keys[type];
    const float(*pairs)[2] = terrain->tile_roll_resist[type];
    // Blended in plain speed.
    int j = 0;
    while (j < TILE_CURVE_POINTS && keys[j] != 0.0f && !(keys[j] > speed))
        j++;
    if (j == 0 || j == TILE_CURVE_POINTS || keys[j] == 0.0f) {
        const float *pair = pairs[j == 0 ? 0 : j - 1];
        out[0] = pair[0];
        out[1] = pair[1];
        return;
    }
    const float f = clampf((speed - keys[j - 1]) / (keys[j] - keys[j - 1]), 0.0f, 1.0f);
    for (int c = 0; c < 2; c++)
        out[c] = pairs[j - 1][c] + (pairs[j][c] - pairs[j - 1][c]) * f;
}

int terrain_tile_type_at(const Terrain *terrain, float x, float z)
{
    if (!terrain->tilemap || terrain->levels < TERRAIN_MIN_LEVELS || terrain->levels > TERRAIN_MAX_LEVELS ||
        !(terrain->spacing > 0.0f))
        return 0;
    const int tiles = 1 << terrain->levels;
    const float last = static_cast<float>(tiles - 1);
    // Outside the field the nearest border tile; NaN counts as 0.
    auto tile_index = [&](float coordinate) {
        float t = coordinate / terrain->spacing * 0.5f;
        if (!(t > 0.0f))
            return 0;
        return static_cast<int>(t < last ? t : last);
    };
    const int tx = tile_index(x), tz = tile_index(z);
    return terrain->tilemap[static_cast<size_t>(tx) + static_cast<size_t>(tz) * static_cast<size_t>(tiles)];
}

float wheel_last_load(const WheelContact *contact)
{
    if (!(contact->depth > 0.0f))
        return 0.0f;
    const dReal *f = contact->feedback.f1;
    const float load = static_cast<float>(f[0] * contact->normal[0] + f[1] * contact->normal[1] +
                                          f[2] * contact->normal[2]);
    return std::isfinite(load) && load > 0.0f ? load : 0.0f;
}

float wheel_last_friction(const WheelContact *contact)
{
    const float load = wheel_last_load(contact);
    if (!(load > 0.0f))
        return 0.0f;
    const dReal *f = contact->feedback.f1;
    float force[3] = {static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2])};
    v3_add_scaled(force, force, contact->normal, -load);
    return v3_length(force);
}

namespace {

// How far a tyre's load may be taken to fall per pound of its friction; a
// reading past it is a bump or a landing, not the friction.
constexpr float MAX_LOAD_COUPLING = 2.0f;
// A tyre skids when its contact point slides over the ground faster than
// 2 ft/s (the antilock's test) and than this share of the wheel's own speed
// along the ground: a wheel its brake has locked or all but locked, not one
// the antilock keeps turning.
constexpr float SKID_SPEED_SQ = 4.0f;
constexpr float SKID_SHARE = 0.25f;

// What the last step's ground joint did to the tyre, read before this
// tick's contact replaces the contact's fields: its load (0 without a ground
// joint, or when the tyre's grip was forgotten since), its friction, the
// wheel's heading along the ground (the normal x the axle A, in world
// coordinates) and the friction's part against it, and the joint's two
// friction directions as it was made.
struct LastGrip {
    float load;
    float friction[3];
    float forward[3];  // unit; zero when the axle lies along the normal
    float back;
    float dirs[2][3];  // unit; zero when unknown
};

LastGrip last_grip(const WheelContact *contact, const float A[3])
{
    LastGrip out{};
    if (!(contact->joint_mu[0] > 0.0f) && !(contact->joint_mu[1] > 0.0f))
        return out;
    out.load = wheel_last_load(contact);
    if (!(out.load > 0.0f))
        return out;
    const float *n = contact->normal;
    const dReal *f1 = contact->feedback.f1;
    const float force[3] = {static_cast<float>(f1[0]), static_cast<float>(f1[1]), static_cast<float>(f1[2])};
    v3_add_scaled(out.friction, force, n, -out.load);
    v3_cross(out.forward, n, A);
    if (v3_normalise(out.forward) > 0.0f)
        out.back = -v3_dot(out.friction, out.forward);

    v3_cross(out.dirs[0], n, contact->point_velocity);
    if (v3_length_sq(out.dirs[0]) < FDIR_MIN_SQ)
        v3_cross(out.dirs[0], n, A);
    if (v3_normalise(out.dirs[0]) == 0.0f)
        return out;
    v3_cross(out.dirs[1], n, out.dirs[0]);
    return out;
}

// Updates the tyre's load coupling from the last step (`now_velocity` is
// the velocity of the wheel at this tick's contact point, the last step's
// outcome). A tyre that slid had its friction at the engine's limit in one
// of its two friction directions, mu' times the load N0 the engine found
// before friction; the load it was left with, N, then tells the coupling
// c = (N0 - N) / F_back, with F_back the friction's part against the
// wheel's heading. true unless the tyre was clearly driving (friction
// forwards), i.e. when this tick's friction should be held to the load the
// tyre will be left with.
bool learn_load_coupling(WheelContact *contact, const LastGrip &last, const float now_velocity[3])
{
    const float load = last.load;
    const float *forward = last.forward;
    if (!(load > 0.0f) || v3_length_sq(forward) == 0.0f)
        return true;
    const float back = last.back;
    const float *t1 = last.dirs[0], *t2 = last.dirs[1];
    if (v3_length_sq(t1) == 0.0f)
        return back > -0.1f * load;
    // Sliding along the heading: the friction along it was at its limit.
    const float *n = contact->normal;
    float slip[3];
    v3_add_scaled(slip, now_velocity, n, -v3_dot(now_velocity, n));
    const float slip_along = std::fabs(v3_dot(slip, forward));
    if (v3_length_sq(slip) > 0.25f && slip_along * slip_along > 0.5f * v3_length_sq(slip) && back > 0.2f * load) {
        const int along = std::fabs(v3_dot(t1, forward)) >= std::fabs(v3_dot(t2, forward)) ? 0 : 1;
        const float mu = contact->joint_mu[along];
        if (mu > 0.0f) {
            const float before = std::fabs(v3_dot(last.friction, last.dirs[along])) / mu;
            contact->load_coupling = clampf((before - load) / back, 0.0f, MAX_LOAD_COUPLING);
        }
    }
    return back > -0.1f * load;
}

}  // namespace

int wheel_ground_contact(const Terrain *terrain, WheelContact *contact, float grip_scale)
{
    float P[3], N[3], depth;
    if (!collide_torus_terrain(terrain, contact, P, N, &depth)) {
        contact->depth = 0.0f;
        contact->joint_mu[0] = contact->joint_mu[1] = 0.0f;
        return 0;
    }
    dBodyID body = contact->body;
    dVector3 velocity;
    dBodyGetPointVel(body, P[0], P[1], P[2], velocity);
    const float now_velocity[3] = {static_cast<float>(velocity[0]), static_cast<float>(velocity[1]),
                                   static_cast<float>(velocity[2])};
    dVector3 axle;
    dBodyVectorToWorld(body, contact->axle[0], contact->axle[1], contact->axle[2], axle);
    const float A[3] = {static_cast<float>(axle[0]), static_cast<float>(axle[1]), static_cast<float>(axle[2])};
    const LastGrip last = last_grip(contact, A);
    const bool braking = learn_load_coupling(contact, last, now_velocity);
    v3_copy(contact->point_velocity, now_velocity);
    v3_copy(contact->point, P);
    v3_copy(contact->normal, N);
    contact->depth = depth;

    const int type = terrain_tile_type_at(terrain, P[0], P[2]);
    const float mu = tile_friction_at(terrain, type, v3_length_sq(contact->point_velocity)) * grip_scale;
    const ContactSoftness soft = wheel_contact_softness(depth, contact->tube_radius);

    // First friction direction: across the contact point's motion, or
    // along the axle's cross with the normal when the point is at rest.
    float fdir[3];
    v3_cross(fdir, N, contact->point_velocity);
    if (v3_length_sq(fdir) < FDIR_MIN_SQ)
        v3_cross(fdir, N, A);
    const bool has_fdir = v3_normalise(fdir) > 0.0f;

    // The engine's friction pyramid limits the friction to mu times the
    // load it finds for the tyre before any friction acts. On the bike a
    // tyre's braking friction unloads it within the same step (it pitches
    // the bike and lifts the light wheel on its swingarm or fork), so the
    // limit outgrew the load: a locked rear tyre pushed with up to twice
    // what its load allowed. With c pounds of load lost per pound of
    // braking friction, friction mu' N0 leaves the load N0 (1 - c mu'), and
    // mu' = mu / (1 + c mu) along the wheel's heading makes the friction mu
    // times the load the tyre is left with. Across the heading, and on a
    // tyre that drives (which the friction loads), mu stays.
    //
    // The pyramid also bounds its two directions each on its own, so a
    // skidding tyre that slides part sideways (a locked rear wheel stepping
    // out, and with Arcade Physics holding the bike up, the bike sliding on
    // at an angle to its wheels) had mu' N0 along its slip and up to mu N0
    // across it besides: up to 1.8 times what its load allowed. A skidding
    // tyre's bounds come from where its friction pointed in the last step,
    // the unit e in this joint's two directions: along e the friction may
    // reach m N0, with m = mu / (1 + c mu b) and b e's part against the
    // heading, and the bounds m |e1| and m |e2| put the pyramid's corner
    // there, so that no friction within them is more than mu times the load
    // the tyre is left with. The next step's bounds follow the friction as
    // it turns.
    float mu_dir[2] = {mu, mu};  // in the first and second friction directions
    if (has_fdir && braking && mu > 0.0f) {
        float heading[3], second[3];
        v3_cross(heading, N, A);
        v3_normalise(heading);
        v3_cross(second, N, fdir);
        const float *dirs[2] = {fdir, second};
        // The contact point's and the hub's motion along the ground.
        float slip[3], travel[3];
        v3_add_scaled(slip, contact->point_velocity, N, -v3_dot(contact->point_velocity, N));
        const dReal *hub = dBodyGetLinearVel(body);
        v3_set(travel, static_cast<float>(hub[0]), static_cast<float>(hub[1]), static_cast<float>(hub[2]));
        v3_add_scaled(travel, travel, N, -v3_dot(travel, N));
        const float slip_sq = v3_length_sq(slip);
        const bool skidding =
            slip_sq > SKID_SPEED_SQ && slip_sq > SKID_SHARE * SKID_SHARE * v3_length_sq(travel);
        const float e[2] = {v3_dot(last.friction, fdir), v3_dot(last.friction, second)};
        const float e_length = std::hypot(e[0], e[1]);
        if (skidding && last.back > 0.2f * last.load && e_length > 0.0f) {
            const float b = std::fmax(0.0f, -(e[0] * v3_dot(fdir, heading) + e[1] * v3_dot(second, heading))) /
                            e_length;
            const float m = mu / (1.0f + contact->load_coupling * mu * b);
            for (int i = 0; i < 2; i++)
                mu_dir[i] = m * std::fabs(e[i]) / e_length;
        } else if (contact->load_coupling > 0.0f) {
            const int along = std::fabs(v3_dot(dirs[0], heading)) >= std::fabs(v3_dot(dirs[1], heading)) ? 0 : 1;
            mu_dir[along] = mu / (1.0f + contact->load_coupling * mu);
        }
    }
    contact->joint_mu[0] = mu_dir[0];
    contact->joint_mu[1] = mu_dir[1];

    // Surface mode: soft ERP and CFM from the depth, and the friction pyramid
    // approximation (limit = mu times the normal force) in both friction
    // directions, with mu for both (dContactMu2 only where the second
    // direction's coefficient differs). The mode word 0x3018 of the older numbering had
    // the two approximation bits only; in this engine dContactApprox1
    // (0x7000) also holds dContactApprox1_N, the rolling-friction bit, so
    // the two directions are named one by one.
    dContact joint_info{};
    joint_info.surface.mode = dContactSoftERP | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;
    if (has_fdir) {
        joint_info.surface.mode |= dContactFDir1;
        for (int i = 0; i < 3; i++)
            joint_info.fdir1[i] = fdir[i];
    }
    joint_info.surface.mu = mu_dir[0];
    if (mu_dir[1] != mu_dir[0]) {
        joint_info.surface.mode |= dContactMu2;
        joint_info.surface.mu2 = mu_dir[1];
    }
    joint_info.surface.soft_erp = soft.erp;
    joint_info.surface.soft_cfm = soft.cfm;
    for (int i = 0; i < 3; i++) {
        joint_info.geom.pos[i] = P[i];
        joint_info.geom.normal[i] = N[i];
    }
    joint_info.geom.depth = depth;
    physics_contact(body, nullptr, joint_info, &contact->feedback);

    // Rolling resistance against the hub's motion along the ground; below
    // 1 ft/s the force fades with the speed.
    const dReal *hub = dBodyGetLinearVel(body);
    float along[3] = {static_cast<float>(hub[0]), static_cast<float>(hub[1]), static_cast<float>(hub[2])};
    v3_add_scaled(along, along, N, -v3_dot(along, N));
    const float speed = v3_length(along);
    float pair[2];
    tile_roll_resist_at(terrain, type, speed, pair);
    if (speed > 1.0f)
        v3_scale(along, along, 1.0f / speed);
    const float d = depth_fraction(depth, contact->tube_radius);
    const float resist = -(pair[0] + (pair[1] - pair[0]) * d);
    dBodyAddForce(body, resist * along[0], resist * along[1], resist * along[2]);
    return 1;
}
