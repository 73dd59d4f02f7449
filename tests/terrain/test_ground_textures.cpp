// Ground textures over the default track and a small field: the framebuffer
// and the copy path render the same pixels, drawn frames show ground
// everywhere, the windows follow the camera, low-detail blocks upload what
// the shading holds, and the decal index lists what lies in a rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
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

// A colour no ground texture, decal or shading of the data set produces: a
// texel left in it was never drawn.
constexpr unsigned char MARKER[3] = {255, 0, 255};

using Pixels = std::vector<unsigned char>;

int marker_texels(const Pixels &pixels)
{
    int count = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3)
        count += std::memcmp(&pixels[i], MARKER, 3) == 0;
    return count;
}

Pixels texture_pixels(unsigned texture, int size)
{
    Pixels pixels(static_cast<size_t>(size) * size * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

void fill_with_marker(unsigned texture, int size)
{
    Pixels pixels(static_cast<size_t>(size) * size * 3);
    for (size_t i = 0; i < pixels.size(); i += 3)
        std::memcpy(&pixels[i], MARKER, 3);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void clear_to_marker()
{
    glClearColor(MARKER[0] / 255.0f, MARKER[1] / 255.0f, MARKER[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// A camera at `eye` looking straight down with the given half angle of view.
void look_down(const float eye[3], float half_angle)
{
    glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double near = 0.25, w = near * std::tan(half_angle);
    glFrustum(-w, w, -w, w, near, 5000.0);
    glMatrixMode(GL_MODELVIEW);
    // Eye axes: right +x, up -z, back +y.
    const GLfloat view[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, -eye[0], eye[2], -eye[1], 1};
    glLoadMatrixf(view);
}

// The triangles of one terrain_draw as their centroids (in vertex steps),
// each with the ground texture its fan was drawn with.
struct DrawnTriangle {
    float x, z;
    unsigned texture;
};

class TriangleTextures {
public:
    TriangleTextures() : watcher_{&TriangleTextures::take, this} { terrain_fan_watcher = &watcher_; }
    ~TriangleTextures() { terrain_fan_watcher = nullptr; }
    TriangleTextures(const TriangleTextures &) = delete;
    TriangleTextures &operator=(const TriangleTextures &) = delete;
    std::vector<DrawnTriangle> triangles;
    float spacing = 1;

private:
    static void take(void *context, const float *p, const float *, int count, unsigned texture)
    {
        auto *self = static_cast<TriangleTextures *>(context);
        for (int i = 1; i + 1 < count; i++) {
            const float x = (p[0] + p[3 * i] + p[3 * i + 3]) / 3, z = (p[2] + p[3 * i + 2] + p[3 * i + 5]) / 3;
            self->triangles.push_back({x / self->spacing, z / self->spacing, texture});
        }
    }
    TerrainFanWatcher watcher_;
};

// Updates the ground textures until no window texture is invalid.
void fill_windows(Terrain *t)
{
    for (int frame = 0; frame < 200; frame++) {
        terrain_update_ground_textures(t);
        bool all = true;
        for (int level = 0; level < TERRAIN_WINDOW_LEVELS; level++)
            for (int slot = 0; slot < TERRAIN_WINDOW_SLOTS; slot++)
                all = all && t->window_valid[level][slot];
        if (all)
            return;
    }
    ADD_FAILURE() << "the windows never became valid";
}

int valid_count(const Terrain &t, int level)
{
    int count = 0;
    for (int slot = 0; slot < TERRAIN_WINDOW_SLOTS; slot++)
        count += t.window_valid[level][slot];
    return count;
}

class DefaultTrackGround : public GlTest {
protected:
    static void SetUpTestSuite()
    {
        saved_ = options;
        options.ground_detail = 0.0025f;
        options.ground_texture_size = GL_TEST_SIZE;  // the copy path needs it inside the window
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
            ASSERT_TRUE(gl_caps.framebuffer_object) << "the test renderer offers framebuffer objects";
            terrain_ = make_terrain();
            ConsoleCapture capture;
            ASSERT_EQ(terrain_load(terrain_.get(), "@rabbithill"), 1) << as_text(capture.lines());
            ASSERT_NE(terrain_->framebuffer, 0u);
            ASSERT_EQ(terrain_->ground_texture_size, GL_TEST_SIZE);
        }
    }

    // The texture a render of the tiles gives: into a texture holding the
    // marker, with the back buffer holding it too.
    Pixels render(int x0, int z0, int n)
    {
        Terrain *t = terrain_.get();
        unsigned texture = terrain_make_placeholder_texture(t, 4, 100);
        EXPECT_NE(texture, 0u);
        fill_with_marker(texture, t->ground_texture_size);
        clear_to_marker();
        t->stat_decals = 0;
        terrain_render_ground_texture(t, texture, x0, z0, n);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Pixels pixels = texture_pixels(texture, t->ground_texture_size);
        GLuint id = texture;
        glDeleteTextures(1, &id);
        return pixels;
    }

    static TerrainPtr terrain_;
    static StartOptions saved_;
};

TerrainPtr DefaultTrackGround::terrain_;
StartOptions DefaultTrackGround::saved_;

}  // namespace

// One window slot (8 x 8 tiles) and one coarse texture (64 x 64 tiles),
// both under the track's first ruts: the framebuffer object and the copy
// from the back buffer give the same pixels, with ground in every texel.
TEST_F(DefaultTrackGround, FramebufferAndCopyPathsGiveTheSameTexture)
{
    Terrain *t = terrain_.get();
    const Decal *rut = static_cast<const Decal *>(dynarray_at(&t->decals, 0));
    ASSERT_NE(rut, nullptr);
    const int tx = static_cast<int>(rut->x / t->tile_size), tz = static_cast<int>(rut->z / t->tile_size);
    struct Case {
        const char *what;
        int x0, z0, n;
    };
    const Case cases[] = {{"window slot", tx & ~7, tz & ~7, 8}, {"coarse texture", tx & ~63, tz & ~63, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pixels framebuffer = render(c.x0, c.z0, c.n);
        EXPECT_GT(t->stat_decals, c.n * c.n) << "decals lie on this ground";

        const unsigned fbo = t->framebuffer;
        t->framebuffer = 0;
        Pixels copy = render(c.x0, c.z0, c.n);
        t->framebuffer = fbo;

        EXPECT_EQ(marker_texels(framebuffer), 0);
        EXPECT_EQ(marker_texels(copy), 0);
        ASSERT_EQ(framebuffer.size(), copy.size());
        int differing = 0;
        for (size_t i = 0; i < copy.size(); i++)
            differing += framebuffer[i] != copy[i];
        EXPECT_EQ(differing, 0) << "of " << copy.size() << " bytes";
        EXPECT_GT(std::set<unsigned char>(copy.begin(), copy.end()).size(), 8u) << "the texture shows ground";
    }
}

// Frames looking down on the field from high and low, in the middle and by
// the corner: every pixel is ground (no crack, no uncovered texel), and the
// fans under each valid window texture are drawn with it or a finer one.
TEST_F(DefaultTrackGround, DrawnFramesShowGroundEverywhere)
{
    Terrain *t = terrain_.get();
    struct Case {
        float x, z, above, half_angle;
        float detail;  // 0: as loaded
    };
    const float mid = t->extent / 2;
    // Windows follow the camera's place over the ground, not its height, so
    // cameras over the same place reuse the window textures.
    const Case cases[] = {
        {mid, mid, 400, 0.6f, 0},
        {mid + 3.3f, mid - 7.1f, 4, 0.7f, 0},
        {mid + 0.5f, mid - 0.5f, 12, 0.6f, 1000},
        {40, 30, 25, 0.6f, 0},
    };
    const float loaded_detail = t->lod_detail;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "camera " << c.x << " " << c.z << " at " << c.above);
        if (c.detail > 0) {
            t->lod_detail = c.detail;
            t->edit_generation++;
            terrain_rebuild_thresholds(t, TERRAIN_UNLIMITED_BUDGET);
        }
        const float eye[3] = {c.x, terrain_height_at(t, c.x, c.z) + c.above, c.z};
        std::copy(eye, eye + 3, t->camera_pos);
        const float down[3] = {0, -1, 0};
        std::copy(down, down + 3, t->camera_dir);
        fill_windows(t);

        clear_to_marker();
        look_down(eye, c.half_angle);
        glDisable(GL_DEPTH_TEST);
        TriangleTextures drawn;
        drawn.spacing = t->spacing;
        terrain_draw(t);
        Pixels frame(GL_TEST_SIZE * GL_TEST_SIZE * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, GL_TEST_SIZE, GL_TEST_SIZE, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(marker_texels(frame), 0);

        // Texture level of each fan by its texture id.
        auto level_of = [&](unsigned id) {
            for (int level = 0; level < TERRAIN_WINDOW_LEVELS; level++)
                for (unsigned w : t->window_textures[level])
                    if (w == id)
                        return level;
            return TERRAIN_WINDOW_LEVELS;
        };
        int checked = 0;
        for (const DrawnTriangle &tri : drawn.triangles) {
            for (int level = 0; level < TERRAIN_WINDOW_LEVELS; level++) {
                int origin[2];
                terrain_window_origin(t, level, t->camera_cell, origin);
                const float span = static_cast<float>(2 << level);
                const float col = tri.x / span - static_cast<float>(origin[0]);
                const float row = tri.z / span - static_cast<float>(origin[1]);
                if (col < 0 || col >= 4 || row < 0 || row >= 4)
                    continue;
                ASSERT_LE(level_of(tri.texture), level) << "triangle at " << tri.x << "," << tri.z;
                checked++;
                break;
            }
        }
        EXPECT_GT(checked, 16);
        if (c.detail > 0) {
            t->lod_detail = loaded_detail;
            t->edit_generation++;
            terrain_rebuild_thresholds(t, TERRAIN_UNLIMITED_BUDGET);
        }
    }
}

// The low-detail blocks of a field of 2^10 vertex steps: 3 x 3, the last
// column and row 256 texels; a changed shading reaches its block's texture
// through the refresh step, one block a frame, and marks the ground over it.
TEST_F(DefaultTrackGround, LowDetailBlocksUploadTheShading)
{
    Terrain *t = terrain_.get();
    ASSERT_EQ(t->lowdetail_per_side, 3);
    EXPECT_EQ(t->lowdetail_last_scale, 1.0f / 256);
    const int sides[3] = {512, 512, 256};
    for (int b = 0; b < 9; b++) {
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, t->lowdetail_textures[b]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, sides[b % 3]) << b;
        EXPECT_EQ(h, sides[b / 3]) << b;
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    // Paint a square that reaches into blocks (1, 1) and (2, 1).
    const int n = t->size;
    const Pixels saved(t->shading, t->shading + static_cast<size_t>(n) * n * 3);
    for (int z = 500; z < 520; z++)
        for (int x = 880; x < 910; x++) {
            unsigned char *s = t->shading + (static_cast<size_t>(z) * n + x) * 3;
            s[0] = 200;
            s[1] = static_cast<unsigned char>(x);
            s[2] = static_cast<unsigned char>(z);
        }
    std::memset(t->coarse_dirty, 0, 8);
    terrain_mark_lowdetail_dirty(t, 880, 500, 909, 519);
    EXPECT_TRUE(terrain_bit(t->lowdetail_dirty, 4));
    EXPECT_TRUE(terrain_bit(t->lowdetail_dirty, 5));
    terrain_refresh_step(t);
    EXPECT_EQ(terrain_bit(t->lowdetail_dirty, 4) + terrain_bit(t->lowdetail_dirty, 5), 1) << "one block a frame";
    terrain_refresh_step(t);
    EXPECT_FALSE(terrain_bit(t->lowdetail_dirty, 4) || terrain_bit(t->lowdetail_dirty, 5));
    // Coarse textures (128 vertex steps each) over both blocks are dirty.
    for (int cz = 3; cz <= 4; cz++)
        for (int cx = 3; cx <= 7; cx++)
            EXPECT_TRUE(terrain_bit(t->coarse_dirty, static_cast<size_t>(cz) * 8 + cx)) << cx << "," << cz;

    for (int b : {4, 5}) {
        const int bx = b % 3, bz = b / 3, w = sides[bx], h = sides[bz];
        Pixels texels(static_cast<size_t>(w) * h * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, t->lowdetail_textures[b]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        int wrong = 0;
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) {
                const int vx = std::clamp(bx * 448 - 32 + c, 0, n - 1), vz = std::clamp(bz * 448 - 32 + r, 0, n - 1);
                wrong += std::memcmp(&texels[(static_cast<size_t>(r) * w + c) * 3],
                                     t->shading + (static_cast<size_t>(vz) * n + vx) * 3, 3) != 0;
            }
        EXPECT_EQ(wrong, 0) << "block " << b;
    }
    std::memcpy(t->shading, saved.data(), saved.size());
    terrain_mark_lowdetail_dirty(t, 880, 500, 909, 519);
    terrain_upload_lowdetail(t, 0);
}

// The shading multiplies in at its own vertices, in an inner block and in
// the narrower last one: over vertices shaded black the ground texture is
// black, over a grey square it shows the ground.
TEST_F(DefaultTrackGround, ShadingMultipliesInAtItsVertices)
{
    Terrain *t = terrain_.get();
    const int n = t->size;
    const Pixels saved(t->shading, t->shading + static_cast<size_t>(n) * n * 3);
    struct Case {
        const char *what;
        int tx, tz;      // first tile of a coarse texture
        int sx0, sz0;    // the grey square's first vertex; it is 40 x 40
    };
    const Case cases[] = {{"inner block", 256, 256, 560, 580}, {"last block", 448, 0, 960, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int vx0 = 2 * c.tx, vz0 = 2 * c.tz;
        for (int z = vz0; z <= vz0 + 128; z++)
            for (int x = vx0; x <= vx0 + 128; x++) {
                const bool grey = x >= c.sx0 && x < c.sx0 + 40 && z >= c.sz0 && z < c.sz0 + 40;
                std::memset(t->shading + (static_cast<size_t>(z) * n + x) * 3, grey ? 127 : 0, 3);
            }
        terrain_mark_lowdetail_dirty(t, vx0, vz0, vx0 + 128, vz0 + 128);
        terrain_upload_lowdetail(t, 0);
        const Pixels pixels = render(c.tx, c.tz, 64);
        // Texel (px, pz) shows tile (tx + px, tz + pz): vertex 2 px + 1 from
        // the texture's first. With two vertices a texel the shading is read
        // from its first mip level, so texels within four vertices of an edge
        // of the square (or of the painted ground) mix black and grey.
        int inside = 0, outside = 0, lit_inside = 0, black_outside = 0;
        for (int pz = 0; pz < 64; pz++)
            for (int px = 0; px < 64; px++) {
                const int x = vx0 + 2 * px + 1, z = vz0 + 2 * pz + 1;
                const unsigned char *p = &pixels[(static_cast<size_t>(pz) * 64 + px) * 3];
                const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
                if (x >= c.sx0 + 4 && x < c.sx0 + 36 && z >= c.sz0 + 4 && z < c.sz0 + 36) {
                    inside++;
                    lit_inside += !black;
                } else if ((x < c.sx0 - 4 || x >= c.sx0 + 44 || z < c.sz0 - 4 || z >= c.sz0 + 44) && x > vx0 + 4 &&
                           x < vx0 + 124 && z > vz0 + 4 && z < vz0 + 124) {
                    outside++;
                    black_outside += black;
                }
            }
        EXPECT_GT(inside, 200);
        EXPECT_EQ(lit_inside, inside);
        EXPECT_EQ(black_outside, outside);
    }
    std::memcpy(t->shading, saved.data(), saved.size());
    terrain_mark_lowdetail_dirty(t, 0, 0, n - 1, n - 1);
    terrain_upload_lowdetail(t, 0);
}

namespace {

// A field of levels 7 (128 x 128 tiles, 257 x 257 vertices, 2 ft apart).
class SmallFieldGround : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        saved_ = options;
        options.ground_detail = 0.0025f;
        options.ground_texture_size = 32;
        options.ground_texture_skip = 0;
        dir_ = testdata::make_temp_dir("ground");
        TrackFiles::standard().write(dir_ + "/small");
        t_ = make_terrain();
        ConsoleCapture capture;
        ASSERT_EQ(terrain_load(t_.get(), (dir_ + "/small").c_str()), 1) << as_text(capture.lines());
    }
    void TearDown() override
    {
        t_.reset();
        std::filesystem::remove_all(dir_);
        options = saved_;
        GlTest::TearDown();
    }
    void place_camera(float x, float z)
    {
        t_->camera_pos[0] = x;
        t_->camera_pos[1] = 10;
        t_->camera_pos[2] = z;
    }

    TerrainPtr t_;
    std::string dir_;
    StartOptions saved_{};
};

}  // namespace

// After the load every coarse texture is rendered in the first update and the
// windows fill in one texture a frame, coarsest level first; the first frame
// after terrain_refresh_all starts again at slot 0 of level 5.
TEST_F(SmallFieldGround, WindowsFillCoarsestFirst)
{
    Terrain *t = t_.get();
    place_camera(256, 256);
    terrain_update_ground_textures(t);
    EXPECT_EQ(t->coarse_dirty[0] & 0x0f, 0);
    EXPECT_EQ(t->window_valid[5][0], 1);
    EXPECT_EQ(valid_count(*t, 5), 1);
    for (int frame = 1; frame < 16 + 8; frame++)
        terrain_update_ground_textures(t);
    EXPECT_EQ(valid_count(*t, 5), 16);
    EXPECT_EQ(valid_count(*t, 4), 8);
    EXPECT_EQ(valid_count(*t, 0), 0) << "level 0 waits for every coarser level";

    terrain_refresh_all(t);
    terrain_update_ground_textures(t);
    EXPECT_EQ(valid_count(*t, 5), 1);
    EXPECT_EQ(t->window_valid[5][0], 1);
    EXPECT_EQ(valid_count(*t, 4), 0);
}

// Moving the camera one slot of level t along x keeps 12 of the level's 16
// textures valid, each still holding its own ground, and every texture object
// is kept; with the window level skip at 6 nothing is rendered.
TEST_F(SmallFieldGround, WindowsScrollWithTheCamera)
{
    Terrain *t = t_.get();
    const int level = 2, span = 2 << level;  // vertex steps of a slot
    place_camera(200, 180);
    for (int step : {1, -1, -1, 1, 0}) {
        SCOPED_TRACE(step);
        options.ground_texture_skip = 0;
        fill_windows(t);
        options.ground_texture_skip = 6;
        int before[2];
        terrain_window_origin(t, level, t->camera_cell, before);
        std::vector<unsigned> old_textures(t->window_textures[level], t->window_textures[level] + 16);
        std::vector<int> old_valid(t->window_valid[level], t->window_valid[level] + 16);
        ASSERT_EQ(valid_count(*t, level), 16);
        t->camera_pos[0] += static_cast<float>(step * span) * t->spacing;
        terrain_update_ground_textures(t);
        int after[2];
        terrain_window_origin(t, level, t->camera_cell, after);
        ASSERT_EQ(after[0] - before[0], step);
        ASSERT_EQ(after[1], before[1]);
        EXPECT_EQ(std::set<unsigned>(t->window_textures[level], t->window_textures[level] + 16),
                  std::set<unsigned>(old_textures.begin(), old_textures.end()));
        int valid = 0;
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 4; col++) {
                const int slot = col + 4 * row, old_col = col + step;
                if (!t->window_valid[level][slot])
                    continue;
                valid++;
                ASSERT_TRUE(old_col >= 0 && old_col < 4) << "a slot that came into view counts as valid";
                EXPECT_EQ(t->window_textures[level][slot], old_textures[old_col + 4 * row]) << slot;
                EXPECT_TRUE(old_valid[old_col + 4 * row]);
            }
        EXPECT_EQ(valid, step == 0 ? 16 : 12);
        options.ground_texture_skip = 0;
        fill_windows(t);
        options.ground_texture_skip = 6;
    }
    // Far outside, left of and below the field, the windows sit in its corner.
    place_camera(-900, -40);
    terrain_update_ground_textures(t);
    int origin[2];
    terrain_window_origin(t, 0, t->camera_cell, origin);
    EXPECT_EQ(origin[0], 0);
    EXPECT_EQ(origin[1], 0);
    EXPECT_EQ(t->camera_cell[0], -450);
    EXPECT_EQ(t->camera_cell[1], -20);
    for (int l = 0; l < TERRAIN_WINDOW_LEVELS; l++)
        EXPECT_EQ(valid_count(*t, l), l < 4 ? 0 : valid_count(*t, l)) << "nothing rendered with the skip at 6";
}

// Every terrain_draw advances the frame counter that stamps stale window
// textures; it wraps to 1, never to 0 (the mark of an up-to-date texture).
TEST_F(SmallFieldGround, FrameCounterWrapsToOne)
{
    Terrain *t = t_.get();
    place_camera(100, 100);
    t->frame_counter = INT_MAX - 1;
    terrain_draw(t);
    EXPECT_EQ(t->frame_counter, INT_MAX);
    terrain_draw(t);
    EXPECT_EQ(t->frame_counter, 1);
}

namespace {

// Decals on a field without GL: the index and the marks it sets.
class DecalIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = options;
        options.ground_texture_skip = 0;
        terrain_gl_uploads = 0;
        dir_ = testdata::make_temp_dir("decals");
        TrackFiles::standard().write(dir_ + "/small");
        t_ = make_terrain();
        ASSERT_EQ(terrain_load(t_.get(), (dir_ + "/small").c_str()), 1);
        // The lists a decals file would have made.
        dynarray_create(&t_->decals, sizeof(Decal));
        for (DynArray &list : t_->decal_merge)
            dynarray_create(&list, sizeof(int));
        for (DynArray &bucket : t_->decal_buckets)
            dynarray_create(&bucket, sizeof(int));
    }
    void TearDown() override
    {
        t_.reset();
        std::filesystem::remove_all(dir_);
        terrain_gl_uploads = 1;
        options = saved_;
    }
    int add(float x, float z, float angle, float size, float aspect)
    {
        Decal d{0, x, z, angle, size, aspect, std::sin(angle), std::cos(angle)};
        dynarray_append(&t_->decals, &d);
        terrain_decal_index_add(t_.get(), t_->decals.count - 1);
        return t_->decals.count - 1;
    }
    std::vector<int> bucket(int i, int j) const
    {
        const DynArray &b = t_->decal_buckets[i + 8 * j];
        return std::vector<int>(static_cast<int *>(b.items), static_cast<int *>(b.items) + b.count);
    }
    static std::vector<int> list(const DynArray *l)
    {
        return std::vector<int>(static_cast<int *>(l->items), static_cast<int *>(l->items) + l->count);
    }

    TerrainPtr t_;
    std::string dir_;
    StartOptions saved_{};
};

}  // namespace

