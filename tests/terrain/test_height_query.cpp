// Height and normal queries against an independent model: the field's
// explicit triangles with barycentric interpolation, in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

#include "terrain_fixture.h"

using terrain_test::make_terrain;
using terrain_test::TerrainPtr;

namespace {

// A bare height field of n x n vertices (only what the queries read).
TerrainPtr field(int n, float spacing, std::mt19937 &random, float amplitude)
{
    TerrainPtr t = make_terrain();
    t->size = n;
    t->spacing = spacing;
    t->heights = static_cast<float *>(std::malloc(sizeof(float) * n * n));
    std::uniform_real_distribution<float> height(-amplitude, amplitude);
    for (int i = 0; i < n * n; i++)
        t->heights[i] = height(random);
    return t;
}

struct Vertex {
    int x, z;
};

struct Reference {
    double height;
    std::array<double, 3> normal;  // scaled so that y is spacing^2
    double edge_distance;          // smallest barycentric weight: 0 on an edge
};

// The two triangles of cell (ix, iz): split along (ix, iz)-(ix+1, iz+1) when
// ix and iz have the same parity, else along (ix+1, iz)-(ix, iz+1).
std::array<std::array<Vertex, 3>, 2> cell_triangles(int ix, int iz)
{
    if (((ix ^ iz) & 1) == 0)
        return {{{{{ix, iz}, {ix + 1, iz}, {ix + 1, iz + 1}}}, {{{ix, iz}, {ix + 1, iz + 1}, {ix, iz + 1}}}}};
    return {{{{{ix, iz}, {ix + 1, iz}, {ix, iz + 1}}}, {{{ix + 1, iz}, {ix + 1, iz + 1}, {ix, iz + 1}}}}};
}

// The surface at world (x, z): outside the field the point is moved onto the
// nearest edge, where the edge heights continue flat.
Reference reference(const Terrain &t, double x, double z)
{
    const int n = t.size;
    double px = std::clamp(x / t.spacing, 0.0, n - 1.0), pz = std::clamp(z / t.spacing, 0.0, n - 1.0);
    int ix = std::min(static_cast<int>(std::floor(px)), n - 2), iz = std::min(static_cast<int>(std::floor(pz)), n - 2);
    Reference best{0, {0, 0, 0}, -1e9};
    for (const auto &tri : cell_triangles(ix, iz)) {
        double x0 = tri[0].x, z0 = tri[0].z, x1 = tri[1].x, z1 = tri[1].z, x2 = tri[2].x, z2 = tri[2].z;
        double det = (z1 - z2) * (x0 - x2) + (x2 - x1) * (z0 - z2);
        double w0 = ((z1 - z2) * (px - x2) + (x2 - x1) * (pz - z2)) / det;
        double w1 = ((z2 - z0) * (px - x2) + (x0 - x2) * (pz - z2)) / det;
        double w2 = 1 - w0 - w1;
        double inside = std::min({w0, w1, w2});
        if (inside <= best.edge_distance)
            continue;
        auto h = [&](const Vertex &v) { return static_cast<double>(t.heights[v.x + v.z * n]); };
        best.edge_distance = inside;
        best.height = w0 * h(tri[0]) + w1 * h(tri[1]) + w2 * h(tri[2]);
        // Plane normal from the world positions, scaled to y = spacing^2.
        double s = t.spacing;
        std::array<double, 3> a{(x1 - x0) * s, h(tri[1]) - h(tri[0]), (z1 - z0) * s};
        std::array<double, 3> b{(x2 - x0) * s, h(tri[2]) - h(tri[0]), (z2 - z0) * s};
        std::array<double, 3> c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        double scale = s * s / c[1];
        best.normal = {c[0] * scale, s * s, c[2] * scale};
    }
    return best;
}

void expect_matches(const Terrain &t, double x, double z, bool check_normal)
{
    Reference want = reference(t, x, z);
    float got = terrain_height_at(&t, static_cast<float>(x), static_cast<float>(z));
    EXPECT_NEAR(got, want.height, 2e-4) << "at (" << x << ", " << z << ")";
    if (!check_normal)
        return;
    float normal[3];
    terrain_triangle_normal(&t, static_cast<float>(x), static_cast<float>(z), normal);
    double s2 = static_cast<double>(t.spacing) * t.spacing;
    EXPECT_FLOAT_EQ(normal[1], static_cast<float>(s2)) << "at (" << x << ", " << z << ")";
    EXPECT_NEAR(normal[0], want.normal[0], 1e-3 * s2) << "at (" << x << ", " << z << ")";
    EXPECT_NEAR(normal[2], want.normal[2], 1e-3 * s2) << "at (" << x << ", " << z << ")";
}

}  // namespace

TEST(TerrainHeightQuery, RandomPointsMatchTheTriangles)
{
    std::mt19937 random(7);
    for (float spacing : {1.25f, 2.0f, 0.3f}) {
        SCOPED_TRACE(spacing);
        const int n = 33;
        TerrainPtr t = field(n, spacing, random, 8.0f);
        const double extent = (n - 1) * spacing;
        std::uniform_real_distribution<double> coordinate(-0.15 * extent, 1.15 * extent);
        int normals = 0;
        for (int i = 0; i < 4000; i++) {
            double x = coordinate(random), z = coordinate(random);
            // The normal is only defined away from the triangle edges.
            bool clear = reference(*t, x, z).edge_distance > 1e-3;
            normals += clear;
            expect_matches(*t, x, z, clear);
        }
        EXPECT_GT(normals, 2000);
    }
}

