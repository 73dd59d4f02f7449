// The ground height averaged over a disc: the cameras keep their clearance
// over it, so they ride over bumps instead of following every one.
#pragma once

struct Terrain;

// The mean height of the grid vertices within radius of (x, z), with those
// in the ring one vertex spacing wide beyond it weighted down linearly;
// vertices past the field's edge repeat its edge heights. 0 for a terrain
// without heights.
float terrain_height_smoothed(const Terrain *terrain, float x, float z, float radius);
