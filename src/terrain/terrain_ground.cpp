// Placeholder until the ground textures and the decal index are built: no
// textures are made and the decal buckets stay empty.
#include "terrain/terrain_ground.h"

void terrain_lowdetail_create(Terrain *)
{
}

void terrain_ground_placeholders_create(Terrain *)
{
}

unsigned terrain_make_placeholder_texture(Terrain *, int, int)
{
    return 0;
}

void terrain_decal_index_add(Terrain *, int)
{
}
