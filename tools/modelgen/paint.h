// Texture painting for the model generator: RGB images made of cells (one
// surface kind per cell), and the PNG writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modelgen {

struct Rgb {
    int r, g, b;
};

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // RGB, rows from the top

    Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
    void set(int x, int y, Rgb c);
    Rgb get(int x, int y) const;
};

// Deterministic noise in -1..1 for a texel.
float texel_noise(int x, int y, uint32_t seed);

// Paints cell (column, row) of a grid with cells_per_side cells per side:
// the colour function gets the position inside the cell (0..1 each, t from
// the cell's top) and the texel's absolute coordinates.
void paint_cell(Image &image, int column, int row, int cells_per_side,
                const std::function<Rgb(float s, float t, int x, int y)> &colour);

// A plain colour with a little grain.
Rgb grain(Rgb base, int x, int y, float amount, uint32_t seed);
Rgb mix(Rgb a, Rgb b, float t);

bool write_png(const std::string &path, const Image &image);

}  // namespace modelgen
