// Relighting and deformation of the default track's ground, without a
// window: relighting unchanged ground gives back the baked shading, digging
// and building up the same amount gives back the heights, and a bump keeps
// the baked detail around it while darkening the moved earth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "terrain/terrain_ground.h"
#include "terrain/terrain_shading.h"
#include "terrain_fixture.h"

using terrain_test::make_terrain;
using terrain_test::TerrainPtr;

namespace {

class TerrainShading : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        terrain_gl_uploads = 0;
        terrain_ = make_terrain();
        ASSERT_EQ(terrain_load(terrain_.get(), "@rabbithill"), 1);
        terrain_gl_uploads = 1;
        light_ = terrain_test::track_light(testsupport::read_file(std::string(RL_GAME_DIR) + "/rabbithill/lighting"));
        const Terrain &t = *terrain_;
        const size_t n = static_cast<size_t>(t.size);
        heights_.assign(t.heights, t.heights + n * n);
        shading_.assign(t.shading, t.shading + n * n * 3);
    }
    static void TearDownTestSuite() { terrain_.reset(); }
    // Every test starts from the loaded ground.
    void SetUp() override
    {
        Terrain &t = *terrain_;
        std::copy(heights_.begin(), heights_.end(), t.heights);
        std::copy(shading_.begin(), shading_.end(), t.shading);
        std::memset(t.lowdetail_dirty, 0, 2);
        t.modified = 0;
        t.locked = 0;
    }

    int n() const { return terrain_->size; }
    float height(int x, int z) const { return terrain_->heights[x + static_cast<size_t>(z) * n()]; }
    float loaded_height(int x, int z) const { return heights_[x + static_cast<size_t>(z) * n()]; }
    const unsigned char *shade(int x, int z) const
    {
        return terrain_->shading + (static_cast<size_t>(z) * n() + x) * 3;
    }
    bool shading_as_loaded() const { return std::memcmp(terrain_->shading, shading_.data(), shading_.size()) == 0; }
    bool heights_as_loaded() const
    {
        return std::memcmp(terrain_->heights, heights_.data(), heights_.size() * sizeof(float)) == 0;
    }
    std::vector<int> dirty_blocks() const
    {
        std::vector<int> out;
        for (int b = 0; b < 9; b++)
            if (terrain_bit(terrain_->lowdetail_dirty, static_cast<size_t>(b)))
                out.push_back(b);
        return out;
    }

    static TerrainPtr terrain_;
    static TerrainLight light_;
    static std::vector<float> heights_;
    static std::vector<unsigned char> shading_;
};

TerrainPtr TerrainShading::terrain_;
TerrainLight TerrainShading::light_;
std::vector<float> TerrainShading::heights_;
std::vector<unsigned char> TerrainShading::shading_;

}  // namespace

