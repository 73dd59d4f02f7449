// The world frame on the default track in a 1024x768 window, checked by
// what it shows rather than against a stored picture: the sky box where the
// sky is, the terrain below the horizon, no untextured pixel, the starting
// gate where its bounding sphere projects; billboards back to front with
// equal textures grouped; the reflective statue pass only adding light; the
// sun's flare hidden behind a statue; and the decisions made before drawing
// (flaggers, ghost fading, camera set-ups, empty windows).
#include <gtest/gtest.h>

#include "race_fixture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "bike/roost.h"
#include "common/gl_window.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/race.h"
#include "game/render_objects.h"
#include "game/render_world.h"
#include "game/settings.h"
#include "game/startup.h"
#include "game/views.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_window.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/image.h"
#include "resources/model.h"
#include "resources/shaders.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "resources/texture.h"
#include "resources/vec3.h"
#include "robot/robot_lines.h"
#include "terrain/terrain.h"
#include "terrain/terrain_lod.h"
#include "track/track.h"
#include "track/track_lighting.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;

struct Frame {
    std::vector<unsigned char> rgb;  // bottom row first
    std::vector<float> depth;
    const unsigned char *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * WIDTH + x) * 3]; }
    float depth_at(int x, int y) const { return depth[static_cast<size_t>(y) * WIDTH + x]; }
};

// Distance in feet of a window depth value for the frustum 0.25 .. 5000.
float feet_of_depth(float d)
{
    const double n = 0.25, f = 5000.0;
    return static_cast<float>(n * f / (f - d * (f - n)));
}

// One race on the default track with a window of the frame's size, shared by
// every test of the suite: a local rider and robots on the starting gate.
class WorldRender : public ::testing::Test {
protected:
    static KovaWindow *window;

    static void SetUpTestSuite()
    {
        KovaSurface *surface = nullptr;
        testrace::open_game_window("world render test", WIDTH, HEIGHT, true, &window, &surface);
        if (HasFatalFailure())
            return;
        game.window_width = surface->width;
        game.window_height = surface->height;
        ASSERT_EQ(surface->width, WIDTH);
        ASSERT_EQ(surface->height, HEIGHT);
        testsupport::gl_window_use_game_drawing();
        glEnable(GL_CULL_FACE);
        game.title_texture = texture_load("!@title.ppm");
        kova_end_frame(window);

        testrace::use_default_tracks();
        testrace::start_human_and_robots(5, 3);
        ASSERT_NE(race.bikes[0], nullptr);
        ASSERT_GT(start_gates.count, 0);
    }
    static void TearDownTestSuite()
    {
        race_free_bikes();
        free_track();
        physics_world_destroy();
        lens_flares_reset_readback();
        kova_close_window(window);
        game.window = nullptr;
    }
    void SetUp() override
    {
        settings.lens_flare.index = 0;
        settings.billboard_optimize_lookahead = 16;
        options.fugly = 0;
    }

    // Draws one frame from eye towards target and reads it back before the
    // buffers are swapped.
    static Frame draw(const float eye[3], const float target[3])
    {
        Frame frame;
        KovaSurface *surface = kova_begin_frame(window);
        EXPECT_NE(surface, nullptr);
        if (!surface)
            return frame;
        game.window_width = surface->width;
        game.window_height = surface->height;
        render_view_look_at(eye, target);
        frame.rgb.resize(static_cast<size_t>(WIDTH) * HEIGHT * 3);
        frame.depth.resize(static_cast<size_t>(WIDTH) * HEIGHT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, frame.depth.data());
        kova_end_frame(window);
        return frame;
    }
    // The same view drawn until the ground textures have settled: two
    // frames in a row alike.
    static Frame draw_settled(const float eye[3], const float target[3])
    {
        Frame last = draw(eye, target);
        for (int i = 0; i < 400; i++) {
            Frame next = draw(eye, target);
            if (next.rgb == last.rgb)
                return next;
            last = std::move(next);
        }
        ADD_FAILURE() << "the frame never settled";
        return last;
    }

    // The view direction through pixel (x, y) of the last frame's camera.
    static void pixel_ray(int x, int y, float out[3])
    {
        const float W = game.view_half_width, H = game.view_half_height;
        const float sx = (2.0f * (static_cast<float>(x) + 0.5f) / WIDTH - 1.0f) * W;
        const float sy = (2.0f * (static_cast<float>(y) + 0.5f) / HEIGHT - 1.0f) * H;
        const float *r = camera.rotation;
        for (int i = 0; i < 3; i++)
            out[i] = r[i * 3 + 0] * sx + r[i * 3 + 1] * sy - r[i * 3 + 2];
    }
    // Projects a world point: pixel position and distance along the view.
    static bool project(const float point[3], float *px, float *py, float *depth)
    {
        float v[3];
        v3_sub(v, point, camera.position);
        const float *r = camera.rotation;
        const float x = v[0] * r[0] + v[1] * r[3] + v[2] * r[6];
        const float y = v[0] * r[1] + v[1] * r[4] + v[2] * r[7];
        const float z = v[0] * r[2] + v[1] * r[5] + v[2] * r[8];
        if (z >= 0)
            return false;
        const float W = game.view_half_width, H = game.view_half_height;
        *px = (-x / z + W) / (2 * W) * WIDTH;
        *py = (-y / z + H) / (2 * H) * HEIGHT;
        *depth = -z;
        return true;
    }
};

KovaWindow *WorldRender::window = nullptr;

