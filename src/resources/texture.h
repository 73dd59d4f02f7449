// Texture manager and animated textures.
#pragma once

// Turns a texture name into a GL texture id through the cache; 0 on failure.
// A leading "!" turns off mip-level skipping; "@" names a data file.
unsigned texture_load(const char *name);
