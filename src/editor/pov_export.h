// The POV-Ray scene export of the loaded track.
#pragma once

// Writes the scene file `path`; 1 on success, 0 on failure.
int editor_export_pov(const char *path);
