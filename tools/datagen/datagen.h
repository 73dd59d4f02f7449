// The generator of the game's default data set: HUD and title images, the
// sky, object textures, tile textures and the track folders, all made from
// code. The same program writes the same bytes every time.
#pragma once

#include <string>
#include <vector>

#include "dg_track.h"

// Writes the whole data set into `folder` (created when missing). Returns
// true when every file was written; `written`, when given, receives the data
// names of the files in the order written.
bool datagen_write_all(const std::string &folder, std::vector<std::string> *written);

// Writes a picture of a track seen from above, `pixels` wide, as a PNG file.
bool datagen_write_view(const std::string &path, const char *track, int pixels);
