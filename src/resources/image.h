// Images: PPM and PGM, the predictive raw formats "Z6" and "Z7", and PNG
// through libpng, read into pixel blocks; PNG files written from them.
//
// A pixel block is one allocation (xmalloc, released with free) of bytes,
// channel-interleaved, rows in file order (first row of the file first),
// packed without gaps. Colour readers put the whole mip chain behind level 0
// in the same block: level k+1 is max(1, w/2) x max(1, h/2) of level k's
// w x h, down to and including 1 x 1. Greyscale results have no chain.
//
// Every reader returns 1 on success; on failure it returns 0 and leaves its
// out-parameters untouched. Sizes are checked before anything is allocated.
// The readers of a stream also take the size the caller expects (`expected`,
// width then height; NULL for any size): a header that gives another size is
// refused before any pixel is read, with -1 and the header's size in *width
// and *height.
// Binary PPM and PGM data shorter than the header's size is refused; in text
// images a missing number counts as -1 before scaling (the numbers end at
// the first byte that cannot start one), and in predictive images a
// residual past the end of the file reads as 255.
#pragma once

#include <cstdint>
#include <vector>

struct Stream;

// One decoded picture: a pixel block with its mip chain.
struct Image {
    int width;
    int height;
    int channels;           // 3 or 4
    unsigned char *pixels;  // level 0, then the chain
};

// Largest side and largest block (bytes, chain included) a reader accepts.
constexpr int IMAGE_MAX_SIDE = 32768;
constexpr int64_t IMAGE_MAX_BYTES = int64_t{1} << 30;

// Mip filter flag: alpha of a filtered texel is the largest of its sources.
constexpr int MIP_MAX_ALPHA = 1;

// Pixels of level 0 and all levels behind it (1 for a 1 x 1 image); 0 when a
// side is below 1.
int64_t image_chain_pixels(int width, int height);
// Bytes of the block with its chain, or -1 when a side is outside
// 1..IMAGE_MAX_SIDE or the block would exceed IMAGE_MAX_BYTES.
int64_t image_chain_bytes(int width, int height, int channels);

// Filters level k (pixels, w x h, 1, 3 or 4 channels) into level k+1 written
// right behind it: w/2 x h/2 when both sides exceed 1 (an odd last row or
// column drops out), n/2 pixels for a single row or column of n. Integer
// means; with 4 channels colours are weighted by alpha unless all sources are
// fully transparent or fully opaque.
void image_build_mip_level(unsigned char *pixels, int width, int height, int channels, int flags);
// Fills every level after level 0.
void image_build_mips(unsigned char *pixels, int width, int height, int channels, int flags);
void image_build_mips_rgb(unsigned char *pixels, int width, int height);
void image_build_mips_rgba(unsigned char *pixels, int width, int height);

// "P6"/"P3" after the magic token was read: RGB with its chain.
int image_read_ppm(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height,
                   const int *expected = nullptr);
// "Z6"/"Z7" after the magic token was read, decoded into channels (3 or 4)
// with its chain.
int image_read_predictive(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height,
                          int channels, const int *expected = nullptr);
// "P5"/"P2" including the magic: one byte a pixel, no chain.
int image_read_pgm(Stream *stream, unsigned char **pixels, int *width, int *height,
                   const int *expected = nullptr);
// "P3", "P6", "Z6" or "Z7" including the magic: RGB with its chain.
int image_read_rgb(Stream *stream, unsigned char **pixels, int *width, int *height,
                   const int *expected = nullptr);
// The width and height a PPM, PGM or predictive header gives after its
// magic token, read without touching the pixels; 0 when either is missing
// or negative.
int image_read_sides(Stream *stream, int *width, int *height);
// The width and height in a PNG's header chunk, read from the stream's
// start; 0 when the stream holds no PNG header.
int png_read_sides(Stream *stream, int *width, int *height);

// Any PNG as RGB or RGBA (4 channels with an alpha channel or a transparency
// chunk) with its chain; a text chunk holding "[mip_max_alpha]" builds the
// chain with MIP_MAX_ALPHA.
int image_read_png(const char *path, unsigned char **pixels, int *width, int *height, int *channels);
// RGBA with its chain: a PNG (RGB gets alpha 255), else "Z6"/"Z7".
int image_read_rgba(const char *path, unsigned char **pixels, int *width, int *height);

// Any PNG as unsigned 16-bit grey samples in host order, row after row
// (8-bit samples v become v * 257; colour is turned into grey).
int png_read_gray16(const char *path, uint16_t **samples, int *width, int *height);

// Encodes rows top first into the bytes of a PNG file: channels 1 (grey),
// 2 (grey and alpha), 3 (RGB) or 4 (RGBA), bit depth 8 or 16 (16-bit samples
// in host order). The same pixels always give the same bytes. Returns 1 with
// the file in bytes (replacing what they held); 0 with bytes empty.
int png_encode_image(std::vector<unsigned char> *bytes, const void *pixels, int width, int height, int channels,
                     int bit_depth);
// Writes the PNG png_encode_image makes. The image goes to a temporary file
// beside the target that is renamed over it once complete, so a failed write
// leaves an existing file as it was. "@" paths are written into the first
// data folder that takes the file.
int png_write_image(const char *path, const void *pixels, int width, int height, int channels, int bit_depth);
// 16-bit grey height map, rows top first (written atomically).
int png_write_gray16(const char *path, const uint16_t *samples, int width, int height);
// 8-bit RGB in GL read-back order: the block's first row becomes the image's
// last row (written atomically).
int png_write_rgb(const char *path, const unsigned char *pixels, int width, int height);