// A sky face image with the corners the box draws it at.
struct SkyImage {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    float corners[4][3];
};

bool read_sky(const char *path, SkyImage *image)
{
    Stream *in = stream_open(path, "rb");
    if (!in)
        return false;
    unsigned char *pixels = nullptr;
    int ok = image_read_rgb(in, &pixels, &image->width, &image->height);
    stream_close(in);
    if (!ok || !pixels)
        return false;
    image->pixels.assign(pixels, pixels + static_cast<size_t>(image->width) * image->height * 3);
    std::free(pixels);
    return true;
}

// Whether the sky box shows about that colour in a direction: the face it
// hits, the texture coordinates that face's corners give, and the texels
// there (filtering blends up to two texels each way).
bool sky_matches(const SkyImage faces[5], const float dir[3], const unsigned char *pixel)
{
    const float ax = std::fabs(dir[0]), ay = std::fabs(dir[1]), az = std::fabs(dir[2]);
    int face;
    if (ay >= ax && ay >= az) {
        if (dir[1] < 0)
            return false;
        face = 4;
    } else if (az >= ax) {
        face = dir[2] < 0 ? 0 : 2;
    } else {
        face = dir[0] > 0 ? 1 : 3;
    }
    const float m = std::max(ax, std::max(ay, az));
    const float p[3] = {dir[0] / m, dir[1] / m, dir[2] / m};
    const SkyImage &image = faces[face];
    float along_s[3], along_t[3], rel[3];
    v3_sub(along_s, image.corners[3], image.corners[0]);
    v3_sub(along_t, image.corners[1], image.corners[0]);
    v3_sub(rel, p, image.corners[0]);
    const float s = (1 + 126 * v3_dot(rel, along_s) / v3_length_sq(along_s)) / 128;
    const float t = (1 + 126 * v3_dot(rel, along_t) / v3_length_sq(along_t)) / 128;
    const int x = static_cast<int>(s * image.width), y = static_cast<int>(t * image.height);
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
            const int tx = clampi(x + dx, 0, image.width - 1), ty = clampi(y + dy, 0, image.height - 1);
            const unsigned char *texel = &image.pixels[(static_cast<size_t>(ty) * image.width + tx) * 3];
            if (std::abs(pixel[0] - texel[0]) <= 12 && std::abs(pixel[1] - texel[1]) <= 12 &&
                std::abs(pixel[2] - texel[2]) <= 12)
                return true;
        }
    return false;
}

// The camera the race frame tests share: behind the first starting gate,
// looking over it along the start straight.
void gate_view(float eye[3], float target[3], float *gate_radius, float gate_centre[3])
{
    const Statue *gate = track_statue(start_gates.statues[0]);
    // The model's bounding sphere in the world.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const Model *mesh = gate->model; mesh; mesh = mesh->next_mesh)
        for (int v = 0; v < mesh->vertex_count; v++)
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], mesh->positions[v * 3 + k]);
                hi[k] = std::max(hi[k], mesh->positions[v * 3 + k]);
            }
    float centre[3], radius_sq = 0;
    for (int k = 0; k < 3; k++)
        centre[k] = (lo[k] + hi[k]) * 0.5f;
    for (const Model *mesh = gate->model; mesh; mesh = mesh->next_mesh)
        for (int v = 0; v < mesh->vertex_count; v++) {
            float d[3];
            v3_sub(d, &mesh->positions[v * 3], centre);
            radius_sq = std::max(radius_sq, v3_length_sq(d));
        }
    *gate_radius = std::sqrt(radius_sq);
    for (int i = 0; i < 3; i++)
        gate_centre[i] = gate->position[i] + v3_dot(gate->orientation[i], centre);
    // The gate faces its slot; the camera stands behind it, raised.
    const float angle = start_gates.angles[0];
    const float forward[3] = {std::sin(angle), 0, std::cos(angle)};
    v3_add_scaled(eye, gate_centre, forward, -8.0f * *gate_radius);
    eye[1] += 1.5f * *gate_radius;
    v3_copy(target, gate_centre);
}

}  // namespace

