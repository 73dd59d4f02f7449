// Texture manager and animated textures.
//
// texture_load turns a texture name into a GL texture id through a cache of
// entries stamped with the generation that last asked for them; race start
// advances texture_generation and purges what was not asked for again.
// Name rules: a leading "!" turns off mip-level skipping for that texture;
// the rest is both the cache key and the path ("@" names a data file).
// "-hrepeat." in the name repeats horizontally (S), "-vrepeat." vertically
// (T), "-repeat." both; other directions are clamped.
//
// Sizes handed to the uploads carry a repeat flag each in bit 16
// (TEXTURE_REPEAT); the other bits are the size. Pixel blocks hold the whole
// mip chain (resources/image.h). Main thread only, with the GL context
// current.
#pragma once

#include "resources/helpers.h"
#include "resources/image.h"

constexpr int TEXTURE_REPEAT = 0x10000;

// One cache entry, allocated as one block with its name behind it.
struct Texture {
    unsigned id;       // GL texture name
    int stamp;         // generation of the last load or use; 0 = permanent
    int bytes;         // texture memory its upload added to texture_bytes
    const char *name;  // the name without a leading "!" (inside the block)
};

// An animation cycling the frames of a ".seq" file through one texture,
// allocated as one block with its frame records and step table.
struct TextureAnim {
    unsigned id;       // GL texture shown
    int step_count;
    int shown;         // frame now uploaded
    int step_length;   // clock units per step (> 0)
    int loop;          // nonzero = repeat
    int start_time;
    int paused;
    int frame_count;
    Image *frames;     // each with its mip chain; all of one size and depth
    int *steps;        // step_count frame indices
};

extern DynArray texture_cache;  // Texture pointers, in load order
extern DynArray texture_anims;  // TextureAnim pointers
extern int texture_generation;  // advanced by race start
extern int texture_bytes;       // running total of texture memory uploaded

// A GL texture id for the name, 0 on failure.
unsigned texture_load(const char *name);

// Upload of a generated block (width and height with repeat flags, 3 or 4
// channels) without mip-level skipping; non-power-of-two sizes are scaled.
unsigned texture_upload(const unsigned char *pixels, int width, int height, int channels);
// The upload texture_load uses: skips up to skip of the largest levels while
// both sides exceed 128, scales a non-power-of-two image up first.
unsigned texture_upload_skip(const unsigned char *pixels, int width, int height, int channels, int skip);
// Uploads every level of the block as it stands (plain sizes, no flags).
unsigned texture_upload_levels(const unsigned char *pixels, int width, int height, int channels, int repeat_s,
                               int repeat_t);

// An RGBA texture (width and height with repeat flags) with the text drawn
// centred in opaque white by the numbers font; not cached: the caller deletes
// it and subtracts its bytes from texture_bytes.
unsigned texture_make_text(const char *text, int width, int height);

// Deletes a texture that is not in the cache (one from texture_make_text or
// texture_upload) and takes the bytes its upload added off texture_bytes.
void texture_delete_uncached(unsigned id, int bytes);

// The name of the cache entry with this id, or NULL.
const char *texture_name(unsigned id);

// Shows each running animation's frame for the clock (race ticks); a
// negative time does nothing.
void texture_anims_update(int now);
// Runs the animation of this texture from start_time; other ids are ignored.
void texture_anim_start(unsigned id, int start_time);
void texture_anim_pause(unsigned id);

// Deletes every entry stamped neither 0 nor texture_generation, and the
// animations of textures no longer cached.
void textures_purge_stale();
