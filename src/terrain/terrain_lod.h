// Terrain level of detail: the split thresholds of the drawing quadtree and
// the drawing of the height field.
#pragma once

struct Terrain;

// Rebuilds the threshold tables for the terrain's edit_generation within the
// budget; 1 when they are current, 0 when the budget ran out (the rebuild
// resumes at the next call).
int terrain_rebuild_thresholds(Terrain *terrain, int budget);

// The per-frame upkeep after the ticks: a budgeted level-of-detail pass and
// at most one changed ground texture.
void terrain_refresh_step(Terrain *terrain);
