// Ground textures, low-detail shading textures and the decal index.
#pragma once

struct Terrain;

// Builds and uploads the lowdetail_per_side^2 low-detail shading textures
// from `shading` into `lowdetail_textures` (allocated by the load), sets
// lowdetail_last_scale, clears lowdetail_dirty and lowdetail_cursor.
void terrain_lowdetail_create(Terrain *terrain);

// Fills window_textures and coarse_textures (allocated by the load) with
// placeholder textures until their ground is rendered.
void terrain_ground_placeholders_create(Terrain *terrain);

// A new ground texture of ground_texture_size pixels: a checker of `square`
// pixels at the given brightness (0..255); 0 on failure.
unsigned terrain_make_placeholder_texture(Terrain *terrain, int square, int brightness);

// Marks the ground under decal `index` dirty and enters it in the decal
// buckets it touches.
void terrain_decal_index_add(Terrain *terrain, int index);
