// Helpers the track's files share: the terrain the objects stand on, data
// paths in the current track's folder, texture loading that works without a
// window, finite numbers, growing the track arrays, and the atomic saver.
#pragma once

#include <string>

#include "resources/helpers.h"

struct Terrain;

// The terrain of the track hooks, else terrain_storage.
Terrain *track_terrain();
// The terrain height at (x, z); 0 while no terrain is loaded.
float track_ground_height(float x, float z);
// The current track's folder (the track_name hook), or NULL.
const char *track_folder();
// "@" + folder + "/" + name.
std::string track_file_path(const char *folder, const char *name);
// texture_load, or 0 without GL when terrain uploads are off.
unsigned track_texture_load(const char *name);

// Whether a file name read from a track file may be opened: a data name
// ("@" and a path inside the data folders) or a plain relative path; never
// an absolute path or one with "..", and never anything that exists but is
// not a regular file (a pipe or a device would block the loading).
bool track_data_name_usable(const char *name);
// track_texture_load for a texture name read from a track file; 0 (as for
// a missing file) for a name that track_data_name_usable refuses.
unsigned track_named_texture_load(const char *name);

// True when all n values are finite.
bool track_all_finite(const float *values, int n);

// Appends to a track array, creating it for elements of that size when it
// has no storage yet; an array that cannot grow stops the program as xmalloc
// does. Returns the new element's index.
int track_append(DynArray *array, const void *element, int element_size);

// Writes the text as the file `name` of the current track's folder in the
// first data folder, atomically. 1 on success; 0 with "Can't open '<name>'"
// (no track, no data folder, or the file cannot be made) or "Error writing
// '<name>'" (the write failed; the old file stays).
int track_save_text(const char *name, const std::string &text);