TEST_F(WorldRender, RaceFrameShowsSkyTerrainAndTheStartingGate)
{
    float eye[3], target[3], radius, centre[3];
    gate_view(eye, target, &radius, centre);
    // Looking along the start straight, raised 20 degrees.
    float ahead[3];
    v3_sub(ahead, target, eye);
    ahead[1] = 0;
    v3_normalise(ahead);
    ahead[1] = std::tan(20.0f * static_cast<float>(M_PI) / 180.0f);
    float up_target[3];
    v3_add(up_target, eye, ahead);
    // The world alone: the bikes' own number plates carry white digits,
    // which would read as untextured here.
    Bike *bikes[MAX_BIKES];
    std::copy(race.bikes, race.bikes + MAX_BIKES, bikes);
    std::fill(race.bikes, race.bikes + MAX_BIKES, nullptr);
    const Frame frame = draw_settled(eye, up_target);
    std::copy(bikes, bikes + MAX_BIKES, race.bikes);

    // Above the horizon the sky box: every sampled pixel whose ray rises
    // more than 15 degrees shows the sky face's texel it points at.
    SkyImage faces[5];
    const char *names[5] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"};
    const float corners[5][4][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}}, {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},     {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
    };
    for (int f = 0; f < 5; f++) {
        ASSERT_TRUE(read_sky(names[f], &faces[f])) << names[f];
        std::memcpy(faces[f].corners, corners[f], sizeof corners[f]);
    }
    int sky = 0, sky_match = 0, ground = 0, ground_near = 0, untextured = 0;
    for (int y = 0; y < HEIGHT; y += 8)
        for (int x = 0; x < WIDTH; x += 8) {
            float dir[3];
            pixel_ray(x, y, dir);
            v3_normalise(dir);
            const unsigned char *px = frame.at(x, y);
            // Untextured geometry shows its white vertex colour; white cloud
            // texels of the sky box do not count.
            const bool in_sky = sky_matches(faces, dir, px);
            if (px[0] == 255 && px[1] == 255 && px[2] == 255 && !in_sky)
                untextured++;
            if (dir[1] > 0.26f) {
                sky++;
                sky_match += in_sky;
            } else if (dir[1] < -0.05f) {
                // Below the horizon: the ray meets the ground before the
                // box, and the frame there is nearer than the sky.
                ground++;
                if (feet_of_depth(frame.depth_at(x, y)) < 2000.0f)
                    ground_near++;
            }
        }
    ASSERT_GT(sky, 500);
    ASSERT_GT(ground, 500);
    EXPECT_GE(sky_match, sky * 97 / 100) << sky_match << " of " << sky << " sky pixels match";
    EXPECT_GE(ground_near, ground * 99 / 100) << ground_near << " of " << ground << " ground pixels are near";
    EXPECT_EQ(untextured, 0) << "pixels of the untextured colour";
    EXPECT_GT(terrain_storage.stat_ground_polygons, 0);
    EXPECT_GT(billboards_drawn, 0);

    // The starting gate: without it only pixels inside its projected sphere
    // change, and a good share of the sphere's middle does. The terrain is
    // left out of both frames: its ground textures are re-rendered frame by
    // frame, so only the objects are compared.
    Terrain *terrain = game.terrain;
    game.terrain = nullptr;
    const Frame gated = draw(eye, target);
    Statue *gate = track_statue(start_gates.statues[0]);
    Model *model = gate->model;
    gate->model = nullptr;
    const Frame bare = draw(eye, target);
    gate->model = model;
    game.terrain = terrain;
    float cx, cy, depth;
    ASSERT_TRUE(project(centre, &cx, &cy, &depth));
    const float pixels_per_unit = WIDTH / (2 * game.view_half_width);
    const float r_px = radius / std::sqrt(depth * depth - radius * radius) * pixels_per_unit;
    int changed = 0, outside = 0, middle = 0, middle_changed = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            const bool differs = std::memcmp(gated.at(x, y), bare.at(x, y), 3) != 0;
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            changed += differs;
            if (differs && d > r_px * 1.1f + 2)
                outside++;
            if (d < r_px * 0.3f) {
                middle++;
                middle_changed += differs;
            }
        }
    EXPECT_EQ(outside, 0) << "pixels changed outside the gate's sphere of " << r_px << " pixels";
    EXPECT_GT(changed, static_cast<int>(r_px * r_px * 0.3f));
    EXPECT_GT(middle_changed, middle / 4);
}

TEST_F(WorldRender, FuglyFramesStartFromClearedBuffersWithoutSky)
{
    float eye[3], target[3], radius, centre[3];
    gate_view(eye, target, &radius, centre);
    options.fugly = 1;
    glClearColor(0.2f, 0.4f, 0.6f, 0);
    const Frame frame = draw(eye, target);
    options.fugly = 0;
    // The top row looks above every hill: the clear colour.
    const unsigned char *px = frame.at(WIDTH / 2, HEIGHT - 1);
    EXPECT_NEAR(px[0], 51, 2);
    EXPECT_NEAR(px[1], 102, 2);
    EXPECT_NEAR(px[2], 153, 2);
}

// The player rides beyond the field's edge in the onboard view and presses
// Tab: the chase camera behind him looks down over ground that has no
// terrain and where the sky box, which has no floor, draws nothing either.
// Both views go into the same back buffer here, so whatever the chase frame
// leaves undrawn still shows the onboard frame (its number plate at the
// bottom of the screen).
TEST_F(WorldRender, TheChaseViewBeyondTheFieldsEdgeShowsNothingOfTheOnboardViewBefore)
{
    Bike *bike = race.bikes[0];
    const int followed = game.followed_slot;
    game.followed_slot = 0;
    glClearColor(0.196078f, 0.6f, 0.8f, 0);
    float p[3];
    bike_body_position(bike_get_frame_body(bike), p);
    // The gate faces +x; 60 ft out past x = 0, still facing the field.
    const float dx = -60.0f - p[0];

    KovaSurface *surface = kova_begin_frame(window);
    ASSERT_NE(surface, nullptr);
    view_draw(VIEW_RIDER);
    std::vector<unsigned char> onboard(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, onboard.data());
    bike_translate(bike, dx, 0, 0);
    view_draw(VIEW_CHASE);
    std::vector<unsigned char> chase(onboard.size());
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, chase.data());
    kova_end_frame(window);
    bike_translate(bike, -dx, 0, 0);
    game.followed_slot = followed;

    // The bottom quarter of the screen: in the chase view the ground just
    // behind and under the bike, all of it beyond the field.
    int same = 0, total = 0;
    for (int y = 0; y < HEIGHT / 4; y++)
        for (int x = 0; x < WIDTH; x++, total++) {
            const size_t i = (static_cast<size_t>(y) * WIDTH + x) * 3;
            same += std::equal(&chase[i], &chase[i] + 3, &onboard[i]);
        }
    EXPECT_LT(same, total / 50) << same << " of " << total << " pixels still show the onboard view";
}

