// The level-of-detail drawing over the default track: the fans terrain_draw
// sends to GL, caught as they are sent, cover the field once without cracks
// from any camera, and the threshold rebuild gives the same table whether it
// runs at once or in slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "resources/shared_state.h"
#include "resources/test_gl_context.h"
#include "terrain/terrain_ground.h"
#include "terrain/terrain_lod.h"
#include "terrain_fixture.h"

using terrain_test::as_text;
using terrain_test::ConsoleCapture;
using terrain_test::make_terrain;
using terrain_test::TerrainPtr;
using terrain_test::TrackFiles;

namespace {

// Vertex numbers of one drawn triangle, in the order drawn.
using Triangle = std::array<int, 3>;

// Every fan of one terrain_draw as the drawing path hands it to GL.
class FanCapture {
public:
    FanCapture() : watcher_{&FanCapture::take, this} { terrain_fan_watcher = &watcher_; }
    ~FanCapture() { terrain_fan_watcher = nullptr; }
    FanCapture(const FanCapture &) = delete;
    FanCapture &operator=(const FanCapture &) = delete;

    struct Fan {
        std::vector<float> positions, texcoords;
        unsigned texture;
    };
    std::vector<Fan> fans;

private:
    static void take(void *context, const float *positions, const float *texcoords, int count, unsigned texture)
    {
        static_cast<FanCapture *>(context)->fans.push_back(
            {std::vector<float>(positions, positions + 3 * count), std::vector<float>(texcoords, texcoords + 2 * count),
             texture});
    }
    TerrainFanWatcher watcher_;
};

// The triangles of the captured fans as vertex numbers. Every vertex must sit
// exactly on a grid point at its stored height and every fan inside the
// ground texture it is drawn with; the first fault found goes to *fault.
std::vector<Triangle> fan_triangles(const Terrain &t, const std::vector<FanCapture::Fan> &fans, std::string *fault)
{
    std::vector<Triangle> triangles;
    const int n = t.size;
    for (const FanCapture::Fan &fan : fans) {
        const int count = static_cast<int>(fan.positions.size() / 3);
        std::vector<int> ids(count);
        for (int i = 0; i < count; i++) {
            const float *p = &fan.positions[3 * i];
            const int vx = static_cast<int>(std::lround(p[0] / t.spacing));
            const int vz = static_cast<int>(std::lround(p[2] / t.spacing));
            const bool on_grid = vx >= 0 && vz >= 0 && vx < n && vz < n &&
                                 p[0] == static_cast<float>(vx) * t.spacing &&
                                 p[2] == static_cast<float>(vz) * t.spacing &&
                                 p[1] == t.heights[vx + static_cast<size_t>(vz) * n];
            if (fault->empty() && !on_grid)
                *fault = "vertex off the grid or off its height at " + std::to_string(vx) + "," + std::to_string(vz);
            const float s = fan.texcoords[2 * i], tc = fan.texcoords[2 * i + 1];
            if (fault->empty() && !(s >= 0.0f && s <= 1.0f && tc >= 0.0f && tc <= 1.0f))
                *fault = "fan reaches outside its ground texture at " + std::to_string(vx) + "," + std::to_string(vz);
            ids[i] = vx + vz * n;
        }
        for (int i = 1; i + 1 < count; i++)
            triangles.push_back({ids[0], ids[i], ids[i + 1]});
    }
    return triangles;
}

int64_t twice_area(const Terrain &t, const Triangle &tri)
{
    const int n = t.size;
    const int64_t ax = tri[0] % n, az = tri[0] / n, bx = tri[1] % n, bz = tri[1] / n, cx = tri[2] % n, cz = tri[2] / n;
    return (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
}

uint64_t edge_key(int a, int b)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// Checks that the triangles tile the field exactly once: all wound the same
// way and none degenerate, every directed edge used once, every edge inside
// the field used by exactly two triangles (one each way, so no T-junction
// leaves an edge without its partner), and the areas summing to the field's.
std::string check_tiles_field(const Terrain &t, const std::vector<Triangle> &triangles)
{
    const int n = t.size;
    std::unordered_set<uint64_t> edges;
    edges.reserve(triangles.size() * 3);
    int64_t area = 0;
    int64_t sign = 0;
    for (const Triangle &tri : triangles) {
        const int64_t a = twice_area(t, tri);
        if (a == 0)
            return "a degenerate triangle";
        if (sign == 0)
            sign = a > 0 ? 1 : -1;
        if ((a > 0 ? 1 : -1) != sign)
            return "triangles wound both ways (the field is covered twice somewhere)";
        area += a;
        for (int k = 0; k < 3; k++)
            if (!edges.insert(edge_key(tri[k], tri[(k + 1) % 3])).second)
                return "an edge drawn twice the same way (overlapping fans)";
    }
    auto on_border = [&](int a, int b) {
        const int ax = a % n, az = a / n, bx = b % n, bz = b / n;
        return (ax == bx && (ax == 0 || ax == n - 1)) || (az == bz && (az == 0 || az == n - 1));
    };
    for (uint64_t key : edges) {
        const int a = static_cast<int>(key >> 32), b = static_cast<int>(key & 0xffffffffu);
        if (!edges.count(edge_key(b, a)) && !on_border(a, b))
            return "an open edge inside the field from " + std::to_string(a % n) + "," + std::to_string(a / n) +
                   " to " + std::to_string(b % n) + "," + std::to_string(b / n) + " (a crack or a T-junction)";
    }
    const int64_t field = 2 * static_cast<int64_t>(n - 1) * (n - 1);
    if (area * sign != field)
        return "the triangles cover " + std::to_string(area * sign) + " half cells of " + std::to_string(field);
    return "";
}

// The default track loaded once for the whole suite, with GL.
class TerrainLod : public GlTest {
protected:
    static void SetUpTestSuite()
    {
        saved_ = options;
        options.ground_detail = 0.125f / 50;  // the settings' default detail
        options.ground_texture_size = 64;
        options.ground_texture_skip = 0;
        options.no_vertex_arrays = 0;
    }
    static void TearDownTestSuite()
    {
        terrain_.reset();
        options = saved_;
    }
    void SetUp() override
    {
        GlTest::SetUp();
        if (!terrain_) {
            terrain_ = make_terrain();
            ConsoleCapture capture;
            ASSERT_EQ(terrain_load(terrain_.get(), "@rabbithill"), 1) << as_text(capture.lines());
        }
    }

    // The triangles one frame draws from the camera; checks the vertices.
    std::vector<Triangle> draw(const float pos[3], const float dir[3])
    {
        Terrain &t = *terrain_;
        std::copy(pos, pos + 3, t.camera_pos);
        std::copy(dir, dir + 3, t.camera_dir);
        FanCapture capture;
        terrain_draw(&t);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        std::string fault;
        std::vector<Triangle> triangles = fan_triangles(t, capture.fans, &fault);
        EXPECT_EQ(fault, "") << "camera " << pos[0] << " " << pos[1] << " " << pos[2];
        return triangles;
    }

    static TerrainPtr terrain_;
    static StartOptions saved_;
};

TerrainPtr TerrainLod::terrain_;
StartOptions TerrainLod::saved_;

// Camera places over and around the field: a few chosen ones (the middle,
// low and high, the borders, outside past either end, far away) and
// random ones, each with a random direction of view.
struct CameraCase {
    float pos[3];
    float dir[3];
};

std::vector<CameraCase> camera_cases(const Terrain &t, int random_count)
{
    const float e = t.extent, mid = e / 2;
    std::vector<CameraCase> cases = {
        {{mid, terrain_height_at(&t, mid, mid) + 3, mid}, {0, -0.2f, 1}},
        {{mid + 7.3f, 400, mid - 3.1f}, {0, -1, 0}},
        {{0, 30, 0}, {1, -0.3f, 1}},
        {{e, 10, e * 0.3f}, {-1, 0, 0}},
        {{-60.5f, 20, -33.7f}, {1, -0.1f, 0.7f}},  // outside, below zero in both cells
        {{e + 45, 15, e * 0.7f}, {-1, -0.2f, -0.3f}},
        {{-5000, 50, e * 0.5f}, {1, 0, 0}},
        {{1e7f, 1e6f, -1e7f}, {-1, -0.1f, 1}},
    };
    std::mt19937 random(25);
    std::uniform_real_distribution<float> place(-0.15f * e, 1.15f * e), up(1, 300), unit(-1, 1);
    for (int i = 0; i < random_count; i++) {
        CameraCase c{};
        c.pos[0] = place(random);
        c.pos[2] = place(random);
        c.pos[1] = terrain_height_at(&t, c.pos[0], c.pos[2]) + up(random);
        for (float &d : c.dir)
            d = unit(random);
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

// From every camera the unculled frame tiles the field exactly once, and the
// frame with the camera's direction draws a part of those very triangles,
// leaving out only triangles wholly behind the camera.
TEST_F(TerrainLod, DrawnFansCoverTheFieldOnceFromAnyCamera)
{
    Terrain &t = *terrain_;
    const float all[3] = {0, 0, 0};
    int finest = 0;
    // At the settings' default detail the thresholds pick the nodes near the
    // camera; at a low detail the window textures' nodes do.
    const float default_detail = t.lod_detail;
    const std::vector<CameraCase> cases = camera_cases(t, 24);
    for (size_t i = 0; i < cases.size(); i++) {
        const CameraCase &c = cases[i];
        if (i == cases.size() / 2) {
            t.lod_detail = 1000;
            t.edit_generation++;
            terrain_rebuild_thresholds(&t, TERRAIN_UNLIMITED_BUDGET);
        }
        SCOPED_TRACE(testing::Message() << "camera " << c.pos[0] << " " << c.pos[1] << " " << c.pos[2] << " detail "
                                        << t.lod_detail);
        std::vector<Triangle> whole = draw(c.pos, all);
        ASSERT_EQ(check_tiles_field(t, whole), "");
        EXPECT_GT(t.stat_ground_polygons, static_cast<int>(whole.size()));
        finest = std::max(finest, static_cast<int>(whole.size()));

        std::vector<Triangle> culled = draw(c.pos, c.dir);
        std::unordered_set<uint64_t> drawn;
        auto key = [](const Triangle &tri) {
            // Rotated to start at its smallest vertex: the same triangle drawn
            // from another corner gives the same key.
            int k = static_cast<int>(std::min_element(tri.begin(), tri.end()) - tri.begin());
            return (static_cast<uint64_t>(tri[k]) << 42) ^ (static_cast<uint64_t>(tri[(k + 1) % 3]) << 21) ^
                   static_cast<uint64_t>(tri[(k + 2) % 3]);
        };
        for (const Triangle &tri : culled)
            drawn.insert(key(tri));
        std::unordered_set<uint64_t> unculled;
        for (const Triangle &tri : whole)
            unculled.insert(key(tri));
        for (uint64_t k : drawn)
            ASSERT_TRUE(unculled.count(k)) << "the culled frame drew a triangle the whole frame does not have";
        for (const Triangle &tri : whole) {
            if (drawn.count(key(tri)))
                continue;
            for (int v : tri) {
                const float p[3] = {static_cast<float>(v % t.size) * t.spacing, t.heights[v],
                                    static_cast<float>(v / t.size) * t.spacing};
                const float along = (p[0] - c.pos[0]) * c.dir[0] + (p[1] - c.pos[1]) * c.dir[1] +
                                    (p[2] - c.pos[2]) * c.dir[2];
                ASSERT_LT(along, 0.0f) << "a triangle in front of the camera was culled";
            }
        }
    }
    // Near the ground the thresholds ask for far more than the forced coarse
    // nodes and the window nodes would draw.
    EXPECT_GT(finest, 5000);
    t.lod_detail = default_detail;
    t.edit_generation++;
    terrain_rebuild_thresholds(&t, TERRAIN_UNLIMITED_BUDGET);
}

// At and beyond every side and corner of the field, low and high, looking
// out, in and along the side: the ground goes on beyond the field. The quads
// past the border start on the very border edges the fans draw (so no crack
// opens at the seam), carry the border heights flat outwards, and cover,
// once each, every point beyond the field in front of the camera out to the
// far plane; the field's own fans still tile it exactly once. The editor's
// map (no direction of view) draws the field alone.
TEST_F(TerrainLod, TheGroundGoesOnBeyondEverySideAndCorner)
{
    Terrain &t = *terrain_;
    const float e = t.extent;
    const int n = t.size;
    std::vector<FanCapture::Fan> skirt;
    TerrainFanWatcher skirt_watcher = {[](void *context, const float *positions, const float *texcoords, int count,
                                          unsigned texture) {
                                           static_cast<std::vector<FanCapture::Fan> *>(context)->push_back(
                                               {std::vector<float>(positions, positions + 3 * count),
                                                std::vector<float>(texcoords, texcoords + 2 * count), texture});
                                       },
                                       &skirt};
    terrain_skirt_watcher = &skirt_watcher;

    const float all[3] = {0, 0, 0};
    const float middle[3] = {e / 2, 100, e / 2};
    draw(middle, all);
    EXPECT_TRUE(skirt.empty()) << "the map view drew ground beyond the field";

    // The places: the middles of the sides and the corners, as (x, z) in
    // units of the side, and the way out of the field there.
    const float places[8][4] = {{0, 0.5f, -1, 0}, {1, 0.5f, 1, 0},   {0.5f, 0, 0, -1}, {0.5f, 1, 0, 1},
                                {0, 0, -1, -1},   {1, 0, 1, -1},     {0, 1, -1, 1},    {1, 1, 1, 1}};
    int cameras = 0;
    for (const auto &place : places)
        for (float beyond : {0.0f, 40.0f, 3000.0f})
            for (float up : {2.0f, 400.0f})
                for (int look = 0; look < 3; look++) {
                    float out[2] = {place[2], place[3]};
                    const float length = std::hypot(out[0], out[1]);
                    out[0] /= length, out[1] /= length;
                    float pos[3] = {place[0] * e + out[0] * beyond, 0, place[1] * e + out[1] * beyond};
                    pos[1] = terrain_height_at(&t, pos[0], pos[2]) + up;
                    // Out, back in, and along the side, a little downwards.
                    float dir[3] = {out[0], -0.15f, out[1]};
                    if (look == 1)
                        dir[0] = -out[0], dir[2] = -out[1];
                    else if (look == 2)
                        dir[0] = -out[1], dir[2] = out[0];
                    SCOPED_TRACE(testing::Message() << "camera " << pos[0] << " " << pos[1] << " " << pos[2]
                                                    << " looking " << dir[0] << " " << dir[2]);
                    // The field's border edges, as the fans draw them: all of
                    // them (the map view culls nothing and the choice of nodes
                    // does not depend on the view's direction), and those of
                    // the frame looking the camera's way.
                    auto border_edges_of = [n](const std::vector<Triangle> &triangles) {
                        std::unordered_set<uint64_t> edges;
                        for (const Triangle &tri : triangles)
                            for (int k = 0; k < 3; k++) {
                                const int a = tri[k], b = tri[(k + 1) % 3];
                                const int ax = a % n, az = a / n, bx = b % n, bz = b / n;
                                if ((ax == bx && (ax == 0 || ax == n - 1)) || (az == bz && (az == 0 || az == n - 1)))
                                    edges.insert(edge_key(a, b));
                            }
                        return edges;
                    };
                    const std::vector<Triangle> whole = draw(pos, all);
                    ASSERT_EQ(check_tiles_field(t, whole), "");
                    const std::unordered_set<uint64_t> all_border_edges = border_edges_of(whole);
                    skirt.clear();
                    const std::unordered_set<uint64_t> border_edges = border_edges_of(draw(pos, dir));
                    cameras++;
                    // Each quad: two border vertices and the same two carried
                    // out past the field at their heights.
                    struct Quad {
                        float x[4], z[4];
                    };
                    std::vector<Quad> quads;
                    std::unordered_set<uint64_t> seams;
                    for (const FanCapture::Fan &fan : skirt) {
                        ASSERT_EQ(fan.positions.size(), 12u);
                        Quad q;
                        int inner[4];
                        int inner_count = 0;
                        for (int i = 0; i < 4; i++) {
                            const float *p = &fan.positions[3 * i];
                            q.x[i] = p[0], q.z[i] = p[2];
                            const float cx = std::clamp(p[0], 0.0f, e), cz = std::clamp(p[2], 0.0f, e);
                            const int vx = static_cast<int>(std::lround(cx / t.spacing));
                            const int vz = static_cast<int>(std::lround(cz / t.spacing));
                            ASSERT_EQ(p[1], t.heights[vx + static_cast<size_t>(vz) * n])
                                << "not the height of the border vertex it goes out from";
                            const bool on_field = p[0] >= 0 && p[0] <= e && p[2] >= 0 && p[2] <= e;
                            inner[i] = on_field ? vx + vz * n : -1;
                            inner_count += on_field;
                        }
                        // A corner quad starts at one vertex, a side's at two:
                        // its edge along the border, in its winding.
                        ASSERT_GE(inner_count, 1);
                        for (int i = 0; i < 4; i++)
                            if (inner_count == 2 && inner[i] >= 0 && inner[(i + 1) % 4] >= 0)
                                seams.insert(edge_key(inner[i], inner[(i + 1) % 4]));
                        const float area = (q.x[1] - q.x[0]) * (q.z[2] - q.z[0]) - (q.z[1] - q.z[0]) * (q.x[2] - q.x[0]);
                        ASSERT_LT(area, 0.0f) << "a quad wound against the fans";
                        quads.push_back(q);
                    }
                    // No crack at the seam: every border edge of a fan that
                    // reaches in front of the camera has its quad, turned the
                    // other way (the two share the edge).
                    for (uint64_t key : border_edges) {
                        const int a = static_cast<int>(key >> 32), b = static_cast<int>(key & 0xffffffffu);
                        bool in_front = false;
                        for (int v : {a, b}) {
                            const float p[3] = {static_cast<float>(v % n) * t.spacing, t.heights[v],
                                                static_cast<float>(v / n) * t.spacing};
                            in_front = in_front || (p[0] - pos[0]) * dir[0] + (p[1] - pos[1]) * dir[1] +
                                                           (p[2] - pos[2]) * dir[2] >
                                                       0.0f;
                        }
                        if (in_front) {
                            ASSERT_TRUE(seams.count(edge_key(b, a)))
                                << "a border edge without its ground beyond, at " << a % n << "," << a / n;
                        }
                    }
                    for (uint64_t key : seams)
                        ASSERT_TRUE(all_border_edges.count(edge_key(static_cast<int>(key & 0xffffffffu),
                                                                static_cast<int>(key >> 32))))
                            << "a quad starts on an edge the fans do not draw";
                    // Every point beyond the field, in front of the camera and
                    // within the far plane's 5000 ft, lies in exactly one quad.
                    auto inside = [](const Quad &q, float x, float z) {
                        int sign = 0;
                        for (int i = 0; i < 4; i++) {
                            const int j = (i + 1) % 4;
                            const float c = (q.x[j] - q.x[i]) * (z - q.z[i]) - (q.z[j] - q.z[i]) * (x - q.x[i]);
                            if (c == 0)
                                continue;
                            const int s = c > 0 ? 1 : -1;
                            if (sign != 0 && s != sign)
                                return false;
                            sign = s;
                        }
                        return true;
                    };
                    std::mt19937 random(cameras);
                    std::uniform_real_distribution<float> angle(0, 2 * static_cast<float>(M_PI)), reach(1, 4990);
                    int checked = 0;
                    for (int i = 0; i < 400; i++) {
                        const float a = angle(random), r = reach(random);
                        const float x = pos[0] + r * std::cos(a), z = pos[2] + r * std::sin(a);
                        const float ahead = (x - pos[0]) * dir[0] + (z - pos[2]) * dir[2];
                        if (ahead < 200 || (x >= -0.01f && x <= e + 0.01f && z >= -0.01f && z <= e + 0.01f))
                            continue;
                        int covering = 0;
                        for (const Quad &q : quads)
                            covering += inside(q, x, z);
                        ASSERT_EQ(covering, 1) << "beyond the field at " << x << " " << z;
                        checked++;
                    }
                    EXPECT_GT(checked, 0);
                }
    terrain_skirt_watcher = nullptr;
}

// The immediate-mode path draws the very fans of the array path, and GL
// receives those triangles: caught in feedback mode through a projection
// that holds the whole field, they are the captured ones.
TEST_F(TerrainLod, BothPathsDrawTheCapturedTriangles)
{
    Terrain &t = *terrain_;
    const float x = t.extent * 0.3f, z = t.extent * 0.6f;
    const float pos[3] = {x, terrain_height_at(&t, x, z) + 6, z};
    const float dir[3] = {0.4f, -0.3f, -0.8f};
    std::vector<Triangle> arrays = draw(pos, dir);
    options.no_vertex_arrays = 1;
    std::vector<Triangle> immediate = draw(pos, dir);
    EXPECT_EQ(immediate, arrays);
    // GL may start a fan's triangles at another corner; the winding stays.
    auto rotated = [](Triangle tri) {
        std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
        return tri;
    };
    std::vector<Triangle> drawn;
    for (const Triangle &tri : arrays)
        drawn.push_back(rotated(tri));

    // Eye x, y, z = world x, z, height: the field fills the view volume.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, t.extent, 0, t.extent, -(t.max_height + 1), -(t.min_height - 1));
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    const GLfloat swap_axes[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    glLoadMatrixf(swap_axes);
    glDisable(GL_CULL_FACE);
    std::vector<GLfloat> feedback(arrays.size() * 11 + (1 << 16));
    glFeedbackBuffer(static_cast<GLsizei>(feedback.size()), GL_3D, feedback.data());
    for (int path = 0; path < 2; path++) {
        options.no_vertex_arrays = path;
        glRenderMode(GL_FEEDBACK);
        std::copy(pos, pos + 3, t.camera_pos);
        std::copy(dir, dir + 3, t.camera_dir);
        terrain_draw(&t);
        const GLint values = glRenderMode(GL_RENDER);
        ASSERT_GT(values, 0);
        std::vector<Triangle> received;
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        for (GLint k = 0; k < values;) {
            ASSERT_EQ(feedback[k], static_cast<GLfloat>(GL_POLYGON_TOKEN));
            const int count = static_cast<int>(feedback[k + 1]);
            // The ground beyond the field, clipped by the field's volume,
            // leaves at most slivers on the field's border.
            int on_border = 0;
            std::vector<int> vertices;
            for (int v = 0; v < count; v++) {
                const float wx = feedback[k + 2 + 3 * v], wy = feedback[k + 3 + 3 * v];
                const float gx = (wx - viewport[0]) / viewport[2] * (t.size - 1);
                const float gz = (wy - viewport[1]) / viewport[3] * (t.size - 1);
                vertices.push_back(static_cast<int>(std::lround(gx)) + static_cast<int>(std::lround(gz)) * t.size);
                on_border += std::fabs(gx) < 0.01f || std::fabs(gz) < 0.01f || std::fabs(gx - (t.size - 1)) < 0.01f ||
                             std::fabs(gz - (t.size - 1)) < 0.01f;
            }
            k += 2 + 3 * count;
            if (on_border == count)
                continue;
            ASSERT_EQ(count, 3);
            received.push_back(rotated({vertices[0], vertices[1], vertices[2]}));
        }
        EXPECT_EQ(received, drawn) << "path " << path;
    }
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    options.no_vertex_arrays = 0;
}

namespace {

class ThresholdRebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = options;
        options.ground_detail = 0.0025f;
        terrain_gl_uploads = 0;
    }
    void TearDown() override
    {
        terrain_gl_uploads = 1;
        options = saved_;
    }

    static size_t node_count(const Terrain &t) { return terrain_node_index(t.levels + 1, 0, 0); }
    static std::vector<float> table(const Terrain &t)
    {
        return std::vector<float>(t.lod_thresholds, t.lod_thresholds + node_count(t));
    }
    // The table an unlimited rebuild gives for the heights as they stand.
    static std::vector<float> full_table(Terrain *t)
    {
        t->edit_generation++;
        EXPECT_EQ(terrain_rebuild_thresholds(t, TERRAIN_UNLIMITED_BUDGET), 1);
        return table(*t);
    }
    // A rebuild in slices of `budget`; the table in use stays `before` until
    // the call that completes it. Returns the number of calls.
    static int sliced(Terrain *t, int budget, const std::vector<float> &before)
    {
        int calls = 1;
        while (!terrain_rebuild_thresholds(t, budget)) {
            calls++;
            if (calls % 251 == 0) {
                EXPECT_TRUE(table(*t) == before) << "the table in use changed before the rebuild completed";
            }
        }
        return calls;
    }
    // Raises a hill of `height` feet around vertex (cx, cz).
    static void raise(Terrain *t, int cx, int cz, float height)
    {
        for (int z = std::max(cz - 20, 0); z <= std::min(cz + 20, t->size - 1); z++)
            for (int x = std::max(cx - 20, 0); x <= std::min(cx + 20, t->size - 1); x++) {
                const float d = std::hypot(static_cast<float>(x - cx), static_cast<float>(z - cz)) / 20;
                t->heights[x + static_cast<size_t>(z) * t->size] += height * std::max(0.0f, 1 - d * d);
            }
    }

    StartOptions saved_{};
};

}  // namespace

// Slices of any size end with exactly the table of one unlimited rebuild,
// and the table in use changes only when the new one is complete.
TEST_F(ThresholdRebuild, SlicedRebuildEqualsTheFullOne)
{
    std::string dir = testdata::make_temp_dir("lod");
    TrackFiles::standard().write(dir + "/small");
    struct Case {
        const char *folder;
        int budget;
    };
    const Case cases[] = {
        {"small", 0}, {"small", 37}, {"small", 1000}, {"small", 65536}, {"@rabbithill", TERRAIN_REFRESH_BUDGET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.folder << " budget " << c.budget);
        TerrainPtr t = make_terrain();
        const std::string folder = c.folder[0] == '@' ? c.folder : dir + "/" + c.folder;
        ASSERT_EQ(terrain_load(t.get(), folder.c_str()), 1);
        const std::vector<float> loaded = table(*t);
        for (float v : loaded)
            ASSERT_TRUE(std::isfinite(v) && v > 0);

        raise(t.get(), t->size / 3, t->size / 2, 25);
        t->edit_generation++;
        const int calls = sliced(t.get(), c.budget, loaded);
        const std::vector<float> result = table(*t);
        EXPECT_FALSE(result == loaded) << "the edit changed no threshold";
        EXPECT_TRUE(result == full_table(t.get())) << "after " << calls << " calls";
        if (c.budget == TERRAIN_REFRESH_BUDGET) {
            EXPECT_GT(calls, 4);
            EXPECT_LT(calls, 120) << "the refresh step rebuilds the default track within two seconds";
        }
    }
    std::filesystem::remove_all(dir);
}

// An edit made while a rebuild runs: the running rebuild still completes
// (for the generation it started with), the next one takes the edit in, and
// the end is the full table of the final heights.
TEST_F(ThresholdRebuild, EditDuringARebuildTakesEffectAfterTheNextOne)
{
    std::string dir = testdata::make_temp_dir("lod");
    TrackFiles::standard().write(dir + "/small");
    TerrainPtr t = make_terrain();
    ASSERT_EQ(terrain_load(t.get(), (dir + "/small").c_str()), 1);
    EXPECT_EQ(t->lod_pass_generation, 1) << "the load completes the rebuild for the first generation";

    raise(t.get(), 60, 60, 30);
    t->edit_generation = 2;
    ASSERT_EQ(terrain_rebuild_thresholds(t.get(), 5000), 0);
    EXPECT_EQ(t->lod_pass_generation, -2);
    raise(t.get(), 200, 180, -30);
    t->edit_generation = 3;
    while (!terrain_rebuild_thresholds(t.get(), 5000)) {
    }
    EXPECT_EQ(t->lod_pass_generation, 2) << "the running rebuild finished for its own generation";
    const std::vector<float> after_first = table(*t);
    ASSERT_EQ(terrain_rebuild_thresholds(t.get(), 5000), 0) << "the next call starts the rebuild for the edit";
    while (!terrain_rebuild_thresholds(t.get(), 5000))
        EXPECT_TRUE(table(*t) == after_first);
    EXPECT_EQ(t->lod_pass_generation, 3);
    EXPECT_EQ(terrain_rebuild_thresholds(t.get(), 5000), 1) << "current: nothing more to do";
    const std::vector<float> result = table(*t);
    EXPECT_TRUE(result == full_table(t.get()));
    std::filesystem::remove_all(dir);
}

// A detail setting of 0 (or below, or NaN) is taken as the smallest
// divisor, so the thresholds stay finite numbers; an infinite one (the
// slider at 0) gives the least detail.
TEST_F(ThresholdRebuild, DetailSettingsThatCannotDivide)
{
    std::string dir = testdata::make_temp_dir("lod");
    TrackFiles::standard().write(dir + "/small");
    const float cases[] = {INFINITY, 0.0f, -1.0f, NAN, 0.0025f};
    std::vector<float> least;
    for (float detail : cases) {
        SCOPED_TRACE(detail);
        options.ground_detail = detail;
        TerrainPtr t = make_terrain();
        ASSERT_EQ(terrain_load(t.get(), (dir + "/small").c_str()), 1);
        if (!(detail > 0)) {
            EXPECT_EQ(t->lod_detail, TERRAIN_MIN_LOD_DETAIL);
        }
        const std::vector<float> thresholds = table(*t);
        for (float v : thresholds)
            ASSERT_TRUE(std::isfinite(v) && v > 0) << v;
        if (std::isinf(detail)) {
            least = thresholds;
        } else {
            ASSERT_EQ(thresholds.size(), least.size());
            for (size_t i = 0; i < least.size(); i++)
                ASSERT_GE(thresholds[i], least[i]) << "more detail never lowers a threshold";
        }
    }
    std::filesystem::remove_all(dir);
}
