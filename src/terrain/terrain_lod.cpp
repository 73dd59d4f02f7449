// Placeholder until the terrain level of detail is built: the threshold
// tables are left as allocated.
#include "terrain/terrain_lod.h"

int terrain_rebuild_thresholds(Terrain *, int)
{
    return 1;
}