namespace {

struct DrawOrder {
    std::vector<int> indices;
    std::vector<unsigned> textures;
};

void record_billboard(void *context, int index, unsigned texture)
{
    auto *order = static_cast<DrawOrder *>(context);
    order->indices.push_back(index);
    order->textures.push_back(texture);
}

float view_depth(const Billboard *b, const float eye[3], const float back[3])
{
    float v[3];
    v3_sub(v, b->position, eye);
    return -v3_dot(v, back);
}

bool on_screen_overlap(const Billboard *v, const Billboard *w, const float eye[3], const float right[3])
{
    auto ends = [&](const Billboard *b, float l[2], float r[2]) {
        const float h = b->aspect * b->height * 0.5f;
        l[0] = b->position[0] - right[0] * h - eye[0];
        l[1] = b->position[2] - right[2] * h - eye[2];
        r[0] = b->position[0] + right[0] * h - eye[0];
        r[1] = b->position[2] + right[2] * h - eye[2];
    };
    float lv[2], rv[2], lw[2], rw[2];
    ends(v, lv, rv);
    ends(w, lw, rw);
    auto cross = [](const float a[2], const float b[2]) { return a[0] * b[1] - a[1] * b[0]; };
    return cross(rw, lv) < 0 && cross(rv, lw) < 0;
}

}  // namespace

TEST_F(WorldRender, BillboardsAreDrawnBackToFrontWithEqualTexturesGrouped)
{
    const float mid = terrain_storage.extent * 0.5f;
    struct View {
        float eye[3];
        float target[3];
    };
    const View views[] = {
        {{mid, 0, mid}, {mid + 100, 0, mid + 30}},
        {{mid * 0.5f, 0, mid * 1.5f}, {mid, 0, mid}},
        {{mid * 1.6f, 0, mid * 0.4f}, {mid * 1.2f, 0, mid * 0.9f}},
        {{mid, 0, mid * 0.3f}, {mid * 0.7f, 0, mid * 0.35f}},
    };
    DrawOrder order;
    BillboardWatcher watcher = {record_billboard, &order};
    billboard_watcher = &watcher;
    for (const View &view : views) {
        float eye[3], target[3];
        v3_copy(eye, view.eye);
        v3_copy(target, view.target);
        eye[1] = terrain_height_at(&terrain_storage, eye[0], eye[2]) + 12;
        target[1] = terrain_height_at(&terrain_storage, target[0], target[2]);
        float back[3], right[3];

        // Pure depth order without the grouping.
        settings.billboard_optimize_lookahead = 1;
        order = {};
        draw(eye, target);
        back[0] = camera.rotation[2], back[1] = camera.rotation[5], back[2] = camera.rotation[8];
        right[0] = camera.rotation[0], right[1] = camera.rotation[3], right[2] = camera.rotation[6];
        ASSERT_GT(order.indices.size(), 10u);
        EXPECT_EQ(billboards_drawn, static_cast<int>(order.indices.size()));
        int visible = 0;
        for (int i = 0; i < track_objects.billboards.count; i++) {
            const Billboard *b = track_billboard(i);
            const float e = i < ROOST_BILLBOARD_COUNT ? b->aspect * b->height : 0.0f;
            if (b->texture && b->color[3] && view_depth(b, eye, back) - e > 0.001f)
                visible++;
        }
        EXPECT_EQ(billboards_drawn, visible);
        for (size_t k = 1; k < order.indices.size(); k++)
            EXPECT_GE(view_depth(track_billboard(order.indices[k - 1]), eye, back) + 0.01f,
                      view_depth(track_billboard(order.indices[k]), eye, back))
                << "billboard " << order.indices[k] << " drawn after a nearer one";
        int switches_unsorted = 0;
        for (size_t k = 0; k < order.textures.size(); k++)
            switches_unsorted += k == 0 || order.textures[k] != order.textures[k - 1];
        const std::vector<int> depth_order = order.indices;

        // Grouped: the same billboards, fewer texture changes, and two
        // billboards swap their depth order only when neither hides the other.
        settings.billboard_optimize_lookahead = 16;
        order = {};
        draw(eye, target);
        std::vector<int> a = depth_order, b = order.indices;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
        int switches_grouped = 0;
        for (size_t k = 0; k < order.textures.size(); k++)
            switches_grouped += k == 0 || order.textures[k] != order.textures[k - 1];
        EXPECT_LE(switches_grouped, switches_unsorted);
        std::vector<int> rank(static_cast<size_t>(track_objects.billboards.count), -1);
        for (size_t k = 0; k < depth_order.size(); k++)
            rank[static_cast<size_t>(depth_order[k])] = static_cast<int>(k);
        int swapped = 0;
        for (size_t i = 0; i < order.indices.size(); i++)
            for (size_t j = i + 1; j < order.indices.size() && j < i + 16; j++) {
                const int u = order.indices[i], w = order.indices[j];
                if (rank[static_cast<size_t>(u)] < rank[static_cast<size_t>(w)])
                    continue;
                swapped++;
                EXPECT_FALSE(on_screen_overlap(track_billboard(u), track_billboard(w), eye, right))
                    << "billboards " << u << " and " << w << " overlap but were swapped";
            }
        if (switches_grouped < switches_unsorted) {
            EXPECT_GT(swapped, 0);
        }
    }

    // Straight down no billboard turns to the camera: none is drawn.
    order = {};
    const float down_eye[3] = {mid, 300, mid}, down_target[3] = {mid, 0, mid};
    draw(down_eye, down_target);
    EXPECT_TRUE(order.indices.empty());
    billboard_watcher = nullptr;
}

