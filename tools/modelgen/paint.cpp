/*
 * Fills RGB textures cell by cell and saves them as PNG. Colours stay plain ints through mix and
 * grain, and are clamped to bytes only when paint_cell stores them with Image::set.
 */
#include "paint.h"

#include <algorithm>

#include "mesh.h"
#include "resources/image.h"

namespace modelgen {

namespace {

int clamp_byte(int v)
{
    return std::clamp(v, 0, 255);
}

}  // namespace

void Image::set(int x, int y, Rgb c)
{
    // The cast makes the product size_t; x and y must lie inside the image.
    unsigned char *p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = static_cast<unsigned char>(clamp_byte(c.r));
    p[1] = static_cast<unsigned char>(clamp_byte(c.g));
    p[2] = static_cast<unsigned char>(clamp_byte(c.b));
}

Rgb Image::get(int x, int y) const
{
    const unsigned char *p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

float texel_noise(int x, int y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The low 16 bits, 0..65535, map to -1..1: 65535 / 32767.5 - 1 = 1.
    return static_cast<float>(h & 0xffff) / 32767.5f - 1.0f;
}

void paint_cell(Image &image, int column, int row, int cells_per_side,
                const std::function<Rgb(float, float, int, int)> &colour)
{
    // Whole texels only: 64 wide with 2 cells gives 32, and any remainder stays unpainted.
    int cw = image.width / cells_per_side, ch = image.height / cells_per_side;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            int ax = column * cw + x, ay = row * ch + y;
            // Sampled at texel centres, so s and t never reach 0 or 1.
            image.set(ax, ay, colour((x + 0.5f) / cw, (y + 0.5f) / ch, ax, ay));
        }
}

Rgb grain(Rgb base, int x, int y, float amount, uint32_t seed)
{
    // One offset for all three channels shifts brightness; the cast drops the fraction, so 5.9
    // gives 5.
    int d = static_cast<int>(texel_noise(x, y, seed) * amount);
    return {base.r + d, base.g + d, base.b + d};
}

Rgb mix(Rgb a, Rgb b, float t)
{
    return {static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
            static_cast<int>(a.b + (b.b - a.b) * t)};
}

bool write_png(const std::string &path, const Image &image)
{
    std::vector<unsigned char> bytes;
    // A failed encode skips the write.
    return png_encode_image(&bytes, image.pixels.data(), image.width, image.height, 3, 8) &&
           write_file_atomic(path, bytes);
}

}  // namespace modelgen
