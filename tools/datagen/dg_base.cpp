/*
 * Supplies the numbers, drawing and file output the rest of the generator builds on. An integer
 * hash feeds the lattice noise, and the fractal noise sums layers of it. Filled shapes, polylines
 * and text strokes end up as a signed distance handed to one box walker, which turns distance into
 * coverage and blends it into a float canvas. Canvases stay float until they are converted to
 * bytes, and the writers all end in dg_write_bytes, which records the name or marks the output as
 * failed. The only changing state is what the caller passes in: canvas, random state and output
 * record.
 */
#include "dg_base.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "resources/data_dir.h"
#include "resources/image.h"

// ---- numbers ----------------------------------------------------------------

uint32_t dg_hash(uint32_t x, uint32_t y, uint32_t seed)
{
    // Each input has its own multiplier, so swapping x and y or moving the seed changes the
    // result. Unsigned arithmetic wraps by definition, which keeps the value the same everywhere.
    // Three zero inputs hash to 0.
    uint32_t h = seed * 0x9E3779B9u ^ x * 0x85EBCA6Bu ^ y * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float dg_hash01(uint32_t x, uint32_t y, uint32_t seed)
{
    // Keeps the top 24 bits, which a float holds exactly, so the largest result is
    // 16777215/16777216 and rounding can't reach 1.
    return static_cast<float>(dg_hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

static float quintic(float t)
{
    // 6t^5 - 15t^4 + 10t^3 has zero first and second derivatives at 0 and 1, so neighbouring noise
    // cells join without a crease. At t = 0.5 it gives 0.5.
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

static uint32_t wrap_lattice(int v, int period)
{
    if (period > 0) {
        // The remainder keeps the sign of v, so -1 with period 4 gives -1 and needs the added
        // period to become 3. With period 0 a negative v simply wraps to a large unsigned value,
        // which is still a distinct hash input.
        v %= period;
        if (v < 0)
            v += period;
    }
    return static_cast<uint32_t>(v);
}

float dg_noise(float x, float y, uint32_t seed, int period)
{
    // floor instead of a plain cast, which would round towards zero: x = -0.25 must fall in cell
    // -1 with fraction 0.75.
    float fx = std::floor(x), fy = std::floor(y);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float u = quintic(x - fx), v = quintic(y - fy);
    // Both sides of the cell are wrapped separately. With period 4 the cell at 3 gets right-hand
    // lattice point 0, the same value the first cell starts from, and that is what makes the noise
    // tile.
    uint32_t x0 = wrap_lattice(ix, period), x1 = wrap_lattice(ix + 1, period);
    uint32_t y0 = wrap_lattice(iy, period), y1 = wrap_lattice(iy + 1, period);
    float a = dg_hash01(x0, y0, seed), b = dg_hash01(x1, y0, seed);
    float c = dg_hash01(x0, y1, seed), d = dg_hash01(x1, y1, seed);
    float top = a + (b - a) * u, bottom = c + (d - c) * u;
    // Blends the two rows vertically, then stretches 0..1 to -1..1.
    return (top + (bottom - top) * v) * 2.0f - 1.0f;
}

float dg_fbm(float x, float y, uint32_t seed, int octaves, int period)
{
    float sum = 0.0f, weight = 1.0f, total = 0.0f;
    for (int i = 0; i < octaves; i++) {
        // Each octave gets its own seed; with a shared one the layers would repeat the same
        // lattice values and line up around the origin.
        sum += dg_noise(x, y, seed + static_cast<uint32_t>(i) * 1013u, period) * weight;
        total += weight;
        x *= 2.0f;
        y *= 2.0f;
        weight *= 0.5f;
        // The coordinates have just doubled, so the period must double too: 4 units of the first
        // layer are 8 units of the second. Left unchanged at 0, it keeps meaning no wrapping.
        if (period > 0)
            period *= 2;
    }
    // The weights of three octaves add up to 1.75, and dividing by that sum keeps the range at
    // -1..1. At least one octave is needed, since total would otherwise stay 0.
    return sum / total;
}

uint32_t dg_random_next(DgRandom *random)
{
    // The state only counts up by a fixed step and the mixing works on a copy, so equal starting
    // states give equal sequences and any starting value, 0 included, will do.
    uint64_t z = (random->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

float dg_random_range(DgRandom *random, float lo, float hi)
{
    // Uses the same 24-bit scaling as dg_hash01, so t stays below 1.
    float t = static_cast<float>(dg_random_next(random) >> 8) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * t;
}

// ---- canvas -------------------------------------------------------------------

DgColor dg_color_mix(DgColor a, DgColor b, float t)
{
    // t is not clamped: values outside 0..1 extrapolate past a or b. Alpha is mixed like the other
    // components.
    return DgColor{dg_lerp(a.r, b.r, t), dg_lerp(a.g, b.g, t), dg_lerp(a.b, b.b, t), dg_lerp(a.a, b.a, t)};
}

DgCanvas dg_canvas_new(int width, int height, DgColor fill)
{
    DgCanvas canvas;
    canvas.width = width;
    canvas.height = height;
    // The cast comes first so that the whole product is computed in size_t, not int. Each pixel
    // takes four floats.
    canvas.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < canvas.pixels.size(); i += 4) {
        canvas.pixels[i] = fill.r;
        canvas.pixels[i + 1] = fill.g;
        canvas.pixels[i + 2] = fill.b;
        canvas.pixels[i + 3] = fill.a;
    }
    return canvas;
}

DgColor dg_canvas_get(const DgCanvas &canvas, int x, int y)
{
    // There is no bounds check here or in dg_canvas_set, so x and y must lie inside the canvas.
    // dg_canvas_blend is the one that accepts any position.
    const float *p = &canvas.pixels[(static_cast<size_t>(y) * canvas.width + x) * 4];
    return DgColor{p[0], p[1], p[2], p[3]};
}

void dg_canvas_set(DgCanvas &canvas, int x, int y, DgColor color)
{
    // Replaces the pixel, alpha included, with no compositing. Components may leave 0..1 and are
    // clamped only when the canvas is turned into bytes.
    float *p = &canvas.pixels[(static_cast<size_t>(y) * canvas.width + x) * 4];
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
    p[3] = color.a;
}

void dg_canvas_blend(DgCanvas &canvas, int x, int y, DgColor color, float coverage)
{
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height)
        return;
    float src = dg_clamp(color.a * coverage, 0.0f, 1.0f);
    if (src <= 0.0f)
        return;
    float *p = &canvas.pixels[(static_cast<size_t>(y) * canvas.width + x) * 4];
    float dst = p[3];
    // The "over" rule for straight alpha. On a fully transparent pixel dst is 0, so the result is
    // exactly the new colour and the canvas's hidden fill colour doesn't leak in. Half coverage on
    // an opaque pixel gives an even mix and alpha 1.
    float out = src + dst * (1.0f - src);
    if (out <= 0.0f)
        return;
    for (int c = 0; c < 3; c++) {
        float s = c == 0 ? color.r : (c == 1 ? color.g : color.b);
        // Colours are weighted by their alphas and divided by the combined alpha, because the
        // canvas stores them unmultiplied. p[3] must not change before all three channels are
        // done; dst keeps the old value.
        p[c] = (s * src + p[c] * dst * (1.0f - src)) / out;
    }
    p[3] = out;
}

namespace {

// Walks the pixels of a box and blends by the coverage a signed distance
// (negative inside, in pixels) gives.
template <typename Distance>
void fill_by_distance(DgCanvas &canvas, float x0, float y0, float x1, float y1, DgColor color,
                      Distance distance)
{
    // The box grows by a pixel on each side to hold the soft edge, then is clipped to the canvas.
    // A shape entirely outside leaves an empty range and draws nothing.
    int ix0 = std::max(0, static_cast<int>(std::floor(x0 - 1.0f)));
    int iy0 = std::max(0, static_cast<int>(std::floor(y0 - 1.0f)));
    int ix1 = std::min(canvas.width - 1, static_cast<int>(std::ceil(x1 + 1.0f)));
    int iy1 = std::min(canvas.height - 1, static_cast<int>(std::ceil(y1 + 1.0f)));
    for (int y = iy0; y <= iy1; y++) {
        for (int x = ix0; x <= ix1; x++) {
            float d = distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            // The edge is a ramp one pixel wide, measured at the pixel's centre: distance -0.5
            // gives full coverage, 0 gives half and 0.5 gives none.
            float coverage = dg_clamp(0.5f - d, 0.0f, 1.0f);
            if (coverage > 0.0f)
                dg_canvas_blend(canvas, x, y, color, coverage);
        }
    }
}

float segment_distance(float px, float py, float x0, float y0, float x1, float y1)
{
    float dx = x1 - x0, dy = y1 - y0;
    float length2 = dx * dx + dy * dy;
    // Clamping t keeps the nearest point between the ends, which rounds the caps. A segment of
    // zero length uses t = 0 and becomes a distance to a point; the dots of the font depend on
    // that.
    float t = length2 > 0.0f ? dg_clamp(((px - x0) * dx + (py - y0) * dy) / length2, 0.0f, 1.0f) : 0.0f;
    float ex = px - (x0 + dx * t), ey = py - (y0 + dy * t);
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

void dg_fill_circle(DgCanvas &canvas, float cx, float cy, float radius, DgColor color)
{
    fill_by_distance(canvas, cx - radius, cy - radius, cx + radius, cy + radius, color, [&](float x, float y) {
        return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - radius;
    });
}

void dg_fill_ring(DgCanvas &canvas, float cx, float cy, float inner, float outer, DgColor color)
{
    fill_by_distance(canvas, cx - outer, cy - outer, cx + outer, cy + outer, color, [&](float x, float y) {
        float r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        // The larger of the two distances is the intersection of "inside outer" and "outside
        // inner". For a ring from 29 to 31.5, r = 30 gives max(-1.5, -1) = -1.
        return std::max(r - outer, inner - r);
    });
}

void dg_fill_capsule(DgCanvas &canvas, float x0, float y0, float x1, float y1, float radius, DgColor color)
{
    fill_by_distance(canvas, std::min(x0, x1) - radius, std::min(y0, y1) - radius, std::max(x0, x1) + radius,
                     std::max(y0, y1) + radius, color,
                     [&](float x, float y) { return segment_distance(x, y, x0, y0, x1, y1) - radius; });
}

void dg_fill_rect(DgCanvas &canvas, float x0, float y0, float x1, float y1, float corner, DgColor color)
{
    float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    float hx = std::fabs(x1 - x0) * 0.5f, hy = std::fabs(y1 - y0) * 0.5f;
    // A corner radius above half the shorter side would make the inner box negative, so it is
    // limited and the shape ends up with fully round ends.
    corner = std::min(corner, std::min(hx, hy));
    fill_by_distance(canvas, cx - hx, cy - hy, cx + hx, cy + hy, color, [&](float x, float y) {
        float qx = std::fabs(x - cx) - (hx - corner), qy = std::fabs(y - cy) - (hy - corner);
        float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
        // The first term measures points beyond the inner box, the second those within it. For a
        // 10 by 10 box with corner 2, the centre has qx = qy = -3 and gets 0 - 3 - 2 = -5, its
        // true depth.
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - corner;
    });
}

void dg_fill_ellipse(DgCanvas &canvas, float cx, float cy, float rx, float ry, DgColor color)
{
    // Both radii must be above 0, as they divide below. With rx 10 and ry 5, a point 2 pixels
    // beyond the long end measures 1, so the soft edge there is about two pixels wide.
    float r = std::min(rx, ry);
    fill_by_distance(canvas, cx - rx, cy - ry, cx + rx, cy + ry, color, [&](float x, float y) {
        float u = (x - cx) / rx, v = (y - cy) / ry;
        // Distance scaled by the smaller radius: exact enough for the edge.
        return (std::sqrt(u * u + v * v) - 1.0f) * r;
    });
}

void dg_fill_polygon(DgCanvas &canvas, const float *points, int count, DgColor color)
{
    if (count < 3)
        return;
    float x0 = points[0], y0 = points[1], x1 = points[0], y1 = points[1];
    for (int i = 1; i < count; i++) {
        x0 = std::min(x0, points[2 * i]);
        x1 = std::max(x1, points[2 * i]);
        y0 = std::min(y0, points[2 * i + 1]);
        y1 = std::max(y1, points[2 * i + 1]);
    }
    fill_by_distance(canvas, x0, y0, x1, y1, color, [&](float x, float y) {
        float best = 1e30f;
        bool inside = false;
        // j trails i and starts at the last point, so the closing edge is included and callers
        // needn't repeat the first point.
        for (int i = 0, j = count - 1; i < count; j = i++) {
            float xi = points[2 * i], yi = points[2 * i + 1], xj = points[2 * j], yj = points[2 * j + 1];
            best = std::min(best, segment_distance(x, y, xi, yi, xj, yj));
            // Counts edges crossed to the right of the pixel; an odd count is inside. The strict
            // comparison on both ends counts a shared vertex once and skips horizontal edges,
            // which would otherwise divide by zero.
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                inside = !inside;
        }
        return inside ? -best : best;
    });
}

void dg_stroke_polyline(DgCanvas &canvas, const float *points, int count, float radius, DgColor color)
{
    if (count < 2)
        return;
    float x0 = points[0], y0 = points[1], x1 = points[0], y1 = points[1];
    for (int i = 1; i < count; i++) {
        x0 = std::min(x0, points[2 * i]);
        x1 = std::max(x1, points[2 * i]);
        y0 = std::min(y0, points[2 * i + 1]);
        y1 = std::max(y1, points[2 * i + 1]);
    }
    // One coverage for the whole line, so overlapping joints do not darken.
    fill_by_distance(canvas, x0 - radius, y0 - radius, x1 + radius, y1 + radius, color, [&](float x, float y) {
        float best = 1e30f;
        // Starts at 1 and never joins the last point to the first, so the line stays open, unlike
        // the polygon above.
        for (int i = 1; i < count; i++)
            best = std::min(best, segment_distance(x, y, points[2 * i - 2], points[2 * i - 1], points[2 * i],
                                                   points[2 * i + 1]));
        return best - radius;
    });
}

// ---- stroke font --------------------------------------------------------------

namespace {

// Strokes of each glyph: point pairs "x y" (x 0..4, y 0..6 from the baseline
// up), strokes separated by '|'.
struct Glyph {
    char c;
    // A dot is written as the same point twice, because a stroke needs two points to be drawn.
    const char *strokes;
};

constexpr Glyph GLYPHS[] = {
    {'0', "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0"},
    {'1', "1 5 2 6 2 0|1 0 3 0"},
    {'2', "0 5 1 6 3 6 4 5 4 4 0 0 4 0"},
    {'3', "0 5 1 6 3 6 4 5 4 4 3 3 1 3|3 3 4 2 4 1 3 0 1 0 0 1"},
    {'4', "3 0 3 6 0 2 4 2"},
    {'5', "4 6 0 6 0 3 3 3 4 2 4 1 3 0 0 0"},
    {'6', "3 6 1 6 0 5 0 1 1 0 3 0 4 1 4 2 3 3 0 3"},
    {'7', "0 6 4 6 1 0"},
    {'8', "1 3 0 4 0 5 1 6 3 6 4 5 4 4 3 3 1 3 0 2 0 1 1 0 3 0 4 1 4 2 3 3"},
    {'9', "4 3 1 3 0 4 0 5 1 6 3 6 4 5 4 1 3 0 1 0"},
    {'A', "0 0 0 4 2 6 4 4 4 0|0 3 4 3"},
    {'B', "0 0 0 6 3 6 4 5 4 4 3 3 0 3|3 3 4 2 4 1 3 0 0 0"},
    {'C', "4 5 3 6 1 6 0 5 0 1 1 0 3 0 4 1"},
    {'D', "0 0 0 6 2 6 4 4 4 2 2 0 0 0"},
    {'E', "4 6 0 6 0 0 4 0|0 3 3 3"},
    {'F', "4 6 0 6 0 0|0 3 3 3"},
    {'G', "4 5 3 6 1 6 0 5 0 1 1 0 3 0 4 1 4 3 2 3"},
    {'H', "0 0 0 6|4 0 4 6|0 3 4 3"},
    {'I', "1 6 3 6|2 6 2 0|1 0 3 0"},
    {'J', "4 6 4 1 3 0 1 0 0 1"},
    {'K', "0 0 0 6|4 6 0 2|1 3 4 0"},
    {'L', "0 6 0 0 4 0"},
    {'M', "0 0 0 6 2 3 4 6 4 0"},
    {'N', "0 0 0 6 4 0 4 6"},
    {'O', "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0"},
    {'P', "0 0 0 6 3 6 4 5 4 4 3 3 0 3"},
    {'Q', "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0|2 2 4 0"},
    {'R', "0 0 0 6 3 6 4 5 4 4 3 3 0 3|2 3 4 0"},
    {'S', "4 5 3 6 1 6 0 5 0 4 1 3 3 3 4 2 4 1 3 0 1 0 0 1"},
    {'T', "0 6 4 6|2 6 2 0"},
    {'U', "0 6 0 1 1 0 3 0 4 1 4 6"},
    {'V', "0 6 2 0 4 6"},
    {'W', "0 6 1 0 2 3 3 0 4 6"},
    {'X', "0 0 4 6|0 6 4 0"},
    {'Y', "0 6 2 3 4 6|2 3 2 0"},
    {'Z', "0 6 4 6 0 0 4 0"},
    {'-', "1 3 3 3"},
    {'.', "2 0 2 0"},
    {':', "2 1 2 1|2 5 2 5"},
    {'/', "0 0 4 6"},
};

const Glyph *find_glyph(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph &glyph : GLYPHS)
        if (glyph.c == c)
            return &glyph;
    // Space has no entry and ends up here, as do characters outside the table; dg_draw_text then
    // leaves a gap of one glyph.
    return nullptr;
}

}  // namespace

float dg_text_width(const char *text, float size)
{
    int n = static_cast<int>(std::strlen(text));
    if (n == 0)
        return 0.0f;
    // n advances of 6 units less the gap after the last glyph: three characters at size 12 give 16
    // units, or 32 pixels. The stroke radius sticking out at both ends isn't counted.
    return (6.0f * n - 2.0f) * size / 6.0f;
}

void dg_draw_text(DgCanvas &canvas, const char *text, float x, float y, float size, float weight, DgColor color)
{
    float unit = size / 6.0f;
    // The pen moves in the loop header, so skipped characters still take up their width.
    for (const char *p = text; *p; p++, x += 6.0f * unit) {
        const Glyph *glyph = find_glyph(*p);
        if (!glyph)
            continue;
        std::vector<float> points;
        const char *s = glyph->strokes;
        while (true) {
            char *end;
            float gx = std::strtof(s, &end);
            // No number could be read, so s stands at a separator or at the end of the string.
            // Either way the stroke collected so far is drawn.
            if (end == s) {
                if (points.size() >= 2)
                    dg_stroke_polyline(canvas, points.data(), static_cast<int>(points.size() / 2), weight,
                                       color);
                points.clear();
                // strtof leaves s untouched when it fails, so any spaces before the separator are
                // still to be skipped.
                while (*s == ' ')
                    s++;
                if (*s == '|') {
                    s++;
                    continue;
                }
                break;
            }
            s = end;
            float gy = std::strtof(s, &end);
            s = end;
            points.push_back(x + gx * unit);
            // Glyph coordinates grow upwards and canvas rows downwards, hence the minus.
            points.push_back(y - gy * unit);
        }
    }
}

static uint8_t to_byte(float v)
{
    // Clamps before rounding to nearest, so noise that pushed a colour past 1 gives 255 instead of
    // wrapping round.
    return static_cast<uint8_t>(std::lround(dg_clamp(v, 0.0f, 1.0f) * 255.0f));
}

std::vector<uint8_t> dg_canvas_rgb(const DgCanvas &canvas)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(canvas.width) * canvas.height * 3);
    // Alpha is dropped, not composited: a transparent pixel comes out with its stored colour.
    for (size_t i = 0, n = static_cast<size_t>(canvas.width) * canvas.height; i < n; i++)
        for (int c = 0; c < 3; c++)
            bytes[i * 3 + c] = to_byte(canvas.pixels[i * 4 + c]);
    return bytes;
}

std::vector<uint8_t> dg_canvas_rgba(const DgCanvas &canvas)
{
    // Texels that are (nearly) transparent take the mean colour of their
    // visible neighbours, spreading a few texels out, so that bilinear
    // filtering at a shape's edge does not pull in a foreign colour.
    int w = canvas.width, h = canvas.height;
    std::vector<float> colors(canvas.pixels);
    std::vector<uint8_t> known(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < known.size(); i++)
        known[i] = canvas.pixels[i * 4 + 3] > 0.02f;
    // Each pass extends the known area by one texel in all eight directions, so colour reaches at
    // most four texels out.
    for (int pass = 0; pass < 4; pass++) {
        // Newly filled texels go into a separate mask and count as sources only from the next pass
        // on. Otherwise colour would run along the scan direction within a single pass.
        std::vector<uint8_t> next = known;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                size_t i = static_cast<size_t>(y) * w + x;
                if (known[i])
                    continue;
                float sum[3] = {0, 0, 0};
                int n = 0;
                for (int dy = -1; dy <= 1; dy++) {
                    for (int dx = -1; dx <= 1; dx++) {
                        int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                            continue;
                        size_t j = static_cast<size_t>(ny) * w + nx;
                        if (!known[j])
                            continue;
                        for (int c = 0; c < 3; c++)
                            sum[c] += colors[j * 4 + c];
                        n++;
                    }
                }
                if (n > 0) {
                    for (int c = 0; c < 3; c++)
                        colors[i * 4 + c] = sum[c] / static_cast<float>(n);
                    next[i] = 1;
                }
            }
        }
        known.swap(next);
    }
    std::vector<uint8_t> bytes(canvas.pixels.size());
    // Alpha comes from the original canvas and colour from the spread copy, so the shape's outline
    // doesn't change.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = to_byte((i & 3) == 3 ? canvas.pixels[i] : colors[i]);
    return bytes;
}

// ---- files --------------------------------------------------------------------

void dg_write_bytes(DgOutput &out, const std::string &name, const void *data, size_t size)
{
    std::string path = out.root + "/" + name;
    bool ok = file_write_atomic(path.c_str(), data, size) != 0;
    if (!ok) {
        std::fprintf(stderr, "rl_datagen: can't write '%s': %s\n", path.c_str(), std::strerror(errno));
        // A failure doesn't stop the run: later files are still attempted, and the flag is not
        // cleared here. Only names that were really written get into the list.
        out.failed = true;
        return;
    }
    out.written.push_back(name);
}

void dg_write_text(DgOutput &out, const std::string &name, const std::string &text)
{
    dg_write_bytes(out, name, text.data(), text.size());
}

// Encodes the rows (top first) with the image layer and writes the file.
static void write_encoded_png(DgOutput &out, const std::string &name, const void *pixels, int width, int height,
                              int channels, int bit_depth)
{
    std::vector<uint8_t> buffer;
    // The picture is encoded in memory first, so an encoding failure never touches the output
    // folder.
    if (!png_encode_image(&buffer, pixels, width, height, channels, bit_depth)) {
        std::fprintf(stderr, "rl_datagen: can't encode '%s'\n", name.c_str());
        out.failed = true;
        return;
    }
    dg_write_bytes(out, name, buffer.data(), buffer.size());
}

void dg_write_png(DgOutput &out, const std::string &name, int width, int height, int channels,
                  const uint8_t *pixels)
{
    write_encoded_png(out, name, pixels, width, height, channels, 8);
}

void dg_write_png_canvas(DgOutput &out, const std::string &name, const DgCanvas &canvas, bool alpha)
{
    std::vector<uint8_t> bytes = alpha ? dg_canvas_rgba(canvas) : dg_canvas_rgb(canvas);
    dg_write_png(out, name, canvas.width, canvas.height, alpha ? 4 : 3, bytes.data());
}

void dg_write_png_gray16(DgOutput &out, const std::string &name, int width, int height, const uint16_t *samples)
{
    write_encoded_png(out, name, samples, width, height, 1, 16);
}

static void write_netpbm(DgOutput &out, const std::string &name, const char *magic, int width, int height,
                         const uint8_t *data, size_t size)
{
    // A 4 by 2 picture gets the 11 header bytes "P6", "4 2" and "255", each ended by a newline,
    // and the samples follow at once.
    std::string header = dg_format("%s\n%d %d\n255\n", magic, width, height);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), data, data + size);
    dg_write_bytes(out, name, bytes.data(), bytes.size());
}

void dg_write_ppm(DgOutput &out, const std::string &name, int width, int height, const uint8_t *rgb)
{
    write_netpbm(out, name, "P6", width, height, rgb, static_cast<size_t>(width) * height * 3);
}

void dg_write_pgm(DgOutput &out, const std::string &name, int width, int height, const uint8_t *gray)
{
    write_netpbm(out, name, "P5", width, height, gray, static_cast<size_t>(width) * height);
}

std::string dg_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The text is formatted twice, once to measure and once to write. vsnprintf uses up its
    // argument list, so the measuring pass needs a copy.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length signals a formatting error and yields an empty string. The second pass may
    // write size() + 1 bytes because the terminator lands on the string's own.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}
