// The shading of the loaded terrain: relighting where the ground was
// reshaped, and the deformation of the height field by thrown dirt, which
// keeps each vertex's baked detail (its shading less its computed light)
// and darkens freshly turned earth. The light is the track's (sun vector at
// unit length); `tick` (the race tick) seeds the dither of the tints.
#pragma once

#include "terrain/terrain_light.h"

struct Terrain;

// The shading colour of vertex (x, z) of the terrain (clamped into the field).
void terrain_light_vertex(const Terrain *terrain, const TerrainLight *light, int x, int z, unsigned char out[3]);

// Recomputes the shading of the vertex rectangle x0..x1, z0..z1 (inclusive,
// clamped to the field) and marks its low-detail blocks for a new upload;
// an empty rectangle (x1 < x0 or z1 < z0 after clamping) does nothing.
void terrain_relight_rect(Terrain *terrain, const TerrainLight *light, int x0, int z0, int x1, int z1);

// Moves the shading of vertex (x, z) (clamped) the share `weight` of the way
// towards its computed light plus `offset`, rounding each channel up with
// the probability of its fraction. Weight 1 with whole numbers gives exactly
// light + offset.
void terrain_tint_vertex(Terrain *terrain, const TerrainLight *light, int x, int z, float weight, const int offset[3],
                         unsigned tick);

// Adds a smooth bump of total volume weight `amount` (feet; negative digs)
// around world (x, z) over the 4 x 4 vertices about it, keeping each
// vertex's baked detail (its shading less its light) and tinting the moved
// ground towards dirt. Vertices outside the field are left alone and the
// weights are not renormalised for them. A locked terrain keeps its heights;
// its colours still change. Nothing for an amount of 0 or for numbers that
// are not finite.
void terrain_deform(Terrain *terrain, const TerrainLight *light, float x, float z, float amount, unsigned tick);