// Buckets of 64 ft: each lists the decals whose bounding rectangle touches
// it, ascending and once; queries merge the buckets they meet.
TEST_F(DecalIndex, BucketsAndQueries)
{
    Terrain *t = t_.get();
    const int straddling = add(128, 128, 0.3f, 20, 1);  // over the corner of four buckets
    const int inside = add(96, 100, 0, 4, 2);            // in bucket (1, 1)
    const int tilted = add(200, 40, 0.7854f, 30, 0.5f);  // buckets (2..3, 0)
    const int edge = add(-10, 300, 0, 8, 1);             // left of the field: column 0
    EXPECT_EQ(bucket(1, 1), (std::vector<int>{straddling, inside}));
    EXPECT_EQ(bucket(2, 1), std::vector<int>{straddling});
    EXPECT_EQ(bucket(1, 2), std::vector<int>{straddling});
    EXPECT_EQ(bucket(2, 2), std::vector<int>{straddling});
    EXPECT_EQ(bucket(2, 0), std::vector<int>{tilted});
    EXPECT_EQ(bucket(3, 0), std::vector<int>{tilted});
    EXPECT_EQ(bucket(0, 4), std::vector<int>{edge});

    // A query in one bucket is that bucket's own list, with decals that lie
    // elsewhere in it; across buckets every decal comes once, ascending.
    const DynArray *one = terrain_decals_in_rect(t, 70, 70, 80, 80);
    EXPECT_EQ(one, &t->decal_buckets[1 + 8]);
    EXPECT_EQ(list(terrain_decals_in_rect(t, 100, 100, 150, 150)), (std::vector<int>{straddling, inside}));
    EXPECT_EQ(list(terrain_decals_in_rect(t, -1000, -1000, 1000, 1000)),
              (std::vector<int>{straddling, inside, tilted, edge}));
    EXPECT_EQ(list(terrain_decals_in_rect(t, 300, 300, 500, 500)), std::vector<int>{});

    // Index order is kept whatever the order of adding; removal takes one
    // entry from each bucket of the decal.
    terrain_decal_index_remove(t, straddling);
    EXPECT_EQ(bucket(1, 1), std::vector<int>{inside});
    EXPECT_TRUE(bucket(2, 2).empty());
    terrain_decal_index_add(t, straddling);
    EXPECT_EQ(bucket(1, 1), (std::vector<int>{straddling, inside}));
    terrain_decal_index_rebuild(t);
    EXPECT_EQ(bucket(1, 1), (std::vector<int>{straddling, inside}));
    EXPECT_EQ(list(terrain_decals_in_rect(t, 0, 0, 511, 511)), (std::vector<int>{straddling, inside, tilted, edge}));
}

