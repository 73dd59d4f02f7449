// The terrain of the loaded track: a square height field with a tile map
// over it, its shading and shadows, decals, and the drawing state kept with
// it. Loaded from and saved to the terrain files of a track folder.
//
// Geometry: with L = levels, T = 2^L tiles and N = 2T + 1 vertices per side.
// Vertex (x, z) lies at (x * spacing, height, z * spacing) and is element
// x + z * N of `heights`; tile (i, j) spans vertices 2i..2i+2 and is element
// i + j * T of `tilemap`. Cell (ix, iz) is split by the diagonal from
// (ix, iz) to (ix+1, iz+1) when ix and iz have the same parity, else by the
// one from (ix+1, iz) to (ix, iz+1), so every tile is a fan of eight
// triangles around its centre vertex.
#pragma once

#include <cstddef>

#include "resources/helpers.h"
#include "terrain/tiles.h"

struct Stream;

// Accepted values of `levels` (the first number of terrain.hf), as far as
// the drawing tables go; a level is refused too when its shading image is
// more than the image readers take (IMAGE_MAX_BYTES), which leaves 12 as
// the largest that loads.
constexpr int TERRAIN_MIN_LEVELS = 7;
constexpr int TERRAIN_MAX_LEVELS = 15;

constexpr int TERRAIN_WINDOW_LEVELS = 6;
constexpr int TERRAIN_WINDOW_SLOTS = 16;
constexpr int TERRAIN_DECAL_BUCKETS = 64;  // 8 x 8
constexpr int TERRAIN_STAGING_BYTES = 1 << 20;
constexpr int TERRAIN_NO_CAMERA_CELL = -1000000;

struct Decal {
    unsigned texture;
    float x, z;     // centre, feet
    float angle;    // radians
    float size;     // extent along the texture's t direction, feet
    float aspect;   // extent along s divided by size
    float sin_angle, cos_angle;
};

// Bitsets hold item k in bit k & 7 of byte k >> 3.
struct Terrain {
    float *heights;               // [N*N] feet
    float *lod_thresholds;        // [(4^(L+1)-1)/3] split thresholds in use for drawing
    float *lod_thresholds_next;   // same size, the table being rebuilt
    unsigned *lowdetail_textures; // [W*W] low-detail shading textures
    unsigned char *shading;       // RGB per vertex at half intensity (127 = 1, 255 = 2)
    unsigned char *shadows;       // [N*N] shadow amount, 0 = fully lit
    unsigned char *tilemap;       // [T*T] tile type of every tile
    unsigned char *lod_nodes;     // bitset over the quadtree nodes active this frame
    unsigned char *lowdetail_dirty;  // bitset [W*W]
    unsigned char *coarse_dirty;     // bitset [C*C], C = 2^(L-6)
    DynArray decals;                 // of Decal; items NULL when the track has no decals file
    DynArray decal_buckets[TERRAIN_DECAL_BUCKETS];  // int indices per cell of the 8 x 8 decal index
    DynArray decal_merge[2];                        // result lists of the decal query
    unsigned window_textures[TERRAIN_WINDOW_LEVELS][TERRAIN_WINDOW_SLOTS];
    unsigned *coarse_textures;  // [C*C], 64 x 64 tiles each
    int window_valid[TERRAIN_WINDOW_LEVELS][TERRAIN_WINDOW_SLOTS];
    int window_stale[TERRAIN_WINDOW_LEVELS][TERRAIN_WINDOW_SLOTS];
    int ground_texture_size;  // pixels of window and coarse textures
    unsigned framebuffer;     // 0 = none
    float extent;             // side of the field, feet
    float spacing;            // feet between neighbouring vertices
    float tile_size;          // 2 * spacing
    float camera_pos[3];
    float camera_dir[3];
    float lod_detail;  // detail divisor of the thresholds (options.ground_detail at load)
    float max_height;
    float min_height;
    float tile_friction[MAX_TILE_TYPES][TILE_CURVE_POINTS];
    float tile_friction_keys[MAX_TILE_TYPES][TILE_CURVE_POINTS];
    float tile_roll_resist[MAX_TILE_TYPES][TILE_CURVE_POINTS][2];
    float tile_roll_resist_keys[MAX_TILE_TYPES][TILE_CURVE_POINTS];
    RoostType tile_roost[MAX_TILE_TYPES][TILE_ROOST_TYPES];
    float lowdetail_last_scale;
    int levels;  // L
    int size;    // N
    int camera_cell[2];  // TERRAIN_NO_CAMERA_CELL = none
    unsigned tile_textures[MAX_TILE_TYPES];  // owned by the texture cache
    int tile_corners[MAX_TILE_TYPES];        // transition words
    int tile_count;
    int stat_ground_polygons;
    int stat_decals;
    int camera_octant;
    int lowdetail_per_side;  // W
    int edit_generation;
    float lod_pass_error;
    int lod_pass_generation;
    int lod_pass_budget;
    int lod_pass_level;
    int lod_pass_x;
    int lod_pass_z;
    int lod_pass_phase;
    int lod_pass_row;
    unsigned char staging[TERRAIN_STAGING_BYTES];
    int lowdetail_cursor;
    int frame_counter;
    int modified;
    int locked;
};

