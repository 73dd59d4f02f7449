// Ground textures, low-detail shading textures and the decal index.
//
// Every fan of the terrain is coloured by one ground texture rendered from
// the tiles, the decals and the low-detail shading of its square. Around the
// camera six window levels t = 0..5 of 4 x 4 textures each cover 2^t x 2^t
// tiles a texture; coarse textures of 64 x 64 tiles cover the whole field.
// Rendering goes through the framebuffer object when the terrain has one,
// else into the back buffer and a copy.
#pragma once

struct DynArray;
struct Terrain;

// Vertex columns (and rows) of one low-detail block, its margin on every
// side and its largest side in texels.
constexpr int TERRAIN_LOWDETAIL_STEP = 448;
constexpr int TERRAIN_LOWDETAIL_MARGIN = 32;
constexpr int TERRAIN_LOWDETAIL_MAX_SIDE = 512;

// Builds and uploads the lowdetail_per_side^2 low-detail shading textures
// from `shading` into `lowdetail_textures` (allocated by the load), sets
// lowdetail_last_scale, clears lowdetail_dirty and lowdetail_cursor.
void terrain_lowdetail_create(Terrain *terrain);

// Texels of low-detail block column (or row) b: 512, or less for the last.
int terrain_lowdetail_side(const Terrain *terrain, int b);

// Fills window_textures and coarse_textures (allocated by the load) with
// placeholder textures until their ground is rendered, and marks every
// coarse texture dirty.
void terrain_ground_placeholders_create(Terrain *terrain);

// A new ground texture of ground_texture_size pixels: a checker of `square`
// pixels at the given brightness (0..255); 0 on failure.
unsigned terrain_make_placeholder_texture(Terrain *terrain, int square, int brightness);

// The origin (in slots of 2^t tiles) of window level t for a camera cell:
// the cell lies in the middle two slots unless the field's border is near.
// Shifts round down, so cells left of or below the field work as well.
void terrain_window_origin(const Terrain *terrain, int t, const int cell[2], int out[2]);

// The camera cell of a position: floor(position / spacing) in x and z,
// held within a few fields of the terrain (NaN counts as the low end).
void terrain_camera_cell(const Terrain *terrain, const float position[3], int out[2]);

// The per-frame ground texture upkeep before terrain_draw: every dirty
// coarse texture, then the windows scrolled to the camera and at most one
// window texture rendered (the first invalid one, coarsest level first, or
// else the stalest). Nothing on an empty record.
void terrain_update_ground_textures(Terrain *terrain);

// Renders the n x n tiles from tile (x0, z0) with their decals and shading
// into `texture`. The GL state it changes is restored, except that in the
// copy path the lower left of the back buffer holds the rendering.
void terrain_render_ground_texture(Terrain *terrain, unsigned texture, int x0, int z0, int n);

// Marks the ground textures under decal `index` out of date.
void terrain_mark_decal_dirty(Terrain *terrain, int index);

// Marks the low-detail blocks holding the vertex rectangle (inclusive) for
// a new upload.
void terrain_mark_lowdetail_dirty(Terrain *terrain, int x0, int z0, int x1, int z1);

// Uploads dirty low-detail blocks, at most `limit` (0: all), round robin
// from lowdetail_cursor, and marks the ground textures over them.
void terrain_upload_lowdetail(Terrain *terrain, int limit);

// Marks the ground under decal `index` dirty and enters it in the decal
// buckets it touches (each kept ascending). A decal whose numbers are not
// all finite is refused.
void terrain_decal_index_add(Terrain *terrain, int index);

// Marks the ground under decal `index` dirty and takes it out of its buckets.
void terrain_decal_index_remove(Terrain *terrain, int index);

// Empties the buckets and adds every decal again, in index order.
void terrain_decal_index_rebuild(Terrain *terrain);

// The ascending decal indices of the buckets meeting the world rectangle:
// a bucket's own list when the rectangle lies in one bucket, else a merged
// list valid until the next query or index change. Never NULL.
const DynArray *terrain_decals_in_rect(Terrain *terrain, float x0, float z0, float x1, float z1);