// The track's shading was baked from its heights with its light, so
// relighting any rectangle of unchanged ground writes the very same bytes.
// Rectangles are clamped to the field, and their low-detail blocks (448
// vertices a side) are marked for upload.
TEST_F(TerrainShading, RelightingUnchangedGroundGivesTheBakedShading)
{
    struct Case {
        int x0, z0, x1, z1;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {100, 200, 400, 440, {0}},
        {400, 440, 500, 460, {0, 1, 3, 4}},
        {-50, -20, 30, 40, {0}},               // past the low border
        {1000, 890, 5000, 3000, {5, 8}},       // past the high border
        {-100000, -100000, 100000, 100000, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {50, 50, 10, 10, {}},                  // empty: nothing marked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.z0 << " .. " << c.x1 << "," << c.z1);
        std::memset(terrain_->lowdetail_dirty, 0, 2);
        terrain_relight_rect(terrain_.get(), &light_, c.x0, c.z0, c.x1, c.z1);
        EXPECT_TRUE(shading_as_loaded());
        EXPECT_EQ(dirty_blocks(), c.blocks);
    }

    // Relighting after a change of the heights: the rectangle takes the new
    // light, nothing outside it changes.
    for (int z = 300; z < 340; z++)
        for (int x = 600; x < 640; x++)
            terrain_->heights[x + static_cast<size_t>(z) * n()] += 0.1f * static_cast<float>((x - 600) * (z - 300));
    terrain_relight_rect(terrain_.get(), &light_, 610, 310, 630, 330);
    int changed = 0;
    for (int z = 0; z < n(); z++)
        for (int x = 0; x < n(); x++) {
            const bool in = x >= 610 && x <= 630 && z >= 310 && z <= 330;
            const bool same = std::memcmp(shade(x, z), &shading_[(static_cast<size_t>(z) * n() + x) * 3], 3) == 0;
            if (!in) {
                ASSERT_TRUE(same) << x << "," << z;
                continue;
            }
            changed += !same;
            {
                unsigned char lit[3];
                terrain_light_vertex(terrain_.get(), &light_, x, z, lit);
                ASSERT_EQ(std::memcmp(shade(x, z), lit, 3), 0) << x << "," << z;
            }
        }
    EXPECT_GT(changed, 100);
}

// Weight 1 with whole offsets: exactly the light plus the offset, clamped
// to a byte; coordinates past the field tint its border vertex.
TEST_F(TerrainShading, TintOfWeightOneIsTheLightPlusTheOffset)
{
    const int offsets[][3] = {{0, 0, 0}, {-32, -64, -64}, {300, -300, 5}};
    for (const auto &offset : offsets) {
        for (int tick : {0, 977}) {
            terrain_tint_vertex(terrain_.get(), &light_, 500, 321, 1.0f, offset, static_cast<unsigned>(tick));
            terrain_tint_vertex(terrain_.get(), &light_, -4, 2000, 1.0f, offset, static_cast<unsigned>(tick));
            const int vertices[2][2] = {{500, 321}, {0, n() - 1}};
            for (const auto &v : vertices) {
                unsigned char lit[3];
                terrain_light_vertex(terrain_.get(), &light_, v[0], v[1], lit);
                for (int c = 0; c < 3; c++)
                    EXPECT_EQ(shade(v[0], v[1])[c], std::clamp(lit[c] + offset[c], 0, 255)) << v[0] << " channel " << c;
            }
        }
    }
}

// Digging and then building up the same amount at the same place gives back
// every height (to float rounding); each bump adds its whole amount over the
// 4 x 4 vertices about it, and nothing beyond them moves.
TEST_F(TerrainShading, DigThenBuildUpRestoresTheHeights)
{
    const Terrain &t = *terrain_;
    struct Case {
        float x, z;  // in vertex steps
        float amount;
    };
    const Case cases[] = {
        {512.0f, 300.0f, 0.4f},   // on a vertex
        {700.37f, 90.81f, 1.5f},  // between vertices
        {3.5f, 1020.25f, 0.05f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        const float wx = c.x * t.spacing, wz = c.z * t.spacing;
        const int x0 = static_cast<int>(std::floor(c.x)) - 1, z0 = static_cast<int>(std::floor(c.z)) - 1;
        terrain_deform(terrain_.get(), &light_, wx, wz, -c.amount, 5);
        EXPECT_EQ(t.modified, 1);
        double removed = 0;
        for (int z = 0; z < n(); z++)
            for (int x = 0; x < n(); x++) {
                const bool bump = x >= x0 && x < x0 + 4 && z >= z0 && z < z0 + 4;
                if (!bump) {
                    ASSERT_EQ(height(x, z), loaded_height(x, z)) << x << "," << z;
                }
                removed += loaded_height(x, z) - height(x, z);
            }
        EXPECT_NEAR(removed, c.amount, 1e-4) << "the volume of the bump";
        EXPECT_LE(t.min_height, *std::min_element(t.heights, t.heights + heights_.size()));
        if (c.x == std::floor(c.x)) {
            const int cx = static_cast<int>(c.x), cz = static_cast<int>(c.z);
            EXPECT_LT(height(cx, cz), loaded_height(cx, cz));
            EXPECT_EQ(height(cx + 2, cz), loaded_height(cx + 2, cz)) << "two steps away: weight 0";
            EXPECT_NEAR(height(cx, cz - 1) - loaded_height(cx, cz - 1), height(cx - 1, cz) - loaded_height(cx - 1, cz),
                        1e-5)
                << "the bump is round";
        }

        terrain_deform(terrain_.get(), &light_, wx, wz, c.amount, 6);
        for (int z = z0; z < z0 + 4; z++)
            for (int x = x0; x < x0 + 4; x++) {
                const float h = loaded_height(x, z);
                EXPECT_NEAR(height(x, z), h, 2 * std::numeric_limits<float>::epsilon() * std::max(std::fabs(h), 1.0f))
                    << x << "," << z;
            }
    }
}

// At the field's corner only the vertices inside move; the weights are not
// shared out again, so less than the amount is added. Far outside, with an
// amount of 0 or with numbers that are not finite nothing changes at all,
// and a locked terrain keeps its heights while its colours still change.
TEST_F(TerrainShading, BumpsAtTheBorderOutsideAndOnALockedTerrain)
{
    Terrain *t = terrain_.get();
    terrain_deform(t, &light_, 0.2f * t->spacing, 0.4f * t->spacing, 1.0f, 0);
    double added = 0;
    for (int z = 0; z < n(); z++)
        for (int x = 0; x < n(); x++) {
            if (x > 2 || z > 2) {
                ASSERT_EQ(height(x, z), loaded_height(x, z)) << x << "," << z;
            }
            added += height(x, z) - loaded_height(x, z);
        }
    EXPECT_GT(added, 0.2);
    EXPECT_LT(added, 0.9);

    SetUp();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float nothing[][3] = {
        {500, 500, 0},   {nan, 500, 1}, {500, inf, 1},       {500, 500, nan},
        {500, 500, inf}, {-20, 500, 1}, {1e30f, -1e30f, 1},
    };
    for (const auto &d : nothing) {
        terrain_deform(t, &light_, d[0], d[1], d[2], 3);
        EXPECT_TRUE(heights_as_loaded()) << d[0] << " " << d[1] << " " << d[2];
        EXPECT_TRUE(shading_as_loaded()) << d[0] << " " << d[1] << " " << d[2];
    }
    EXPECT_EQ(t->modified, 0);

    t->locked = 1;
    for (int i = 0; i < 20; i++)
        terrain_deform(t, &light_, 400.3f, 211.7f, 2.0f, static_cast<unsigned>(i));
    EXPECT_TRUE(heights_as_loaded());
    EXPECT_EQ(t->modified, 0);
    EXPECT_FALSE(shading_as_loaded()) << "the dirt tint still darkens the ground";
}

// Ground reshaped by many clods: around the bump every vertex keeps its
// baked detail (here: exactly its new light, as the track was baked), and
// the moved earth darkens towards brown, red less than green and blue.
TEST_F(TerrainShading, DeformationKeepsTheDetailAroundAndDarkensTheEarth)
{
    Terrain *t = terrain_.get();
    const float cx = 600.4f, cz = 450.6f;  // vertex steps
    const int x0 = 599, z0 = 449;          // the 4 x 4 vertices of the bump
    for (int i = 0; i < 60; i++)
        terrain_deform(t, &light_, cx * t->spacing, cz * t->spacing, i % 2 ? 0.6f : -0.3f, static_cast<unsigned>(i));
    long darkened[3] = {0, 0, 0};
    for (int z = z0 - 1; z < z0 + 5; z++)
        for (int x = x0 - 1; x < x0 + 5; x++) {
            unsigned char lit[3];
            terrain_light_vertex(t, &light_, x, z, lit);
            const bool moved = x >= x0 && x < x0 + 4 && z >= z0 && z < z0 + 4;
            for (int c = 0; c < 3; c++) {
                if (!moved) {
                    EXPECT_EQ(shade(x, z)[c], lit[c]) << x << "," << z << " channel " << c;
                } else {
                    EXPECT_LE(shade(x, z)[c], lit[c]) << x << "," << z << " channel " << c;
                }
                darkened[c] += lit[c] - shade(x, z)[c];
            }
        }
    EXPECT_GT(darkened[0], 0);
    EXPECT_GT(darkened[1], darkened[0]);
    EXPECT_GT(darkened[2], darkened[0]);
    EXPECT_FALSE(heights_as_loaded());
}
