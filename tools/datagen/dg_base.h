// Building blocks of the data generator: deterministic noise and random
// numbers, an anti-aliased drawing canvas with a small stroke font, and the
// writers of the image and text files (every file is written to a temporary
// name first and then renamed into place).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- numbers ----------------------------------------------------------------

constexpr float DG_PI = 3.14159265358979f;

inline float dg_clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
inline float dg_lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}
inline float dg_smoothstep(float e0, float e1, float v)
{
    float t = dg_clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

uint32_t dg_hash(uint32_t x, uint32_t y, uint32_t seed);
// A value in 0..1 from the hash of a lattice point.
float dg_hash01(uint32_t x, uint32_t y, uint32_t seed);

// Value noise in -1..1 with quintic interpolation. With a period above 0 the
// lattice wraps every `period` units, so the noise tiles with that period.
float dg_noise(float x, float y, uint32_t seed, int period);
// Fractal sum of `octaves` noise layers, each of twice the frequency and half
// the weight of the one before; normalised to -1..1. A period above 0 makes
// every layer tile over `period` units of the first layer.
float dg_fbm(float x, float y, uint32_t seed, int octaves, int period);

// Small deterministic random generator (splitmix64).
struct DgRandom {
    uint64_t state;
};
uint32_t dg_random_next(DgRandom *random);
// Uniform in lo..hi.
float dg_random_range(DgRandom *random, float lo, float hi);

// ---- canvas -------------------------------------------------------------------

struct DgColor {
    float r, g, b, a;
};

inline DgColor dg_rgb(int r, int g, int b, float a = 1.0f)
{
    return DgColor{r / 255.0f, g / 255.0f, b / 255.0f, a};
}

DgColor dg_color_mix(DgColor a, DgColor b, float t);

// RGBA pixels with straight alpha, components 0..1, rows top first. Drawing
// coordinates are in pixels; the centre of pixel (i, j) is (i + 0.5, j + 0.5).
struct DgCanvas {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
};

DgCanvas dg_canvas_new(int width, int height, DgColor fill);
DgColor dg_canvas_get(const DgCanvas &canvas, int x, int y);
void dg_canvas_set(DgCanvas &canvas, int x, int y, DgColor color);
// Composites the colour over the pixel with the given coverage (0..1).
void dg_canvas_blend(DgCanvas &canvas, int x, int y, DgColor color, float coverage);

// Shapes drawn "over" the canvas with anti-aliased edges.
void dg_fill_circle(DgCanvas &canvas, float cx, float cy, float radius, DgColor color);
void dg_fill_ring(DgCanvas &canvas, float cx, float cy, float inner, float outer, DgColor color);
void dg_fill_capsule(DgCanvas &canvas, float x0, float y0, float x1, float y1, float radius, DgColor color);
void dg_fill_rect(DgCanvas &canvas, float x0, float y0, float x1, float y1, float corner, DgColor color);
void dg_fill_ellipse(DgCanvas &canvas, float cx, float cy, float rx, float ry, DgColor color);
// Any simple polygon (even-odd rule), points as x, y pairs.
void dg_fill_polygon(DgCanvas &canvas, const float *points, int count, DgColor color);
// A polyline drawn as a chain of capsules.
void dg_stroke_polyline(DgCanvas &canvas, const float *points, int count, float radius, DgColor color);

// Stroke font: capitals, digits, space and a few marks. Glyphs are 4 units
// wide and 6 high with 2 units between them; `size` is the cap height in
// pixels, (x, y) the left end of the baseline, `weight` the stroke radius.
float dg_text_width(const char *text, float size);
void dg_draw_text(DgCanvas &canvas, const char *text, float x, float y, float size, float weight,
                  DgColor color);

// Level-0 bytes of the canvas.
std::vector<uint8_t> dg_canvas_rgb(const DgCanvas &canvas);
std::vector<uint8_t> dg_canvas_rgba(const DgCanvas &canvas);

// ---- files --------------------------------------------------------------------

// The folder being written and the data names written so far, in order.
struct DgOutput {
    std::string root;
    std::vector<std::string> written;
    bool failed = false;
};

// Each writer takes a data name relative to the output folder, creates the
// folders on the way, writes a temporary file and renames it into place; a
// failure is printed to standard error and sets `failed`.
void dg_write_bytes(DgOutput &out, const std::string &name, const void *data, size_t size);
void dg_write_text(DgOutput &out, const std::string &name, const std::string &text);
void dg_write_png(DgOutput &out, const std::string &name, int width, int height, int channels,
                  const uint8_t *pixels);
void dg_write_png_canvas(DgOutput &out, const std::string &name, const DgCanvas &canvas, bool alpha);
void dg_write_png_gray16(DgOutput &out, const std::string &name, int width, int height,
                         const uint16_t *samples);
void dg_write_ppm(DgOutput &out, const std::string &name, int width, int height, const uint8_t *rgb);
void dg_write_pgm(DgOutput &out, const std::string &name, int width, int height, const uint8_t *gray);

// printf into a std::string.
std::string dg_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