// Bit k of a bitset of the record.
inline bool terrain_bit(const unsigned char *bits, size_t k)
{
    return (bits[k >> 3] >> (k & 7)) & 1;
}

inline void terrain_bit_set(unsigned char *bits, size_t k)
{
    bits[k >> 3] = static_cast<unsigned char>(bits[k >> 3] | (1u << (k & 7)));
}

inline void terrain_bit_clear(unsigned char *bits, size_t k)
{
    bits[k >> 3] = static_cast<unsigned char>(bits[k >> 3] & ~(1u << (k & 7)));
}

// The one terrain of the program (game.terrain points at it).
extern Terrain terrain_storage;

// When 0, loading creates no GL objects and loads no textures (tile
// textures and roost textures stay 0 and the decals file is not read), so
// the terrain can be loaded and queried without a window. 1 by default.
extern int terrain_gl_uploads;

// texture_load, or 0 without touching GL when GL uploads are off.
unsigned terrain_texture_load(const char *name);

// Fills the record from the track folder `directory` (a data path such as
// "@rabbithill", or a plain folder path). 1 on success; on failure the
// record is left empty and 0 is returned, with the reason on the console.
int terrain_load(Terrain *terrain, const char *directory);

// Writes terrain.hf, terrain.png, shading.ppm, shadingx2.ppm, tilemap and
// (when the track has a decal list) decals into the folder of the track
// `track` (the current track's folder name, game.track_name) in the first
// data folder that takes it. All or nothing: every file is written under a
// temporary name first, and the old files are replaced only when all were
// written in full; a replacement that fails puts back the files replaced
// before it. 1 on success; 0 with a console line, and the old files as they
// were, on failure (NULL track: "Can't open 'terrain.hf'").
int terrain_save(Terrain *terrain, const char *track);

// The names terrain_save gives its files on the way: the new file is
// written to "<name>.tmp", and the old one is moved aside to "<name>.old"
// while the new one takes its place. A save cut short (the program killed)
// leaves them; whoever puts the track's files back removes them.
constexpr char TERRAIN_SAVE_TEMP_SUFFIX[] = ".tmp";
constexpr char TERRAIN_SAVE_OLD_SUFFIX[] = ".old";

// Test support: when set, terrain_save calls it after each step, with
// "written" and the file's name once its temporary file is complete and
// "replaced" and the name once the new file has taken the old one's place.
extern void (*terrain_save_step_hook)(const char *step, const char *name);

// Releases every array and GL object of the record and resets it to empty.
void terrain_free(Terrain *terrain);

// Height of the surface at world (x, z); outside the field the edge heights
// continue flat.
float terrain_height_at(const Terrain *terrain, float x, float z);

// Upward normal of the triangle under world (x, z), not normalised: its y
// component is spacing^2.
void terrain_triangle_normal(const Terrain *terrain, float x, float z, float out[3]);

// Opens directory + "/" + name; when that fails and `required` is nonzero,
// prints "Can't open '<path>'" on the console.
Stream *terrain_open_file(const char *directory, const char *name, const char *mode, int required);
