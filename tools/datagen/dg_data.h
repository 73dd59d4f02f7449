// Makers of the images and files of the data set, shared between the
// generator's source files.
#pragma once

#include <string>

#include "dg_base.h"
#include "dg_track.h"

// Tile textures and the tileinfo file (dg_tiles.cpp).
void dg_tile_texture(const DgTileType &type, DgCanvas &canvas);
std::string dg_tileinfo_text();

// The sky's colour seen in direction `dir` (unit length) with the sun in
// direction `sun`; `ground` picks the reflection's ground colour below the
// horizon instead of the far hills' haze.
DgColor dg_sky_color(const float dir[3], const float sun[3], bool ground);

// Images shared by every track (dg_images.cpp).
void dg_write_hud_images(DgOutput &out);
void dg_write_sky_images(DgOutput &out, const float sun[3]);
void dg_write_object_images(DgOutput &out);

// One track folder (dg_write.cpp).
void dg_write_track(DgOutput &out, const DgTrack &track);
// A picture of the track seen from above, `pixels` wide.
DgCanvas dg_render_track_view(const DgTrack &track, int pixels);