// Thrown dirt shows: clods of the track's dirt flying in front of the
// camera are drawn as billboards with their kind's texture, in their kind's
// colour (the texture's light grey times r, g, b) where they fly; once they
// have landed none is drawn.
TEST_F(WorldRender, FlyingClodsAreDrawnUntilTheyLand)
{
    float eye[3], target[3], radius, centre[3];
    gate_view(eye, target, &radius, centre);
    const int type = terrain_tile_type_at(&terrain_storage, target[0], target[2]);
    const RoostType *kind = &terrain_storage.tile_roost[type][0];
    ASSERT_EQ(kind->mode, 1);
    ASSERT_NE(kind->texture, 0u);
    roost_clear();
    DrawOrder order;
    BillboardWatcher watcher = {record_billboard, &order};
    billboard_watcher = &watcher;

    // A row of clods across the view, 6 ft ahead, rising slowly.
    float ahead[3], across[3];
    v3_sub(ahead, target, eye);
    v3_normalise(ahead);
    const float up[3] = {0, 1, 0};
    v3_cross(across, ahead, up);
    v3_normalise(across);
    constexpr int CLODS = 9;
    for (int i = 0; i < CLODS; i++) {
        float p[3];
        v3_add_scaled(p, eye, ahead, 6);
        v3_add_scaled(p, p, across, static_cast<float>(i - CLODS / 2) * 0.4f);
        const float v[3] = {0, 2, 0};
        ASSERT_EQ(roost_spawn(p, v, 0, kind), 1);
    }
    const Frame flying = draw(eye, target);
    int drawn = 0;
    for (size_t k = 0; k < order.indices.size(); k++)
        if (order.indices[k] < ROOST_BILLBOARD_COUNT) {
            EXPECT_EQ(order.textures[k], kind->texture);
            drawn++;
        }
    EXPECT_EQ(drawn, CLODS);
    const unsigned char colour[3] = {kind->r, kind->g, kind->b};
    for (const RoostClod *c = roost_active_list; c; c = c->next) {
        float middle[3], px, py, depth;
        v3_copy(middle, c->pos);
        middle[1] += track_billboard(c->billboard)->height * 0.5f;
        ASSERT_TRUE(project(middle, &px, &py, &depth));
        const unsigned char *pixel = flying.at(static_cast<int>(px), static_cast<int>(py));
        for (int ch = 0; ch < 3; ch++)
            EXPECT_NEAR(pixel[ch], colour[ch] * 0.8f, 16) << "clod " << c - roost_clods << " channel " << ch;
    }

    for (int t = 0; t < 10 * 128 && roost_active_list; t++)
        roost_update();
    ASSERT_EQ(roost_active_list, nullptr);
    order = {};
    draw(eye, target);
    for (int index : order.indices)
        EXPECT_GE(index, ROOST_BILLBOARD_COUNT) << "a landed clod is still drawn";
    billboard_watcher = nullptr;
    roost_clear();
}

TEST_F(WorldRender, TheReflectivePassOnlyAddsLight)
{
    // A statue of a reflective model beside the starting gate.
    float eye[3], target[3], radius, centre[3];
    gate_view(eye, target, &radius, centre);
    const int index = add_statue(centre[0], 1.0f, centre[2], -7.0f, "@cr125_frame.zm", "@startgate.ppm", "null");
    Statue *shiny = track_statue(index);
    ASSERT_NE(shiny->model, nullptr);
    ASSERT_TRUE(model_has_reflective(shiny->model));

    KovaSurface *surface = kova_begin_frame(window);
    ASSERT_NE(surface, nullptr);
    float rotation[9];
    float near_eye[3];
    v3_copy(near_eye, shiny->position);
    near_eye[0] += 3, near_eye[1] += 2, near_eye[2] += 3;
    look_at_rotation(near_eye, shiny->position, rotation);
    std::vector<unsigned char> without(static_cast<size_t>(WIDTH) * HEIGHT * 3), with(without.size());
    for (int pass = 0; pass < 2; pass++) {
        set_projection(WIDTH, HEIGHT);
        const GLfloat m[16] = {rotation[0], rotation[1], rotation[2], 0, rotation[3], rotation[4], rotation[5], 0,
                               rotation[6], rotation[7], rotation[8], 0, 0,           0,           0,           1};
        glLoadMatrixf(m);
        glTranslatef(-near_eye[0], -near_eye[1], -near_eye[2]);
        glClearColor(0.3f, 0.3f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        draw_statues_opaque(near_eye);
        if (pass == 1)
            draw_statues_reflective(near_eye);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pass ? with.data() : without.data());
    }
    kova_end_frame(window);
    int darker = 0, brighter = 0;
    for (size_t i = 0; i < with.size(); i++) {
        darker += with[i] < without[i];
        brighter += with[i] > without[i];
    }
    EXPECT_EQ(darker, 0);
    EXPECT_GT(brighter, 100) << "the reflective meshes added no light";
    track_objects.statues.count--;  // the statue added above
}