TEST(TerrainHeightQuery, VerticesEdgesAndDiagonals)
{
    std::mt19937 random(11);
    const int n = 17;
    const float spacing = 1.25f;
    TerrainPtr t = field(n, spacing, random, 5.0f);
    for (int iz = 0; iz < n; iz++)
        for (int ix = 0; ix < n; ix++) {
            float h = terrain_height_at(t.get(), ix * spacing, iz * spacing);
            EXPECT_NEAR(h, t->heights[ix + iz * n], 1e-5) << ix << ", " << iz;
        }
    std::uniform_real_distribution<double> along(0.0, 1.0);
    for (int iz = 0; iz + 1 < n; iz++)
        for (int ix = 0; ix + 1 < n; ix++) {
            double f = along(random);
            // The split diagonal of this cell, where both triangles meet.
            bool same = ((ix ^ iz) & 1) == 0;
            double dx = same ? ix + f : ix + 1 - f, dz = iz + f;
            expect_matches(*t, dx * spacing, dz * spacing, false);
            // Just either side of it, each triangle on its own.
            expect_matches(*t, (dx + 0.01) * spacing, dz * spacing, true);
            expect_matches(*t, (dx - 0.01) * spacing, dz * spacing, true);
            // Cell edges.
            expect_matches(*t, (ix + f) * spacing, iz * spacing, false);
            expect_matches(*t, ix * spacing, (iz + f) * spacing, false);
        }
}

TEST(TerrainHeightQuery, OutsideTheFieldTheEdgesContinueFlat)
{
    std::mt19937 random(3);
    const int n = 9;
    TerrainPtr t = field(n, 2.0f, random, 4.0f);
    const float far = 1e30f;
    struct Case {
        float x, z, want;
    };
    const float *h = t->heights;
    const Case cases[] = {
        {-5.0f, -7.0f, h[0]},
        {-far, -far, h[0]},
        {far, -3.0f, h[n - 1]},
        {40.0f, 40.0f, h[n * n - 1]},
        {far, far, h[n * n - 1]},
        {-3.0f, far, h[(n - 1) * n]},
        {-10.0f, 6.0f, h[3 * n]},          // on the row of vertex 3 of the x = 0 edge
        {-10.0f, 5.0f, (h[2 * n] + h[3 * n]) / 2},  // halfway between two edge vertices
        {7.0f, 100.0f, (h[(n - 1) * n + 3] + h[(n - 1) * n + 4]) / 2},
        {std::nanf(""), -1.0f, h[0]},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(terrain_height_at(t.get(), c.x, c.z), c.want, 1e-5) << c.x << ", " << c.z;
        float normal[3];
        terrain_triangle_normal(t.get(), c.x, c.z, normal);
        EXPECT_EQ(normal[1], 4.0f) << c.x << ", " << c.z;
        EXPECT_TRUE(std::isfinite(normal[0]) && std::isfinite(normal[2]));
    }
    // Off a corner nothing slopes; off an edge only the edge's own slope stays.
    float normal[3];
    terrain_triangle_normal(t.get(), -far, -far, normal);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[2], 0.0f);
    for (int i = 0; i < 200; i++)
        expect_matches(*t, -10.0 - i, 0.1 + i * 0.07, false);
}

// One raised vertex shows which diagonal splits each cell: the centre of a
// cell lies on its diagonal, so it reads half the raised height exactly when
// the diagonal ends at the raised vertex.
TEST(TerrainHeightQuery, DiagonalParityOfEachCell)
{
    struct Case {
        int cell_x, cell_z;
        int raised_x, raised_z;
        float centre;
    };
    const Case cases[] = {
        {0, 0, 1, 1, 0.5f},  // both even: (ix, iz)-(ix+1, iz+1)
        {0, 0, 0, 0, 0.5f},
        {0, 0, 1, 0, 0.0f},
        {1, 0, 2, 0, 0.5f},  // odd, even: (ix+1, iz)-(ix, iz+1)
        {1, 0, 1, 1, 0.5f},
        {1, 0, 2, 1, 0.0f},
        {0, 1, 1, 1, 0.5f},  // even, odd
        {0, 1, 0, 1, 0.0f},
        {1, 1, 1, 1, 0.5f},  // both odd
        {1, 1, 1, 2, 0.0f},
    };
    std::mt19937 random(1);
    const int n = 5;
    for (const Case &c : cases) {
        TerrainPtr t = field(n, 1.0f, random, 0.0f);
        t->heights[c.raised_x + c.raised_z * n] = 1.0f;
        EXPECT_FLOAT_EQ(terrain_height_at(t.get(), c.cell_x + 0.5f, c.cell_z + 0.5f), c.centre)
            << "cell " << c.cell_x << "," << c.cell_z << " raised " << c.raised_x << "," << c.raised_z;
    }
    // Every tile is a fan around its centre: all eight triangles touch it.
    TerrainPtr t = field(n, 1.0f, random, 0.0f);
    t->heights[1 + 1 * n] = 1.0f;
    for (float dx : {0.3f, 1.7f})
        for (float dz : {0.1f, 0.9f, 1.1f, 1.9f})
            EXPECT_GT(terrain_height_at(t.get(), dx, dz), 0.0f) << dx << ", " << dz;
}
