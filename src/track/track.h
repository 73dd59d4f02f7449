// Loading and freeing a track folder.
#pragma once

// Frees the loaded track's terrain and objects.
void free_track();