TEST_F(WorldRender, TheSunsFlareShowsInTheOpenAndFadesBehindAStatue)
{
    settings.lens_flare.index = 1;
    ASSERT_GT(lens_flares.count, 0);
    const LensFlare *sun = static_cast<const LensFlare *>(dynarray_at(&lens_flares, 0));
    ASSERT_TRUE(sun->is_direction);
    float eye[3], target[3], radius, centre[3];
    gate_view(eye, target, &radius, centre);

    // In the open: high above the field, looking at the sun.
    float open_eye[3] = {centre[0], centre[1] + 200, centre[2]}, open_target[3];
    v3_add_scaled(open_target, open_eye, sun->position, 100.0f);
    for (int i = 0; i < 3; i++)
        draw(open_eye, open_target);
    EXPECT_GT(sun->visibility, 0.5f);
    const float open_visibility = sun->visibility;

    // Behind the starting gate: the camera looks at the sun through it.
    float hidden_eye[3], hidden_target[3];
    v3_add_scaled(hidden_eye, centre, sun->position, -radius * 4);
    v3_add_scaled(hidden_target, centre, sun->position, 100.0f);
    for (int i = 0; i < 3; i++)
        draw(hidden_eye, hidden_target);
    EXPECT_EQ(sun->visibility, 0.0f) << "was " << open_visibility << " in the open";
    settings.lens_flare.index = 0;
}

TEST_F(WorldRender, StartFlaggerWalksAndFinishFlaggerCountsLaps)
{
    ASSERT_GE(start_flagger.billboard, 0);
    const Billboard *b = track_billboard(start_flagger.billboard);
    const int saved_tick = race.tick;
    const float t0 = std::floor(race.flagger_tick / 128.0f);
    const float duration = start_flagger.walk_time;
    struct Case {
        float seconds_after_t0;
        int texture;
        float walked;  // fraction of the walk
    };
    const Case cases[] = {
        {-2.0f, 0, 0}, {0.05f, 0, 0}, {0.2f, 1, 0}, {0.7f, 2, 0}, {1 + duration / 2, 3, 0.5f}, {2 + duration, 4, 1},
    };
    for (const Case &c : cases) {
        race.tick = static_cast<int>(std::lround((t0 + c.seconds_after_t0) * 128.0f));
        render_update_flaggers();
        EXPECT_EQ(b->texture, start_flagger.textures[c.texture]) << c.seconds_after_t0 << " s";
        const float x = start_flagger.walk_from[0] + c.walked * (start_flagger.walk_to[0] - start_flagger.walk_from[0]);
        EXPECT_NEAR(b->position[0], x, 0.05f) << c.seconds_after_t0 << " s";
    }
    race.tick = saved_tick;
    render_update_flaggers();
}

TEST_F(WorldRender, GhostsFadeNearTheLocalRiderAndSilentOnlineRidersHide)
{
    ASSERT_NE(race.bikes[1], nullptr);
    const int kind = race.rider_kind[1];
    race.rider_kind[1] = RIDER_REMOTE;
    settings.ghost_fade_distance.value = 10;
    dBodyID host = bike_get_frame_body(race.bikes[0]);
    dBodyID ghost = bike_get_frame_body(race.bikes[1]);
    const dReal *h = dBodyGetPosition(host);
    const dReal saved[3] = {dBodyGetPosition(ghost)[0], dBodyGetPosition(ghost)[1], dBodyGetPosition(ghost)[2]};
    struct Case {
        float distance;
        float fade;
    };
    for (const Case &c : {Case{10, 1}, Case{20, 1}, Case{7.5f, 0.5f}, Case{5, 0}, Case{1, 0}}) {
        dBodySetPosition(ghost, h[0] + c.distance, h[1], h[2]);
        EXPECT_NEAR(render_bike_fade(1, 0), c.fade, 1e-4f) << c.distance << " ft";
    }
    settings.ghost_fade_distance.value = 0;  // no fading distance: opaque, never NaN
    EXPECT_EQ(render_bike_fade(1, 0), 1.0f);
    settings.ghost_fade_distance.value = 10;
    dBodySetPosition(ghost, saved[0], saved[1], saved[2]);

    // Online: a rider whose last state is a second old is hidden; this
    // client's own slot never is.
    const int socket = net.socket, client = net.client_id;
    net.socket = 5;
    net.client_id = 0;
    net.last_state_tick[1] = race.tick - 128;
    EXPECT_EQ(render_bike_fade(1, 0), 0.0f);
    net.last_state_tick[1] = race.tick - 127;
    EXPECT_EQ(render_bike_fade(1, 0), 1.0f);
    net.client_id = 1;
    net.last_state_tick[1] = race.tick - 500;
    EXPECT_EQ(render_bike_fade(1, 0), 1.0f);
    net.socket = socket;
    net.client_id = client;
    race.rider_kind[1] = kind;
}

