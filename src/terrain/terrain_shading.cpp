/*
 * Keeps the stored vertex colours in step with the height field. Relighting overwrites a rectangle
 * of colours with computed light, which drops any baked detail there. Deformation instead records
 * how far the colours lie from the light, moves a height, then puts that difference back on top of
 * the new light. The functions that write colours return early unless the terrain has both its
 * heights and its shading.
 */
#include "terrain/terrain_shading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "terrain/terrain.h"
#include "terrain/terrain_ground.h"

namespace {

TerrainLightField light_field(const Terrain *t)
{
    return TerrainLightField{t->heights, t->shadows, t->size, t->spacing};
}

unsigned char *shading_at(Terrain *t, int x, int z)
{
    return t->shading + (static_cast<size_t>(z) * t->size + x) * 3;
}

// Dirt tint of freshly moved ground: red falls less than green and blue.
constexpr int DIRT_TINT[3] = {-32, -64, -64};

}  // namespace

void terrain_light_vertex(const Terrain *t, const TerrainLight *light, int x, int z, unsigned char out[3])
{
    const TerrainLightField field = light_field(t);
    terrain_light_shade(&field, light, x, z, out);
}

void terrain_relight_rect(Terrain *t, const TerrainLight *light, int x0, int z0, int x1, int z1)
{
    if (!t->heights || !t->shading)
        return;
    const int n = t->size;
    x0 = std::clamp(x0, 0, n - 1);
    z0 = std::clamp(z0, 0, n - 1);
    x1 = std::clamp(x1, 0, n - 1);
    z1 = std::clamp(z1, 0, n - 1);
    // After the clamp this catches reversed rectangles, not outside ones: x from -5 to -2 becomes
    // 0 to 0 and relights the edge column.
    if (x0 > x1 || z0 > z1)
        return;
    const TerrainLightField field = light_field(t);
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++)
            terrain_light_shade(&field, light, x, z, shading_at(t, x, z));
    terrain_mark_lowdetail_dirty(t, x0, z0, x1, z1);
}

void terrain_tint_vertex(Terrain *t, const TerrainLight *light, int x, int z, float weight, const int offset[3],
                         unsigned tick)
{
    if (!t->heights || !t->shading)
        return;
    const int n = t->size;
    x = std::clamp(x, 0, n - 1);
    z = std::clamp(z, 0, n - 1);
    unsigned char lit[3];
    terrain_light_vertex(t, light, x, z, lit);
    unsigned char *shade = shading_at(t, x, z);
    // The sum wraps in unsigned arithmetic, and one draw in 0..1 serves all three channels, so
    // they round against the same threshold.
    const uint32_t seed = (static_cast<uint32_t>(x) + tick + static_cast<uint32_t>(z)) * 1103515245u + 12345u;
    const float dither = static_cast<float>((seed >> 16) & 4095) / 4095.0f;
    for (int c = 0; c < 3; c++) {
        // With shade 100, light 120 and offset -32 the difference is -20 and v is -12 at weight 1,
        // giving 88, which is 120 - 32. At weight 0.0125 v is -0.15: the floor is -1, and the
        // dither lifts it back to 0 about 85 times in 100, so small weights still add up over many
        // calls.
        const int difference = shade[c] - lit[c];
        const float v = static_cast<float>(offset[c] - difference) * weight;
        float f = std::floor(v);
        if (v - f > dither)
            f += 1.0f;
        const float value = std::trunc(static_cast<float>(shade[c]) + f);
        shade[c] = static_cast<unsigned char>(value >= 255.0f ? 255 : (value > 0.0f ? static_cast<int>(value) : 0));
    }
}

void terrain_deform(Terrain *t, const TerrainLight *light, float x, float z, float amount, unsigned tick)
{
    if (!t->heights || !t->shading || amount == 0.0f || !std::isfinite(amount) || !std::isfinite(x) ||
        !std::isfinite(z))
        return;
    const int n = t->size;
    const float fx = x / t->spacing, fz = z / t->spacing;
    // Beyond this no vertex of the bump lies in the field (and the vertex
    // numbers below stay far from the ends of an int).
    if (fx < -3.0f || fz < -3.0f || fx > static_cast<float>(n + 2) || fz > static_cast<float>(n + 2))
        return;
    const int ix = static_cast<int>(std::floor(fx)) - 1, iz = static_cast<int>(std::floor(fz)) - 1;
    float weights[4][4];
    float total = 0.0f;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            const float dx = static_cast<float>(ix + i) - fx, dz = static_cast<float>(iz + j) - fz;
            const float r = std::sqrt(dx * dx + dz * dz), s = r * 0.5f;
            // Falls smoothly from 1 at the centre through 0.5 at one spacing to 0 at two.
            weights[j][i] = r <= 2.0f ? 1.0f - 3.0f * s * s + 2.0f * s * s * s : 0.0f;
            total += weights[j][i];
        }
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
            const int vx = ix + i, vz = iz + j;
            if (vx < 0 || vz < 0 || vx >= n || vz >= n)
                continue;
            const float share = weights[j][i] / total;
            // The baked detail of the neighbourhood before the height moves.
            int detail[3][3][3];
            // Must run before the height changes, since the light is computed from the heights.
            // Neighbours are included because their light can change with this vertex.
            for (int b = 0; b < 3; b++)
                for (int a = 0; a < 3; a++) {
                    const int px = std::clamp(vx + a - 1, 0, n - 1), pz = std::clamp(vz + b - 1, 0, n - 1);
                    unsigned char lit[3];
                    terrain_light_vertex(t, light, px, pz, lit);
                    const unsigned char *shade = shading_at(t, px, pz);
                    for (int c = 0; c < 3; c++)
                        detail[b][a][c] = shade[c] - lit[c];
                }
            if (!t->locked) {
                float &height = t->heights[vx + static_cast<size_t>(vz) * n];
                const float h = amount * share + height;
                t->modified = 1;
                // The bounds widen here but do not shrink back when a peak is lowered.
                t->max_height = std::max(t->max_height, h);
                t->min_height = std::min(t->min_height, h);
                height = h;
            }
            // Both passes clamp alike, so repeated edge vertices carry the same detail. On a
            // locked terrain this writes back the same colours.
            for (int b = 0; b < 3; b++)
                for (int a = 0; a < 3; a++)
                    terrain_tint_vertex(t, light, vx + a - 1, vz + b - 1, 1.0f, detail[b][a], tick);
            // Depends on the vertex's share of the bump, not on the amount or its sign.
            terrain_tint_vertex(t, light, vx, vz, share / 16.0f, DIRT_TINT, tick);
        }
    }
}