// A decal whose size or place is not a finite number is refused by the index
// and marks nothing.
TEST_F(DecalIndex, NonFiniteDecalsAreRefused)
{
    Terrain *t = t_.get();
    std::memset(t->coarse_dirty, 0, 1);
    for (float size : {INFINITY, NAN})
        add(100, 100, 0, size, 1);
    add(NAN, 100, 0, 4, 1);
    add(100, 100, INFINITY, 4, 1);
    for (int i = 0; i < TERRAIN_DECAL_BUCKETS; i++)
        EXPECT_EQ(t->decal_buckets[i].count, 0) << i;
    EXPECT_EQ(t->coarse_dirty[0], 0);
}

// A decal marks the coarse textures under it dirty and the window slots
// under it stale with the frame number; slots elsewhere and slots already
// stale keep their stamp.
TEST_F(DecalIndex, DecalsMarkTheGroundUnderThem)
{
    Terrain *t = t_.get();
    std::memset(t->coarse_dirty, 0, 1);
    t->camera_cell[0] = t->camera_cell[1] = 128;
    t->frame_counter = 40;
    t->window_stale[0][15] = 7;
    add(300, 240, 0, 6, 1);  // vertices 148..151 by 118..121
    EXPECT_EQ(t->coarse_dirty[0], 1 << 1) << "coarse texture (1, 0) only";
    int origin[2];
    terrain_window_origin(t, 0, t->camera_cell, origin);
    for (int slot = 0; slot < 16; slot++) {
        const int x0 = (origin[0] + slot % 4) * 2, z0 = (origin[1] + slot / 4) * 2;
        const bool under = x0 <= 151 && x0 + 2 >= 148 && z0 <= 121 && z0 + 2 >= 118;
        EXPECT_EQ(t->window_stale[0][slot], slot == 15 ? 7 : (under ? 40 : 0)) << slot;
    }
    int stale5 = 0;
    for (int slot = 0; slot < 16; slot++)
        stale5 += t->window_stale[5][slot] == 40;
    EXPECT_EQ(stale5, 1);
}
