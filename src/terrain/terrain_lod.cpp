// Placeholder until the terrain level of detail is built: the threshold
// tables are left as allocated and there is nothing to refresh.
#include "terrain/terrain_lod.h"

int terrain_rebuild_thresholds(Terrain *, int)
{
    return 1;
}

void terrain_refresh_step(Terrain *)
{
}
