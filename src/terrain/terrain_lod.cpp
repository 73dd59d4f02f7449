// Placeholder until the terrain level of detail is built: nothing to refresh.
#include "terrain/terrain_lod.h"

void terrain_refresh_step(Terrain *)
{
}