TEST_F(WorldRender, CameraSetUpsNeverProduceNaN)
{
    struct Case {
        float eye[3];
        float target[3];
    };
    const Case cases[] = {
        {{0, 10, 0}, {0, 0, 0}},   // straight down
        {{0, -5, 0}, {0, 5, 0}},   // straight up
        {{3, 4, 5}, {3, 4, 5}},    // on the target
        {{0, 0, 10}, {0, 0, 0}},   // level, looking along -z
    };
    for (const Case &c : cases) {
        float r[9];
        look_at_rotation(c.eye, c.target, r);
        for (float value : r)
            EXPECT_TRUE(std::isfinite(value));
        // The columns stay an orthonormal frame.
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) {
                const float dot = r[a] * r[b] + r[3 + a] * r[3 + b] + r[6 + a] * r[6 + b];
                EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f);
            }
    }
    float r[9];
    const float eye[3] = {0, 0, 10}, target[3] = {0, 0, 0};
    look_at_rotation(eye, target, r);
    EXPECT_NEAR(r[0], 1, 1e-6f);  // right is +x
    EXPECT_NEAR(r[4], 1, 1e-6f);  // up is +y
    EXPECT_NEAR(r[8], 1, 1e-6f);  // back is +z

    // The onboard eye at 1st Person Height 0.5, in the body's frame.
    settings.first_person_height.value = 0.5;
    settings.first_person_angle.value = 0;
    dBodyID body = bike_get_rider_body(race.bikes[0]);
    KovaSurface *surface = kova_begin_frame(window);
    ASSERT_NE(surface, nullptr);
    render_view_onboard(body, 0);
    kova_end_frame(window);
    dVector3 local;
    dBodyGetPosRelPoint(body, camera.position[0], camera.position[1], camera.position[2], local);
    EXPECT_NEAR(local[0], 0, 1e-3);
    EXPECT_NEAR(local[1], 0.7791915, 1e-3);
    EXPECT_NEAR(local[2], -0.7966848, 1e-3);
    settings.first_person_height.value = 0;
}

// The projection the stage before had drawn with, taken when the track
// loader asks for its next loading frame.
struct ShownStage {
    bool taken = false;
    GLint viewport[4] = {};
    float half_width = 0, half_height = 0;
} shown_stage;

void take_shown_stage(const char *text)
{
    if (!shown_stage.taken) {
        shown_stage.taken = true;
        glGetIntegerv(GL_VIEWPORT, shown_stage.viewport);
        shown_stage.half_width = game.view_half_width;
        shown_stage.half_height = game.view_half_height;
    }
    draw_loading_frame(text);
}

TEST_F(WorldRender, ARaceStartedFromTheCommandLineShowsItsLoadingStagesOverTheWholeWindow)
{
    // As at start-up: no projection yet, the window's size not yet learnt by
    // the main loop.
    game.window_width = game.window_height = 0;
    game.view_half_width = game.view_half_height = 0;
    void (*kept)(const char *) = track_hooks.loading_frame;
    track_hooks.loading_frame = take_shown_stage;
    shown_stage = {};
    testrace::start_human_and_robots(5, 3);
    track_hooks.loading_frame = kept;
    game.window_width = WIDTH;
    game.window_height = HEIGHT;
    ASSERT_TRUE(shown_stage.taken) << "no loading frame was asked for";
    // The race's own stages ("Cleaning up..." last before the lines are
    // analysed) drew over the whole window, with its aspect.
    EXPECT_EQ(shown_stage.viewport[0], 0);
    EXPECT_EQ(shown_stage.viewport[1], 0);
    EXPECT_EQ(shown_stage.viewport[2], WIDTH);
    EXPECT_EQ(shown_stage.viewport[3], HEIGHT);
    EXPECT_NEAR(shown_stage.half_width / shown_stage.half_height, static_cast<float>(WIDTH) / HEIGHT, 1e-4);
}

TEST_F(WorldRender, VerboseTwoDrawsTheFirstLapRacingLinesFadingWithDistance)
{
    ASSERT_NE(robot_lines, nullptr);
    ASSERT_GT(robot_lines_first_rows, 0);
    ASSERT_GT(robot_lines_lap_rows, 0);
    // High over the middle of the field, looking down at the ground.
    const float mid = terrain_storage.extent * 0.5f;
    const float ground = terrain_height_at(game.terrain, mid, mid);
    const float eye[3] = {mid, ground + 300, mid}, target[3] = {mid, ground, mid + 60};
    // Without the track's fog, which would hide how the lines fade.
    const float track_fog = fog_density;
    fog_density = 0;
    options.verbose = 0;
    const Frame base = draw_settled(eye, target);
    // Three lines across the view: near (alpha almost 1) and far (the
    // floor, a sixteenth) in first-lap sections, and a near one in a
    // normal-lap section, which the view leaves out.
    const float *r = camera.rotation;
    const float right[3] = {r[0], r[3], r[6]}, up[3] = {r[1], r[4], r[7]}, ahead[3] = {-r[2], -r[5], -r[8]};
    auto line_across = [&](float distance, float height, float half_width, RobotLinePoint out[3]) {
        for (int k = 0; k < 3; k++) {
            float p[3];
            v3_add_scaled(p, eye, ahead, distance);
            v3_add_scaled(p, p, up, height);
            v3_add_scaled(p, p, right, half_width * (k - 1));
            out[k] = RobotLinePoint{p[0], p[1], p[2], 0, 0};
        }
    };
    RobotLinePoint near_points[3], far_points[3], floor_points[3], lap_points[3];
    line_across(5, 0.4f, 1.5f, near_points);
    line_across(28, 3, 8, far_points);       // alpha 0.2 or so
    line_across(60, -8, 15, floor_points);  // no fainter than a sixteenth
    line_across(5, -0.4f, 1.5f, lap_points);
    RobotLine &near_line = robot_lines[0].lines[3];
    RobotLine &far_line = robot_lines[robot_lines_first_rows - 1].lines[44];
    RobotLine &floor_line = robot_lines[robot_lines_first_rows - 1].lines[43];
    RobotLine &lap_line = robot_lines[robot_lines_first_rows].lines[0];
    const RobotLine kept[4] = {near_line, far_line, floor_line, lap_line};
    near_line.points = near_points;
    far_line.points = far_points;
    floor_line.points = floor_points;
    lap_line.points = lap_points;
    near_line.point_count = far_line.point_count = floor_line.point_count = lap_line.point_count = 3;

    const Frame quiet = draw(eye, target);  // verbose 0: no lines
    options.verbose = 2;
    const Frame lines = draw(eye, target);
    options.verbose = 0;
    fog_density = track_fog;
    near_line = kept[0];
    far_line = kept[1];
    floor_line = kept[2];
    lap_line = kept[3];

    EXPECT_TRUE(quiet.rgb == base.rgb) << "lines drawn without verbose 2";
    // How far a line brightened the pixels around its middle towards white,
    // as a share of the way (0 .. 1), the strongest within a pixel or two.
    auto brightening = [&](const RobotLinePoint &middle) {
        const float point[3] = {middle.x, middle.y, middle.z};
        float px = -100, py = -100, depth = 0;
        EXPECT_TRUE(project(point, &px, &py, &depth));
        double strongest = 0;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                const int x = static_cast<int>(px) + dx, y = static_cast<int>(py) + dy;
                if (x < 0 || x >= WIDTH || y < 0 || y >= HEIGHT)
                    continue;
                for (int c = 0; c < 3; c++) {
                    const int before = base.at(x, y)[c], after = lines.at(x, y)[c];
                    if (before < 200)
                        strongest = std::max(strongest, (after - before) / (255.0 - before));
                }
            }
        return strongest;
    };
    const double near_share = brightening(near_points[1]), far_share = brightening(far_points[1]);
    EXPECT_GT(near_share, 0.85) << "the near line is nearly opaque white";
    const float far_middle[3] = {far_points[1].x, far_points[1].y, far_points[1].z};
    float far_offset[3];
    v3_sub(far_offset, far_middle, eye);
    const double far_alpha = std::clamp(1.0 - v3_length_sq(far_offset) * 0.001, 0.0625, 1.0);
    EXPECT_LT(far_alpha, 0.5) << "the far line is far enough to fade";
    EXPECT_NEAR(far_share, far_alpha, 0.08) << "the far line fades with the square of its distance";
    EXPECT_NEAR(brightening(floor_points[1]), 0.0625, 0.03) << "a distant line stays a sixteenth";
    EXPECT_LT(brightening(lap_points[1]), 0.02) << "normal-lap lines are not shown";
    // Nothing but the lines changed: the depth buffer is left as it was.
    int depth_changed = 0;
    for (size_t i = 0; i < lines.depth.size(); i++)
        depth_changed += lines.depth[i] != base.depth[i];
    EXPECT_EQ(depth_changed, 0);
}

