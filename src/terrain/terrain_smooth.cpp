#include "terrain/terrain_smooth.h"

#include <cmath>

#include "resources/vec3.h"
#include "terrain/terrain.h"

namespace {

// Far beyond any camera's use; keeps a wild radius from running the loops
// for ever.
constexpr float MAX_RADIUS = 1000.0f;
// Cameras far off the field still get the edge's height: points are taken
// as clamped indices, so only the count of points is bounded.
constexpr double MAX_INDEX = 1e6;

float vertex_height(const Terrain *terrain, long column, long row)
{
    long last = terrain->size - 1;
    long j = column < 0 ? 0 : column > last ? last : column;
    long i = row < 0 ? 0 : row > last ? last : row;
    return terrain->heights[j + i * terrain->size];
}

long grid_index(double value)
{
    return static_cast<long>(std::fmax(-MAX_INDEX, std::fmin(MAX_INDEX, value)));
}

}  // namespace

float terrain_height_smoothed(const Terrain *terrain, float x, float z, float radius)
{
    if (!terrain || !terrain->heights || terrain->size <= 0 || !(terrain->spacing > 0))
        return 0.0f;
    if (!std::isfinite(x))
        x = 0;
    if (!std::isfinite(z))
        z = 0;
    float r = clampf(radius, 0.0f, MAX_RADIUS);
    if (!std::isfinite(r))
        r = 0;
    double s = terrain->spacing;
    long j0 = grid_index(std::floor((x - r) / s)), j1 = grid_index(std::ceil((x + r) / s));
    long i0 = grid_index(std::floor((z - r) / s)), i1 = grid_index(std::ceil((z + r) / s));
    double inner = static_cast<double>(r) * r, outer = (r + s) * (r + s);
    double sum = 0, weights = 0;
    for (long i = i0; i <= i1; i++) {
        double dz = i * s - z;
        for (long j = j0; j <= j1; j++) {
            double dx = j * s - x;
            double d = dx * dx + dz * dz;
            double w;
            if (d < inner)
                w = 1;
            else if (d < outer)
                w = (r + s - std::sqrt(d)) / s;
            else
                continue;
            sum += w * vertex_height(terrain, j, i);
            weights += w;
        }
    }
    if (!(weights > 0))
        return vertex_height(terrain, j0, i0);
    return static_cast<float>(sum / weights);
}
