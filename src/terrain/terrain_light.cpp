/*
 * Computes a vertex's shading in two stages: a normal averaged from the slopes around it, then
 * sunlight, shadow and ambient combined per colour channel. The shade function calls the normal
 * function for its vertex; both only read the field and keep no state between calls.
 */
#include "terrain/terrain_light.h"

#include <cmath>

namespace {

// The ring of neighbours around a vertex, in the order the normals are summed.
constexpr int RING_DX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// Consecutive entries, wrapping from last to first, span one triangle with the centre; reversing
// the order would turn the normals downwards.
constexpr int RING_DZ[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

int clamp_index(int v, int n)
{
    return v < 0 ? 0 : (v > n - 1 ? n - 1 : v);
}

}  // namespace

void terrain_light_normal(const TerrainLightField *field, int x, int z, float out[3])
{
    int n = field->size;
    float spacing = field->spacing;
    x = clamp_index(x, n);
    z = clamp_index(z, n);
    float cx = static_cast<float>(x) * spacing;
    float cy = field->heights[x + z * n];
    float cz = static_cast<float>(z) * spacing;

    float ring[8][3];
    for (int i = 0; i < 8; i++) {
        int px = x + RING_DX[i];
        int pz = z + RING_DZ[i];
        ring[i][0] = static_cast<float>(px) * spacing - cx;
        // Only the height lookup is clamped: at x = 0 the left neighbour reads column 0 but stays
        // one spacing away, so border triangles keep their area.
        ring[i][1] = field->heights[clamp_index(px, n) + clamp_index(pz, n) * n] - cy;
        ring[i][2] = static_cast<float>(pz) * spacing - cz;
    }

    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 8; i++) {
        const float *a = ring[(i + 1) & 7];
        const float *b = ring[i];
        float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        // A zero or NaN length fails this test, so such a triangle adds nothing to the sum.
        if (length > 0.0f) {
            sum[0] += c[0] / length;
            sum[1] += c[1] / length;
            sum[2] += c[2] / length;
        }
    }
    float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (length > 0.0f) {
        out[0] = sum[0] / length;
        out[1] = sum[1] / length;
        out[2] = sum[2] / length;
    } else {
        out[0] = 0.0f;
        out[1] = 1.0f;
        out[2] = 0.0f;
    }
}

void terrain_light_shade(const TerrainLightField *field, const TerrainLight *light, int x, int z,
                         unsigned char out[3])
{
    int n = field->size;
    // Needed although the normal clamps its own copies, since x and z also index the shadows
    // below.
    x = clamp_index(x, n);
    z = clamp_index(z, n);
    float normal[3];
    terrain_light_normal(field, x, z, normal);
    float d = light->sun_vector[0] * normal[0] + light->sun_vector[1] * normal[1] +
              light->sun_vector[2] * normal[2];
    d = d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
    if (field->shadows)
        d = d * (1.0f - static_cast<float>(field->shadows[x + z * n]) / 255.0f);
    for (int c = 0; c < 3; c++) {
        // With sun 1, d 0.5 and ambient 0.25, 0.75 * 127.5 = 95.625 is stored as 95.
        float v = (light->sun_color[c] * d + light->ambient[c]) * 0.5f * 255.0f;
        // Compare before converting so out-of-range values (and NaN) never reach the cast.
        int value = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0);
        out[c] = static_cast<unsigned char>(value);
    }
}