TEST_F(WorldRender, AWindowWithoutPixelsDrawsNothing)
{
    float eye[3], target[3], radius, centre[3];
    gate_view(eye, target, &radius, centre);
    KovaSurface *surface = kova_begin_frame(window);
    ASSERT_NE(surface, nullptr);
    set_projection(WIDTH, HEIGHT);
    const float w = game.view_half_width, h = game.view_half_height;
    set_projection(WIDTH, 0);  // no height: the last projection stays
    EXPECT_EQ(game.view_half_width, w);
    EXPECT_EQ(game.view_half_height, h);
    glClearColor(0.1f, 0.2f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    game.window_width = WIDTH;
    game.window_height = 0;  // minimised
    model_triangles_drawn = 1234;
    render_view_look_at(eye, target);
    EXPECT_EQ(model_triangles_drawn, 1234) << "a frame was begun";
    unsigned char px[3];
    glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_NEAR(px[0], 26, 1);
    EXPECT_NEAR(px[2], 77, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    game.window_height = HEIGHT;
    kova_end_frame(window);
}


// The ground drawn a run of same-textured fans at a time is the ground drawn
// a fan at a time: the same pixels, from inside the field and from beyond
// its edge (the bikes left out, whose meshes take the same option).
TEST_F(WorldRender, BatchedGroundShowsTheSamePictureAsFanByFan)
{
    Bike *bikes[MAX_BIKES];
    std::copy(race.bikes, race.bikes + MAX_BIKES, bikes);
    std::fill(race.bikes, race.bikes + MAX_BIKES, nullptr);
    const float e = terrain_storage.extent;
    struct View {
        float eye[3];
        float target[3];
    };
    View views[] = {
        {{e * 0.4f, 0, e * 0.45f}, {e * 0.6f, 0, e * 0.55f}},
        {{-30, 0, e * 0.3f}, {-300, 0, e * 0.35f}},
    };
    for (View &view : views) {
        view.eye[1] = terrain_height_at(&terrain_storage, view.eye[0], view.eye[2]) + 6;
        view.target[1] = terrain_height_at(&terrain_storage, view.target[0], view.target[2]);
        options.no_vertex_arrays = 0;
        const Frame batched = draw_settled(view.eye, view.target);
        const int batched_calls = terrain_draw_calls;
        const int polygons = terrain_storage.stat_ground_polygons;
        options.no_vertex_arrays = 1;
        const Frame fans = draw_settled(view.eye, view.target);
        const int fan_calls = terrain_draw_calls;
        options.no_vertex_arrays = 0;
        EXPECT_EQ(terrain_storage.stat_ground_polygons, polygons);
        EXPECT_LT(batched_calls * 2, fan_calls) << "the fans were not drawn in runs";
        size_t differ = 0;
        for (size_t i = 0; i < batched.rgb.size(); i++)
            differ += batched.rgb[i] != fans.rgb[i];
        EXPECT_EQ(differ, 0u) << "from " << view.eye[0] << " " << view.eye[2];
    }
    std::copy(bikes, bikes + MAX_BIKES, race.bikes);
}
