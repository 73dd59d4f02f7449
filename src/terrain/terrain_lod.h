// Terrain level of detail: the split thresholds of the drawing quadtree, the
// choice of the nodes drawn in a frame and the drawing of the height field as
// triangle fans, back to front, each fan coloured by one ground texture.
//
// Node (x, z) of level l (0 = the whole field, `levels` = one tile) spans
// vertex columns 2x·h .. (2x + 2)·h and rows 2z·h .. (2z + 2)·h with
// h = (size - 1) >> (l + 1); the per-node tables hold level after level,
// level l from index (4^l - 1) / 3, node (x, z) at that start + x + (z << l).
#pragma once

#include <climits>
#include <cstddef>

struct Terrain;

// A budget that never runs out: the rebuild completes in one call.
constexpr int TERRAIN_UNLIMITED_BUDGET = INT_MAX;

// Work units of the threshold rebuild in one frame's refresh step. A unit is
// one height sample compared with its plane (a node phase adds 10); a unit
// costs two or three nanoseconds, so a slice stays under a millisecond. The
// default track (levels 9, about 21 million units) is rebuilt in about 80
// frames; the largest field that loads (levels 12) in about 6000.
constexpr int TERRAIN_REFRESH_BUDGET = 1 << 18;

// The smallest detail divisor the thresholds are computed with: a setting
// of 0, a negative one or NaN is taken as this (the most detail), so no
// threshold is ever divided by zero.
constexpr float TERRAIN_MIN_LOD_DETAIL = 1e-6f;

// The detail divisor the terrain uses for a `ground_detail` option.
float terrain_lod_detail(float ground_detail);

// Index of node (x, z) of `level` in the per-node tables.
inline size_t terrain_node_index(int level, int x, int z)
{
    return ((size_t{1} << (2 * level)) - 1) / 3 + static_cast<size_t>(x) + (static_cast<size_t>(z) << level);
}

// Rebuilds the threshold tables for the terrain's edit_generation within the
// budget; 1 when they are current, 0 when the budget ran out (the rebuild
// resumes at the next call). A rebuild under way finishes for the generation
// it started with; drawing uses the last complete table until the new one is
// complete, and a sliced rebuild ends with the very table an unlimited one
// gives. Every call makes progress, whatever its budget. An empty record: 1.
int terrain_rebuild_thresholds(Terrain *terrain, int budget);

// The per-frame upkeep after the ticks: a threshold rebuild slice of
// TERRAIN_REFRESH_BUDGET units and at most one dirty low-detail texture.
// Nothing on an empty record.
void terrain_refresh_step(Terrain *terrain);

// After the editor: completes the threshold rebuild, uploads one dirty
// low-detail texture and forgets the camera cell, so the next ground
// texture update renders every window anew.
void terrain_refresh_all(Terrain *terrain);

// Draws the terrain for camera_pos and camera_dir (camera_dir (0, 0, 0)
// culls nothing) with the matrices, viewport and depth state the caller set
// up, each fan in decal mode with one ground texture (the enables, texture
// state, colour and client arrays it changes are restored), back to front.
// With a direction of view the ground goes on beyond the field as the
// height queries have it, the border heights carried flat outwards, far
// past the far plane, so every view from inside or outside the field shows
// ground below its horizon; camera_dir (0, 0, 0), the editor's map, draws
// the field alone. Sets
// camera_cell, camera_octant, lod_nodes and stat_ground_polygons and
// advances frame_counter. Uses client vertex arrays, each run of fans with
// the same texture in one indexed draw, unless options.no_vertex_arrays
// (then a fan at a time). Nothing on an empty record.
void terrain_draw(Terrain *terrain);

// The GL draw calls of the last terrain_draw: on the array path one for
// each run of fans with the same ground texture, else one a fan.
extern int terrain_draw_calls;

// 1 when node (x, z) of `level` was active in the last terrain_draw: drawn
// at its own level or finer rather than by its parent's fan.
int terrain_node_active(const Terrain *terrain, int level, int x, int z);

// Sees every fan terrain_draw sends to GL, with the vertices as sent: count
// positions (x, y, z) and texture coordinates (s, t), the centre first, and
// the ground texture bound for it. For tests and tools; NULL (the default)
// costs nothing.
struct TerrainFanWatcher {
    void (*fan)(void *context, const float *positions, const float *texcoords, int count, unsigned texture);
    void *context;
};

extern const TerrainFanWatcher *terrain_fan_watcher;

// Sees every quad of the ground beyond the field as a fan of 4 vertices:
// two on the field's border, as the border's fans have them, and the same
// two carried out to the rim.
extern const TerrainFanWatcher *terrain_skirt_watcher;
