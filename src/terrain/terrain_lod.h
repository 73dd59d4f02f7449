// Terrain level of detail and drawing.
#pragma once

struct Terrain;

// The per-frame upkeep after the ticks: a budgeted level-of-detail pass and
// at most one changed ground texture.
void terrain_refresh_step(Terrain *terrain);
