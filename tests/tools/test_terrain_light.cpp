/*
 * Checks the light of single terrain vertices against a plain restatement of the formula, on small
 * height fields built in memory. A test makes a field from a height function and a light with a
 * unit sun vector, then asks for the shade or the normal of one vertex. Shades are compared as
 * exact bytes, so the expected value has to drop its fraction just as the shading does, while
 * normals are allowed a small error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "terrain/terrain_light.h"

namespace {

// Owns the two arrays that the view points into, so it must outlive any call made through the
// view. Moving a Field keeps the arrays where they are, but the view of a copy would still point
// into the original.
struct Field {
    std::vector<float> heights;
    std::vector<unsigned char> shadows;
    TerrainLightField view;
};

// An N x N field with heights h(x, z) in world feet.
template <typename Height>
Field make_field(int n, float spacing, Height height)
{
    Field f;
    f.heights.resize(static_cast<size_t>(n) * n);
    f.shadows.assign(static_cast<size_t>(n) * n, 0);
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++)
            f.heights[static_cast<size_t>(z) * n + x] = height(x * spacing, z * spacing);
    // The view is made last: resizing the arrays after this would leave its pointers behind.
    f.view = TerrainLightField{f.heights.data(), f.shadows.data(), n, spacing};
    return f;
}

TerrainLight light_of(float sx, float sy, float sz, float sun, float ambient)
{
    float length = std::sqrt(sx * sx + sy * sy + sz * sz);
    return TerrainLight{{sx / length, sy / length, sz / length}, {sun, sun * 0.9f, sun * 0.8f}, {ambient, ambient, ambient * 1.1f}};
}

// A sum of 2 reaches full brightness. The default light on level ground gives 1 * 0.577 + 0.5 =
// 1.077, times 127.5 is 137.4, and the cast cuts it to 137.
int expected_channel(float sun, float d, float ambient)
{
    float v = (sun * d + ambient) * 127.5f;
    return v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0);
}

}  // namespace

TEST(TerrainLight, LevelGroundTakesTheSunsHeightAndAmbient)
{
    Field f = make_field(9, 2.0f, [](float, float) { return 5.0f; });
    struct Case {
        float sx, sy, sz, sun, ambient;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 1.0f, 0.5f},   // the program's default light
        {-0.45f, 0.78f, 0.43f, 0.8f, 0.4f},
        {0.0f, 1.0f, 0.0f, 1.6f, 0.6f},   // overbright: clamps at 255
        {0.3f, -0.5f, 0.2f, 1.0f, 0.25f}, // sun below the horizon: ambient only
    };
    for (const Case &c : cases) {
        TerrainLight light = light_of(c.sx, c.sy, c.sz, c.sun, c.ambient);
        unsigned char out[3];
        terrain_light_shade(&f.view, &light, 4, 4, out);
        // The normal of level ground is straight up, so its product with the sun vector is just
        // the sun's y; a sun below the horizon counts as zero instead of darkening the ambient
        // light.
        float d = std::max(0.0f, light.sun_vector[1]);
        for (int ch = 0; ch < 3; ch++)
            EXPECT_EQ(out[ch], expected_channel(light.sun_color[ch], d, light.ambient[ch])) << "sun " << c.sx << " " << c.sy;
    }
}

TEST(TerrainLight, ShadowScalesOnlyTheSun)
{
    Field f = make_field(5, 1.0f, [](float, float) { return 0.0f; });
    TerrainLight light = light_of(0.2f, 1.0f, -0.1f, 0.9f, 0.3f);
    for (int shadow : {0, 128, 255}) {
        f.shadows[2 + 2 * 5] = static_cast<unsigned char>(shadow);
        unsigned char out[3];
        terrain_light_shade(&f.view, &light, 2, 2, out);
        // A shadow of 128 leaves 127 / 255, about half, of the sun, and 255 leaves none; the
        // ambient part stays whole.
        float d = light.sun_vector[1] * (1.0f - static_cast<float>(shadow) / 255.0f);
        for (int ch = 0; ch < 3; ch++)
            EXPECT_EQ(out[ch], expected_channel(light.sun_color[ch], d, light.ambient[ch])) << "shadow " << shadow;
    }
    // Without a shadow map every vertex is fully lit.
    TerrainLightField bare = f.view;
    bare.shadows = nullptr;
    unsigned char lit[3];
    terrain_light_shade(&bare, &light, 2, 2, lit);
    EXPECT_EQ(lit[0], expected_channel(light.sun_color[0], light.sun_vector[1], light.ambient[0]));
}

TEST(TerrainLight, SlopesTurnTowardsOrAwayFromTheSun)
{
    // A plane rising along x with slope 0.5: inside the field every fan
    // triangle has the plane's normal.
    const float slope = 0.5f;
    Field f = make_field(9, 1.5f, [&](float x, float z) { return slope * x + 0.0f * z; });
    float normal[3];
    terrain_light_normal(&f.view, 4, 4, normal);
    float length = std::sqrt(1.0f + slope * slope);
    EXPECT_NEAR(normal[0], -slope / length, 1e-5f);
    EXPECT_NEAR(normal[1], 1.0f / length, 1e-5f);
    EXPECT_NEAR(normal[2], 0.0f, 1e-5f);

    // The face looks towards -x: a sun there lights it more than level ground.
    TerrainLight facing = light_of(-1.0f, 1.0f, 0.0f, 1.0f, 0.2f);
    TerrainLight behind = light_of(1.0f, 1.0f, 0.0f, 1.0f, 0.2f);
    unsigned char a[3], b[3];
    terrain_light_shade(&f.view, &facing, 4, 4, a);
    terrain_light_shade(&f.view, &behind, 4, 4, b);
    // The z products are left out because both suns have z = 0. The results are about 0.949 and
    // 0.316, which with 0.2 ambient give red values of 146 and 65.
    float d_facing = facing.sun_vector[0] * normal[0] + facing.sun_vector[1] * normal[1];
    float d_behind = behind.sun_vector[0] * normal[0] + behind.sun_vector[1] * normal[1];
    EXPECT_EQ(a[0], expected_channel(1.0f, d_facing, 0.2f));
    EXPECT_EQ(b[0], expected_channel(1.0f, d_behind, 0.2f));
    EXPECT_GT(a[0], b[0]);
}

TEST(TerrainLight, BorderRepeatsItsHeightsAndCoordinatesClamp)
{
    const float slope = 0.5f;
    Field f = make_field(6, 1.0f, [&](float x, float) { return slope * x; });
    // At x = 0 the missing neighbours repeat the border height: half of the
    // fan is level, so the normal leans less than the plane's.
    float edge[3], inside[3];
    terrain_light_normal(&f.view, 0, 3, edge);
    terrain_light_normal(&f.view, 2, 3, inside);
    // Both x values are negative, so the smaller one is the stronger lean.
    EXPECT_LT(inside[0], edge[0]);
    EXPECT_LT(edge[0], 0.0f);
    EXPECT_NEAR(edge[2], 0.0f, 1e-5f);

    TerrainLight light = light_of(-0.4f, 0.8f, 0.3f, 0.9f, 0.35f);
    unsigned char outside[3], clamped[3];
    // In a field of six, -7 clamps to 0 and 12 clamps to 5, the vertex asked for next.
    terrain_light_shade(&f.view, &light, -7, 12, outside);
    terrain_light_shade(&f.view, &light, 0, 5, clamped);
    EXPECT_EQ(outside[0], clamped[0]);
    EXPECT_EQ(outside[1], clamped[1]);
    EXPECT_EQ(outside[2], clamped[2]);
}
